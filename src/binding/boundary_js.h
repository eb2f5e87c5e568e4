// The JavaScript boundary. This layer is the only code that calls Node-API
// for values: feature code reads its arguments with the readers below and
// builds its results through a `Conv`. Everything here runs on the JavaScript
// thread of the environment that made the call.
#pragma once

#include <node_api.h>

#include <cstdint>
#include <exception>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "core/heap_bytes.h"
#include "core/status.h"
#include "core/try.h"

namespace vk::js {

using JsResult = std::expected<napi_value, Error>;

// An Error for a failed Node-API call: the call's status (Unknown outside
// 1..22) and the given text.
Error napi_failure(napi_status status, std::string_view text);

// The checked Node-API call: in a function whose result is a
// std::expected<T, Error>, VK_NAPI(napi_x(...), text) returns the Error of a
// status other than napi_ok (that status and `text`, which is only made
// then) and goes on otherwise.
#define VK_NAPI(call, text)                                                        \
  do {                                                                             \
    if (const napi_status vk_napi_status = (call); vk_napi_status != napi_ok) {    \
      return std::unexpected(::vk::js::napi_failure(vk_napi_status, text));        \
    }                                                                              \
  } while (false)

// The JavaScript Error value of an Error (message = reason, code = status
// name), or nullptr when even that cannot be made.
napi_value error_to_js(napi_env env, const Error& err);

// Throws into JavaScript. A pending JavaScript exception always wins: a
// PendingException error throws nothing, and an exception already pending is
// rethrown instead of the new Error.
void throw_error(napi_env env, const Error& err);

// Drops an exception that a failed call left pending, so it cannot replace
// the error the caller reports.
void clear_pending_exception(napi_env env);

// ---------------------------------------------------------------------------
// Per-environment state

// Whether an environment can still take postings from other threads. Node
// frees a thread-safe function when its environment is torn down, even while
// a worker still holds it, so a posting must never start after teardown
// began: the environment's clean-up hook clears the flag under the lock.
struct EnvLiveness {
  std::mutex mutex;
  bool alive = true;
};

struct EnvData {
  std::shared_ptr<EnvLiveness> liveness = std::make_shared<EnvLiveness>();
  // Property names read from argument objects (get_field): by the address
  // of the FieldName's text, the index of the name in the array
  // `field_key_holder`, which keeps them alive (Node-API 9 has no references
  // to strings).
  std::unordered_map<const char*, uint32_t> field_keys;
  napi_ref field_key_holder = nullptr;
  // The classes installed on this environment's exports, by name.
  std::unordered_map<std::string, napi_ref> classes;
  // The embedded scripts (the builders, walkers and helpers of
  // embedded_scripts.h), compiled on first use, by script_index(); all are
  // freed in one loop with the environment.
  std::vector<napi_ref> scripts;
  // Flat results (binding/flat_js.h): the reused storage the conversions write
  // into.
  struct FlatStore {
    napi_ref numbers = nullptr;  // a Float64Array over number_data
    double* number_data = nullptr;
    size_t number_capacity = 0;
    napi_ref bytes = nullptr;  // a Buffer over byte_data
    uint8_t* byte_data = nullptr;
    size_t byte_capacity = 0;
    bool busy = false;
    void release(napi_env env);
  };
  FlatStore flat;
  napi_ref empty_values = nullptr;  // a frozen empty array
  // Argument walkers (binding/walk_js.h): the writer made by writer.walker.js
  // and where its storage was last seen.
  struct WalkStore {
    napi_ref state = nullptr;
    napi_ref run = nullptr;
    const double* header = nullptr;
    double generation = -1;
    const double* numbers = nullptr;
    size_t number_capacity = 0;
    const uint8_t* bytes = nullptr;
    size_t byte_capacity = 0;
    bool grown = false;  // the writer holds storage larger than its first
    bool busy = false;
    void release(napi_env env);
  };
  WalkStore walk;
};

// The calling environment's state, made on its first use (at load).
EnvData* env_data(napi_env env);

// ---------------------------------------------------------------------------
// The largest Buffer

// The most bytes one Buffer can hold in this process, as Node reports it
// (buffer.constants.MAX_LENGTH). Byte results are checked against it before
// anything is reserved for them, so one that could never become a Buffer
// fails with the codec's own text instead of being built first. Read once,
// on the JavaScript thread of the first load; any thread may ask.
uint64_t buffer_max_length();
void read_buffer_max_length(napi_env env);

// ---------------------------------------------------------------------------
// Reading arguments

// A Buffer's bytes, read in place, kept alive by a strong reference until the
// view is released (on destruction or by release()). Move-only.
class BufferView {
 public:
  BufferView() = default;
  BufferView(napi_env env, napi_ref ref, const uint8_t* data, size_t len)
      : env_(env), ref_(ref), data_(data), len_(len) {}
  BufferView(const BufferView&) = delete;
  BufferView& operator=(const BufferView&) = delete;
  BufferView(BufferView&& o) noexcept { *this = std::move(o); }
  BufferView& operator=(BufferView&& o) noexcept;
  ~BufferView() { release(); }

  std::span<const uint8_t> bytes() const { return {data_, len_}; }
  size_t size() const { return len_; }

  // Drops the reference; a failure is thrown into JavaScript (without
  // replacing an exception already pending).
  void release();

  // Reads the Buffer's pointer and length again. Reading later arguments can
  // run script (a getter) that detaches an earlier Buffer's memory; callers
  // that keep views across such reads refresh them once all are read, so a
  // detached Buffer reads as the empty Buffer it has become.
  std::expected<void, Error> refresh();

 private:
  napi_env env_ = nullptr;
  napi_ref ref_ = nullptr;
  const uint8_t* data_ = nullptr;
  size_t len_ = 0;
};

std::expected<BufferView, Error> buffer_from_js(napi_env env, napi_value v);
std::expected<std::string, Error> string_from_js(napi_env env, napi_value v);
std::expected<uint32_t, Error> u32_from_js(napi_env env, napi_value v);
std::expected<int32_t, Error> i32_from_js(napi_env env, napi_value v);
std::expected<double, Error> f64_from_js(napi_env env, napi_value v);
std::expected<bool, Error> bool_from_js(napi_env env, napi_value v);
// undefined or null is absent.
std::expected<std::optional<bool>, Error> optional_bool_from_js(napi_env env, napi_value v);

struct JsArray {
  napi_value value = nullptr;
  uint32_t length = 0;
};
// InvalidArg "Given napi value is not an array" for anything that is not a
// plain Array (typed arrays included).
std::expected<JsArray, Error> array_from_js(napi_env env, napi_value v);
std::expected<napi_value, Error> get_element(napi_env env, napi_value array, uint32_t index);

// A property name fixed when the module is compiled: only a string literal
// (or another constant array) can make one, since the constructor reads the
// text at compile time. Its address then names it for the whole process, and
// the property-key caches below go by that address.
class FieldName {
 public:
  template <size_t N>
  consteval FieldName(const char (&text)[N]) : text_(text) {
    for (size_t i = 0; i + 1 < N; ++i) {
      if (text[i] == '\0') throw "a field name holds no NUL";
    }
    if (text[N - 1] != '\0') throw "a field name is a string literal";
  }
  constexpr const char* c_str() const { return text_; }
  std::string_view view() const { return text_; }

 private:
  const char* text_;
};

// The property's value, or nullopt when it is undefined (null is present).
std::expected<std::optional<napi_value>, Error> get_field(napi_env env, napi_value obj, FieldName name);

// Appends " on {type}.{field}" to the reason, status unchanged.
Error with_field_context(Error err, std::string_view type, std::string_view field);

// Reads a required property of a record: "Missing field `{}`" (InvalidArg)
// when it is undefined; a failing conversion gets the field context.
// `conv` is called as conv(napi_value) and returns std::expected<T, Error>.
template <class F>
auto required_field(napi_env env, napi_value obj, std::string_view type, FieldName name,
                    F&& conv) -> std::invoke_result_t<F, napi_value> {
  using R = std::invoke_result_t<F, napi_value>;
  auto field = get_field(env, obj, name);
  if (!field) return R(std::unexpect, std::move(field).error());
  if (!*field) {
    return R(std::unexpect, new_error(Status::InvalidArg, "Missing field `" + std::string(name.view()) + "`"));
  }
  R r = conv(**field);
  if (!r) return R(std::unexpect, with_field_context(std::move(r).error(), type, name.view()));
  return r;
}

// Reads an Array element by element in index order; the first failing
// element's error is returned unchanged (no index is added). Nothing is
// reserved from the array's length: a sparse array of length 2^32-1 fails at
// its first bad element without allocating for the rest.
template <class F>
auto list_from_js(napi_env env, napi_value v, F&& elem)
    -> std::expected<std::vector<typename std::invoke_result_t<F, napi_value>::value_type>, Error> {
  using T = typename std::invoke_result_t<F, napi_value>::value_type;
  std::vector<T> out;
  VK_TRY(JsArray arr, array_from_js(env, v));
  for (uint32_t i = 0; i < arr.length; ++i) {
    VK_TRY(napi_value item, get_element(env, arr.value, i));
    VK_TRY(T converted, elem(item));
    out.push_back(std::move(converted));
  }
  return out;
}

// Reader adaptors for use with required_field / list_from_js.
inline auto u32_reader(napi_env env) { return [env](napi_value v) { return u32_from_js(env, v); }; }
inline auto buffer_reader(napi_env env) { return [env](napi_value v) { return buffer_from_js(env, v); }; }

// ---------------------------------------------------------------------------
// Making results
//
// A Conv carries one result's conversion: it keeps the first failure, turns
// every later maker into a no-op returning nullptr, and ends with finish().
// Results with objects or lists are built by a JavaScript builder from a
// flat run of numbers (binding/flat_js.h) and handed over with take(); the
// makers here give single values and Buffers.

class Conv {
 public:
  explicit Conv(napi_env env) : env_(env) {}
  Conv(const Conv&) = delete;
  Conv& operator=(const Conv&) = delete;

  napi_env env() const { return env_; }
  bool ok() const { return !failed_; }
  // Keeps only the first failure.
  void fail(Error err);
  // The finished value, or the first failure.
  JsResult finish(napi_value v);
  // A value made elsewhere (a flat result's builder), or nullptr once its
  // failure is recorded.
  napi_value take(JsResult r) {
    if (failed_) return nullptr;
    if (!r) {
      fail(std::move(r).error());
      return nullptr;
    }
    return *r;
  }

  napi_value boolean(bool v);
  napi_value string(std::string_view utf8);
  napi_value undefined();
  // Takes the bytes over: an external Buffer without copying (a copy only
  // when the host refuses external buffers); no bytes give an empty Buffer.
  napi_value buffer(std::vector<uint8_t>&& bytes);
  napi_value buffer(HeapBytes&& bytes);
  // A Buffer holding a copy of the bytes.
  napi_value buffer_copy(std::span<const uint8_t> bytes);

  // A plain array of the numbers.
  napi_value u32_list(std::span<const uint32_t> items);

 private:
  // The value call(&out) makes, checked; `text` names what failed.
  template <class Call>
  napi_value make(const char* text, Call&& call);
  napi_value empty_buffer();
  // An external Buffer over `data`, freed by finalize(env, data, hint) when
  // the Buffer goes (at once when the host wants a copy). Only while ok().
  napi_value external_buffer(void* data, size_t size, napi_finalize finalize, void* hint);

  napi_env env_;
  bool failed_ = false;
  Error error_;
};

// A Buffer of `n` bytes for a result to be written into where it will live:
// its memory, with the Buffer in *out. Up to kNodeMemoryBelow bytes the
// Buffer is made by Node (napi_create_buffer); from there on its memory is
// the module's own, handed over as an external Buffer, because Node ends the
// process when it cannot serve a Node-API allocation, where an allocation of
// ours fails and is reported. When it cannot be made, *out is nullptr and
// nothing is left pending, so the caller can take its ordinary path instead.
inline constexpr uint64_t kNodeMemoryBelow = uint64_t{64} << 20;
std::span<uint8_t> new_buffer_memory(napi_env env, uint64_t n, napi_value* out);

// ---------------------------------------------------------------------------
// The synchronous call path

// The property keys that get_field made during one call of an export, reused
// for the rest of that call (handles live until the call returns). Argument
// reading opens no handle scope of its own, so every cached key stays valid.
class CallScope {
 public:
  CallScope();
  ~CallScope();
  CallScope(const CallScope&) = delete;
  CallScope& operator=(const CallScope&) = delete;
  static CallScope* current();
  napi_value find(FieldName name) const {
    for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
      if (it->first == name.c_str()) return it->second;
    }
    return nullptr;
  }
  void add(FieldName name, napi_value key) { keys_.emplace_back(name.c_str(), key); }

 private:
  CallScope* previous_;
  std::vector<std::pair<const char*, napi_value>> keys_;
};

// The GenericFailure of a C++ exception that reached the boundary: "out of
// memory" for an allocation failure, else the exception's own text.
Error escaped_exception_error(std::exception_ptr failure);

// Reads N arguments (missing ones are undefined), runs body(args, this) and
// throws its Error, if any. Returns the result or nullptr (undefined). This
// is the one place where a C++ exception escaping a synchronous call (an
// allocation failure, say) becomes a thrown GenericFailure instead of ending
// the process, as the job boundary does for asynchronous calls.
template <size_t N, class F>
napi_value run_sync(napi_env env, napi_callback_info info, F&& body) {
  try {
    CallScope scope;
    napi_value args[N == 0 ? 1 : N];
    size_t argc = N;
    napi_value self = nullptr;
    auto call = [&]() -> JsResult {
      VK_NAPI(napi_get_cb_info(env, info, &argc, args, &self, nullptr), "Failed to initialize napi function call.");
      return body(std::span<napi_value, N>(args, N), self);
    };
    JsResult r = call();
    if (!r) {
      throw_error(env, r.error());
      return nullptr;
    }
    return *r;
  } catch (...) {
    throw_error(env, escaped_exception_error(std::current_exception()));
    return nullptr;
  }
}

}  // namespace vk::js

namespace vk {
struct RoundtripResult;
}
namespace vk::js {
// {ok, sizeBytes, firstDiffByte}, in that order.
napi_value roundtrip_result_to_js(Conv& c, const RoundtripResult& r);
}  // namespace vk::js

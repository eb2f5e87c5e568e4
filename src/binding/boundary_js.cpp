// The boundary's base: per-environment state, errors and the readers of
// arguments. Results are made in conv_js.cpp and by the builders.
#include <atomic>
#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include "binding/flat_js.h"
#include "binding/boundary_js.h"

namespace vk::js {

// Turns JavaScript arguments into C++ values and Node-API failures into an Error that can be
// thrown back into JavaScript. The typed readers and the Buffer, string, array and field readers
// return std::expected, with the failing call's status and a text that names the value or the
// step. Property reads take their keys from the current CallScope first, then from a cache in
// EnvData, which lives as long as the environment. That same EnvData holds the liveness flag,
// cleared under its mutex at teardown. Only the Buffer limit is kept for the whole process, in an
// atomic.
void clear_pending_exception(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}

namespace {


std::string with_name(const char* prefix, std::string_view name, const char* suffix) {
  std::string s(prefix);
  s += name;
  s += suffix;
  return s;
}

const char* type_name(napi_valuetype t) {
  switch (t) {
    case napi_undefined: return "Undefined";
    case napi_null: return "Null";
    case napi_boolean: return "Boolean";
    case napi_number: return "Number";
    case napi_string: return "String";
    case napi_symbol: return "Symbol";
    case napi_object: return "Object";
    case napi_function: return "Function";
    case napi_external: return "External";
    case napi_bigint: return "BigInt";
  }
  // Reached only by a value outside the cases above, such as a type that a newer host adds.
  return "Unknown";
}

// The failure of a typed read: the status of the failing call and a message
// naming the JavaScript type of the value (or an empty message when even the
// type cannot be told).
Error typed_read_failure(napi_env env, napi_value v, napi_status st, const char* expected) {
  napi_valuetype t;
  napi_status ts = napi_typeof(env, v, &t);
  if (ts != napi_ok) return napi_failure(ts, "");
  return napi_failure(st, std::string("Failed to convert a JavaScript ") + type_name(t) + " into " + expected);
}

// How much of a value a message shows (UTF-16 code units), then "...".
constexpr uint32_t kShownValueLength = 200;

// Text of a JavaScript value for a message, never running into an
// exception of its own and never longer than about kShownValueLength
// characters, whatever the value's size: a value whose text cannot be had is
// named by type.
std::string describe_value(napi_env env, napi_value v) {
  napi_valuetype t;
  if (napi_typeof(env, v, &t) != napi_ok) return "Unknown";
  // Two passes: the first call gets the byte length without the terminator, the second copies the
  // text. If either fails, the type name stands in, so the caller gets a text in every case.
  auto to_text = [&](napi_value s) -> std::string {
    size_t len = 0;
    if (napi_get_value_string_utf8(env, s, nullptr, 0, &len) != napi_ok) return type_name(t);
    std::string out(len, '\0');
    if (napi_get_value_string_utf8(env, s, out.data(), len + 1, &len) != napi_ok) return type_name(t);
    out.resize(len);
    return out;
  };
  switch (t) {
    case napi_number:
    case napi_boolean: {
      napi_value s;
      if (napi_coerce_to_string(env, v, &s) != napi_ok) {
        clear_pending_exception(env);
        return type_name(t);
      }
      return to_text(s);
    }
    // Turning these into text can run script (an object's own toString) or give a huge result, so
    // an embedded script does it and is handed the length limit. Strings, symbols, undefined and
    // null fall to the default case and are named by type only.
    case napi_bigint:
    case napi_object:
    case napi_function: {
      auto made = embedded_script(env, script_index(Helper::describe_value));
      napi_value fn = made ? *made : nullptr;
      napi_value global, s;
      napi_valuetype st;
      napi_value args[2] = {v, nullptr};
      // The order matters: args[1] is filled in by the second test, before the call that passes
      // it. Any failure, or a result that is not a string, ends in the type name, and a pending
      // exception is dropped so that it cannot replace the error being described.
      if (!fn || napi_get_global(env, &global) != napi_ok ||
          napi_create_uint32(env, kShownValueLength, &args[1]) != napi_ok ||
          napi_call_function(env, global, fn, 2, args, &s) != napi_ok ||
          napi_typeof(env, s, &st) != napi_ok || st != napi_string) {
        clear_pending_exception(env);
        return type_name(t);
      }
      return to_text(s);
    }
    default:
      return type_name(t);
  }
}

}  // namespace

namespace {

void mark_env_dead(void* arg) {
  auto* data = static_cast<EnvData*>(arg);
  // Taking the lock makes teardown wait for a thread that holds it. Once this returns, whoever
  // checks the flag under the lock sees false.
  std::lock_guard lock(data->liveness->mutex);
  data->liveness->alive = false;
}

}  // namespace

namespace {

// Node 20 on 64 bits: the value when the host does not say.
constexpr uint64_t kDefaultBufferMaxLength = uint64_t{1} << 32;
// 0 means not read yet. Relaxed order is enough, because the number stands alone and publishes no
// other data.
std::atomic<uint64_t> g_buffer_max_length{0};

// Any throw inside, for instance on a host without getBuiltinModule, becomes -1, which the reader
// below treats as no answer.
constexpr const char* kBufferMaxLengthSource =
    "(() => { try { return process.getBuiltinModule('buffer').constants.MAX_LENGTH; } catch { return -1; } })()";

}  // namespace

Error escaped_exception_error(std::exception_ptr failure) {
  try {
    // A null pointer skips the rethrow and ends at the last return, as does a thrown value that is
    // not a std::exception. bad_alloc must be caught before std::exception, its base class, or its
    // fixed text would never be used.
    if (failure) std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return generic_failure("out of memory");
  } catch (const std::exception& e) {
    return generic_failure(e.what());
  } catch (...) {
  }
  return generic_failure("an unknown C++ exception");
}

uint64_t buffer_max_length() {
  uint64_t v = g_buffer_max_length.load(std::memory_order_relaxed);
  return v ? v : kDefaultBufferMaxLength;
}

void read_buffer_max_length(napi_env env) {
  // The stored value is never 0, so the first load to finish settles it and later loads return
  // here without running the script.
  if (g_buffer_max_length.load(std::memory_order_relaxed)) return;
  napi_value source, result;
  double max = -1;
  if (napi_create_string_utf8(env, kBufferMaxLengthSource, NAPI_AUTO_LENGTH, &source) != napi_ok ||
      napi_run_script(env, source, &result) != napi_ok || napi_get_value_double(env, result, &max) != napi_ok) {
    clear_pending_exception(env);
    max = -1;
  }
  // 2^64 and beyond do not fit; no host comes near it.
  uint64_t v = max >= 1 && max < 18446744073709551616.0 ? static_cast<uint64_t>(max) : kDefaultBufferMaxLength;
  g_buffer_max_length.store(v, std::memory_order_relaxed);
}

// Returns the state stored on the environment, or makes and stores it. The result is never null.
// Once stored, the environment owns it and the finalizer below deletes it along with the
// references it holds.
EnvData* env_data(napi_env env) {
  void* existing = nullptr;
  if (napi_get_instance_data(env, &existing) == napi_ok && existing) return static_cast<EnvData*>(existing);
  auto* data = new EnvData();
  // The hook runs before Node finalizes the environment's thread-safe
  // functions; the instance data itself goes after them.
  bool hooked = napi_add_env_cleanup_hook(env, mark_env_dead, data) == napi_ok;
  bool stored = napi_set_instance_data(
                    env, data,
                    [](napi_env fenv, void* d, void*) {
                      auto* ed = static_cast<EnvData*>(d);
                      // Every compiled script (builders, walkers, helpers) in
                      // one loop, then the other references held.
                      for (napi_ref ref : ed->scripts) {
                        if (ref) napi_delete_reference(fenv, ref);
                      }
                      for (auto& [name, ref] : ed->classes) napi_delete_reference(fenv, ref);
                      if (ed->field_key_holder) napi_delete_reference(fenv, ed->field_key_holder);
                      if (ed->empty_values) napi_delete_reference(fenv, ed->empty_values);
                      ed->flat.release(fenv);
                      ed->walk.release(fenv);
                      delete ed;
                    },
                    nullptr) == napi_ok;
  if (!hooked || !stored) {
    // Nothing could tell workers that this environment is gone: its calls
    // stay pending rather than post into freed memory.
    data->liveness->alive = false;
    if (!stored) {
      if (hooked) napi_remove_env_cleanup_hook(env, mark_env_dead, data);
      static thread_local EnvData fallback;
      fallback.liveness->alive = false;
      delete data;
      return &fallback;
    }
  }
  return data;
}

Error napi_failure(napi_status status, std::string_view text) {
  return new_error(status_from_raw(static_cast<int>(status)), text);
}

napi_value error_to_js(napi_env env, const Error& err) {
  std::string_view code = status_name(err.status);
  napi_value code_v, msg_v, result;
  if (napi_create_string_utf8(env, code.data(), code.size(), &code_v) != napi_ok) return nullptr;
  if (napi_create_string_utf8(env, err.reason.data(), err.reason.size(), &msg_v) != napi_ok) return nullptr;
  if (napi_create_error(env, code_v, msg_v, &result) != napi_ok) return nullptr;
  return result;
}

void throw_error(napi_env env, const Error& err) {
  if (err.status == Status::PendingException) return;
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value earlier;
    if (napi_get_and_clear_last_exception(env, &earlier) == napi_ok) napi_throw(env, earlier);
    return;
  }
  napi_value value = error_to_js(env, err);
  // When even the Error value cannot be made, nothing is thrown.
  if (value) napi_throw(env, value);
}

// ---------------------------------------------------------------------------
// Reading

BufferView& BufferView::operator=(BufferView&& o) noexcept {
  // Moving a view onto itself must not release the reference it still needs. Otherwise the old
  // reference is released first, because overwriting ref_ would leak it. The moved-from view ends
  // up empty, so its destructor does nothing.
  if (this != &o) {
    release();
    env_ = std::exchange(o.env_, nullptr);
    ref_ = std::exchange(o.ref_, nullptr);
    data_ = std::exchange(o.data_, nullptr);
    len_ = std::exchange(o.len_, 0);
  }
  return *this;
}

void BufferView::release() {
  if (!ref_) return;
  // ref_ is cleared before any call, so a second release() returns at once and the reference is
  // never deleted twice. The count goes from the 1 it was created with to 0, and the delete is
  // tried even when the unref fails.
  napi_ref ref = std::exchange(ref_, nullptr);
  uint32_t count = 0;
  napi_status st = napi_reference_unref(env_, ref, &count);
  if (st != napi_ok) throw_error(env_, napi_failure(st, "Failed to unref Buffer reference in drop"));
  st = napi_delete_reference(env_, ref);
  if (st != napi_ok) throw_error(env_, napi_failure(st, "Failed to delete Buffer reference in drop"));
  data_ = nullptr;
  len_ = 0;
}

std::expected<void, Error> BufferView::refresh() {
  if (!ref_) return {};
  napi_value v;
  void* data = nullptr;
  size_t len = 0;
  VK_NAPI(napi_get_reference_value(env_, ref_, &v), "Failed to get Buffer pointer and length");
  VK_NAPI(napi_get_buffer_info(env_, v, &data, &len), "Failed to get Buffer pointer and length");
  data_ = static_cast<const uint8_t*>(data);
  len_ = len;
  return {};
}

std::expected<BufferView, Error> buffer_from_js(napi_env env, napi_value v) {
  napi_ref ref = nullptr;
  VK_NAPI(napi_create_reference(env, v, 1, &ref), "Failed to create reference from Buffer");
  void* data = nullptr;
  size_t len = 0;
  // No BufferView owns the reference yet, so a failure here has to delete it by hand.
  napi_status st = napi_get_buffer_info(env, v, &data, &len);
  if (st != napi_ok) {
    napi_delete_reference(env, ref);
    return std::unexpected(napi_failure(st, "Failed to get Buffer pointer and length"));
  }
  return BufferView(env, ref, static_cast<const uint8_t*>(data), len);
}

std::expected<std::string, Error> string_from_js(napi_env env, napi_value v) {
  // Built only on failure, since VK_NAPI evaluates its text only then. Describing an object can
  // run script, which a successful read never does.
  auto failed = [&] { return "Failed to convert JavaScript value `" + describe_value(env, v) + "` into a string"; };
  size_t len = 0;
  VK_NAPI(napi_get_value_string_utf8(env, v, nullptr, 0, &len), failed());
  std::string out(len, '\0');
  // The size passed counts the terminator. For \"é1\" the first call gives len 3, so 4 is passed,
  // and the final NUL lands in the slot std::string keeps after its last character.
  VK_NAPI(napi_get_value_string_utf8(env, v, out.data(), len + 1, &len), failed());
  out.resize(len);
  return out;
}

namespace {

// One typed read: Node-API's own conversion, or its status with a message
// naming the value's type and what was expected.
template <class T, napi_status (*Get)(napi_env, napi_value, T*)>
std::expected<T, Error> typed_read(napi_env env, napi_value v, const char* expected) {
  T out{};
  napi_status st = Get(env, v, &out);
  if (st != napi_ok) return std::unexpected(typed_read_failure(env, v, st, expected));
  return out;
}

}  // namespace

// Only a non-number fails. Out-of-range numbers are not refused: Node-API keeps the low 32 bits,
// so -1 reads as 4294967295. A caller that needs a range must check it before this conversion.
std::expected<uint32_t, Error> u32_from_js(napi_env env, napi_value v) {
  return typed_read<uint32_t, napi_get_value_uint32>(env, v, "an unsigned 32-bit integer");
}

// Wraps in the same way: 4294967297 (2^32 + 1) reads as 1.
std::expected<int32_t, Error> i32_from_js(napi_env env, napi_value v) {
  return typed_read<int32_t, napi_get_value_int32>(env, v, "a signed 32-bit integer");
}

std::expected<double, Error> f64_from_js(napi_env env, napi_value v) {
  return typed_read<double, napi_get_value_double>(env, v, "a 64-bit float");
}

std::expected<bool, Error> bool_from_js(napi_env env, napi_value v) {
  return typed_read<bool, napi_get_value_bool>(env, v, "a boolean");
}

std::expected<std::optional<bool>, Error> optional_bool_from_js(napi_env env, napi_value v) {
  napi_valuetype t;
  VK_NAPI(napi_typeof(env, v, &t), "Failed to convert a JavaScript value into an optional value");
  // Only these two count as absent. A value such as 0 or an empty string goes on to bool_from_js
  // and fails there, as no truthiness is applied.
  if (t == napi_undefined || t == napi_null) return std::optional<bool>{};
  VK_TRY(bool b, bool_from_js(env, v));
  return std::optional<bool>(b);
}

std::expected<JsArray, Error> array_from_js(napi_env env, napi_value v) {
  bool is_array = false;
  VK_NAPI(napi_is_array(env, v, &is_array), "Failed to check given napi value is array");
  if (!is_array) return std::unexpected(new_error(Status::InvalidArg, "Given napi value is not an array"));
  JsArray arr{v, 0};
  VK_NAPI(napi_get_array_length(env, v, &arr.length), "Failed to get Array length");
  return arr;
}

std::expected<napi_value, Error> get_element(napi_env env, napi_value array, uint32_t index) {
  napi_value out;
  VK_NAPI(napi_get_element(env, array, index, &out), "Failed to get element with index `" + std::to_string(index) + "`");
  return out;
}

namespace {

// The property key for `name`, kept for the environment's lifetime so that
// reading many records neither makes the same string again nor makes V8
// internalize a fresh copy on every lookup.
napi_status field_key(napi_env env, FieldName field, napi_value* key) {
  const char* name = field.c_str();
  EnvData* data = env_data(env);
  napi_value holder = nullptr;
  // If the holder cannot be fetched, the key is still made below but not cached. No second holder
  // is created, because the stored indexes refer to the first.
  if (data->field_key_holder && napi_get_reference_value(env, data->field_key_holder, &holder) != napi_ok) {
    holder = nullptr;
  }
  // The map compares addresses, not text, which is sound because a FieldName's text is a constant
  // that lives as long as the module. Equal names at two addresses merely take two entries.
  auto it = data->field_keys.find(name);
  if (holder && it != data->field_keys.end() && napi_get_element(env, holder, it->second, key) == napi_ok) {
    return napi_ok;
  }
  napi_status st = napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, key);
  if (st != napi_ok) return st;
  if (!holder && !data->field_key_holder) {
    if (napi_create_array(env, &holder) != napi_ok || napi_create_reference(env, holder, 1, &data->field_key_holder) != napi_ok) {
      // The key itself is already made, so a failure to set up the cache costs only speed and is
      // not reported.
      return napi_ok;
    }
  }
  if (holder && it == data->field_keys.end()) {
    // Using the string as a key once makes V8 internalize it; the stored
    // string is then the internalized one.
    napi_value scratch, ignored;
    if (napi_create_object(env, &scratch) == napi_ok) napi_get_property(env, scratch, *key, &ignored);
    // The next free slot equals the number of names stored: with 3 names in slots 0 to 2, the new
    // one goes to 3. The map is updated only after the element is set, so a failed store leaves
    // the slot for the next name.
    auto index = static_cast<uint32_t>(data->field_keys.size());
    if (napi_set_element(env, holder, index, *key) == napi_ok) data->field_keys.emplace(name, index);
  }
  return napi_ok;
}

}  // namespace

thread_local CallScope* t_call_scope = nullptr;

// Scopes nest when script run during a call, such as a getter, calls another export. The inner
// call gets its own key list, since its handles die when it returns, and the destructor puts the
// outer scope back. Scopes must therefore end in reverse order of creation, as locals do.
CallScope::CallScope() : previous_(t_call_scope) { t_call_scope = this; }
CallScope::~CallScope() { t_call_scope = previous_; }
CallScope* CallScope::current() { return t_call_scope; }

std::expected<std::optional<napi_value>, Error> get_field(napi_env env, napi_value obj, FieldName name) {
  napi_value key = nullptr, value;
  CallScope* scope = CallScope::current();
  // The per-call list is tried first and needs no Node-API call. Outside a CallScope every read
  // goes through field_key.
  if (scope) key = scope->find(name);
  if (!key) {
    VK_NAPI(field_key(env, name, &key), with_name("Failed to create property key with `", name.view(), "`"));
    if (scope) scope->add(name, key);
  }
  // This can run a getter, so it may fail with an exception left pending, and it may change or
  // detach arguments read earlier.
  VK_NAPI(napi_get_property(env, obj, key, &value), with_name("Failed to get property with field `", name.view(), "`"));
  napi_valuetype t;
  VK_NAPI(napi_typeof(env, value, &t), with_name("Failed to get property with field `", name.view(), "`"));
  if (t == napi_undefined) return std::optional<napi_value>{};
  return std::optional<napi_value>(value);
}

// For example, \"Missing field `a`\" with type \"Outer\" and field \"b\" becomes \"Missing field
// `a` on Outer.b\". Nested records append in turn, so the innermost field is named first.
Error with_field_context(Error err, std::string_view type, std::string_view field) {
  err.reason += " on ";
  err.reason += type;
  err.reason += '.';
  err.reason += field;
  return err;
}

}  // namespace vk::js

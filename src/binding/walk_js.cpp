#include "binding/walk_js.h"

#include <string>

#include "binding/flat_js.h"

namespace vk::js {

namespace {

// header[] of writer.walker.js.
constexpr size_t kGeneration = 0;
constexpr size_t kNumbersWritten = 1;
constexpr size_t kBytesWritten = 2;
constexpr size_t kWentThrough = 3;

void drop_ref(napi_env env, napi_ref& ref) {
  if (ref) napi_delete_reference(env, ref);
  ref = nullptr;
}

// The text of a failed Node-API call of the walk. (A call that failed because
// a getter threw reports PendingException: its text is never shown, the
// exception is.)
std::string walk_text(std::string_view what) { return "Failed to walk the argument: " + std::string(what); }

// napi_is_array for the writer: Array.isArray also takes a Proxy of an
// array, which the native readers do not.
napi_value native_is_array(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = nullptr;
  bool is_array = false;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) == napi_ok && argc >= 1) {
    if (napi_is_array(env, arg, &is_array) != napi_ok) is_array = false;
  }
  napi_value out = nullptr;
  napi_get_boolean(env, is_array, &out);
  return out;
}

std::expected<napi_value, Error> named(napi_env env, napi_value obj, const char* name) {
  napi_value out;
  VK_NAPI(napi_get_named_property(env, obj, name, &out), walk_text(name));
  return out;
}

std::expected<std::string, Error> string_at(napi_env env, napi_value list, uint32_t index) {
  napi_value v;
  VK_NAPI(napi_get_element(env, list, index, &v), walk_text("failure"));
  return string_from_js(env, v);
}

// The reader's own error for a value the walker refused; a value the reader
// takes after all means the two disagree.
template <class R>
Error reader_error(R&& result, std::string_view reader) {
  if (!result) return std::move(result).error();
  return generic_failure("The argument walker refused a value that its " + std::string(reader) + " reader takes");
}

}  // namespace

void EnvData::WalkStore::release(napi_env env) {
  drop_ref(env, state);
  drop_ref(env, run);
  header = nullptr;
  generation = -1;
  numbers = nullptr;
  number_capacity = 0;
  bytes = nullptr;
  byte_capacity = 0;
  grown = false;
}

Walk::Walk(napi_env env) : env_(env) {
  EnvData* data = env_data(env);
  store_ = data->walk.busy ? &own_ : &data->walk;
  store_->busy = true;
}

Walk::~Walk() {
  // Storage grown for a large input goes back to its first size (after a
  // walk that a getter's exception ended, at the end of the next walk).
  if (store_->grown && store_->state) {
    napi_value state, release;
    bool pending = false;
    if (napi_is_exception_pending(env_, &pending) == napi_ok && !pending &&
        napi_get_reference_value(env_, store_->state, &state) == napi_ok && state &&
        napi_get_named_property(env_, state, "release", &release) == napi_ok) {
      napi_value ignored;
      if (napi_call_function(env_, state, release, 0, nullptr, &ignored) == napi_ok) store_->grown = false;
    }
  }
  store_->busy = false;
  if (store_ == &own_) own_.release(env_);
}

// The writer this walk uses, made on its first use.
std::expected<void, Error> Walk::attach() {
  if (store_->state && store_->run) return {};
  store_->release(env_);
  VK_TRY(napi_value factory, embedded_script(env_, script_index(Walker::writer)));
  napi_value is_array, state, global;
  VK_NAPI(napi_create_function(env_, "isArray", NAPI_AUTO_LENGTH, native_is_array, nullptr, &is_array),
          walk_text("writer"));
  VK_NAPI(napi_get_global(env_, &global), walk_text("writer"));
  VK_NAPI(napi_call_function(env_, global, factory, 1, &is_array, &state), walk_text("writer"));
  VK_TRY(napi_value run, named(env_, state, "run"));
  VK_TRY(napi_value header, named(env_, state, "header"));
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  napi_status st = napi_get_typedarray_info(env_, header, &type, &length, &data, nullptr, nullptr);
  if (st != napi_ok || type != napi_float64_array || length < 4) {
    return std::unexpected(generic_failure("Failed to walk the argument: the writer has no header"));
  }
  if (napi_create_reference(env_, state, 1, &store_->state) != napi_ok ||
      napi_create_reference(env_, run, 1, &store_->run) != napi_ok) {
    store_->release(env_);
    return std::unexpected(generic_failure("Failed to walk the argument: the writer cannot be kept"));
  }
  store_->header = static_cast<const double*>(data);
  return {};
}

// Looks up the writer's storage again after it was replaced.
std::expected<void, Error> Walk::refresh() {
  napi_value state;
  VK_NAPI(napi_get_reference_value(env_, store_->state, &state), walk_text("writer"));
  VK_TRY(napi_value nums, named(env_, state, "nums"));
  VK_TRY(napi_value bytes, named(env_, state, "bytes"));
  napi_typedarray_type type;
  size_t length = 0;
  void* data = nullptr;
  VK_NAPI(napi_get_typedarray_info(env_, nums, &type, &length, &data, nullptr, nullptr), walk_text("numbers"));
  if (type != napi_float64_array) return std::unexpected(napi_failure(napi_ok, walk_text("numbers")));
  store_->numbers = static_cast<const double*>(data);
  store_->number_capacity = length;
  VK_NAPI(napi_get_buffer_info(env_, bytes, &data, &length), walk_text("bytes"));
  store_->bytes = static_cast<const uint8_t*>(data);
  store_->byte_capacity = length;
  store_->generation = store_->header[kGeneration];
  return {};
}

std::expected<void, Error> Walk::run(Walker which, napi_value input) {
  VK_TRY(napi_value walker, embedded_script(env_, script_index(which)));
  VK_TRY_VOID(attach());
  napi_value run, values, stores, ignored;
  VK_NAPI(napi_get_reference_value(env_, store_->run, &run), walk_text("side values"));
  VK_NAPI(napi_create_array(env_, &values), walk_text("side values"));
  VK_NAPI(napi_create_array(env_, &stores), walk_text("side values"));
  double generation = store_->header[kGeneration];
  napi_value args[4] = {walker, input, values, stores};
  const napi_status called = napi_call_function(env_, values, run, 4, args, &ignored);
  const double* header = store_->header;
  if (header[kGeneration] != generation) store_->grown = true;
  VK_NAPI(called, walk_text("call"));
  if (store_->generation != header[kGeneration]) {
    VK_TRY_VOID(refresh());
  }
  if (header[kWentThrough] != 1) return std::unexpected(failure());
  nums_ = store_->numbers;
  nums_len_ = static_cast<size_t>(header[kNumbersWritten]);
  bytes_ = store_->bytes;
  bytes_len_ = static_cast<size_t>(header[kBytesWritten]);
  if (nums_len_ > store_->number_capacity || bytes_len_ > store_->byte_capacity) {
    return std::unexpected(generic_failure("Failed to walk the argument: the writer overran its storage"));
  }
  values_ = values;
  stores_ = stores;
  return {};
}

std::string_view Walk::str() {
  size_t len = count();
  if (len > bytes_len_ - bi_) {
    bad_ = true;
    return {};
  }
  std::string_view out(reinterpret_cast<const char*>(bytes_ + bi_), len);
  bi_ += len;
  return out;
}

napi_value Walk::value() {
  napi_value v = nullptr;
  if (!values_ || napi_get_element(env_, values_, vi_++, &v) != napi_ok) {
    bad_ = true;
    return nullptr;
  }
  return v;
}

// A store the walker listed, looked up on its first use.
const Walk::Store& Walk::store(size_t index) {
  if (index >= store_info_.size()) store_info_.resize(index + 1);
  Store& s = store_info_[index];
  if (!s.known) {
    s.known = true;
    napi_value v;
    void* data = nullptr;
    size_t length = 0;
    if (napi_get_element(env_, stores_, static_cast<uint32_t>(index), &v) == napi_ok &&
        napi_get_arraybuffer_info(env_, v, &data, &length) == napi_ok) {
      s.data = static_cast<const uint8_t*>(data);
      s.length = length;
      s.usable = true;
    }
  }
  return s;
}

// The view itself, as napi_get_buffer_info reads it.
std::span<const uint8_t> Walk::view_bytes(uint32_t index) {
  // The side list keeps the view alive; the handle of this read need not
  // outlive it.
  napi_handle_scope scope;
  if (napi_open_handle_scope(env_, &scope) != napi_ok) {
    bad_ = true;
    return {};
  }
  napi_value v = nullptr;
  void* data = nullptr;
  size_t len = 0;
  if (napi_get_element(env_, values_, index, &v) != napi_ok || napi_get_buffer_info(env_, v, &data, &len) != napi_ok) {
    bad_ = true;
  }
  napi_close_handle_scope(env_, scope);
  if (bad_) return {};
  return {static_cast<const uint8_t*>(data), len};
}

std::span<const uint8_t> Walk::buffer() {
  const uint32_t index = vi_++;
  const double where = num();
  const double offset = num();
  const double length = num();
  if (bad_) return {};
  // The store's bytes as they are now: a range that no longer fits (its
  // store was detached by a later getter) is read from the view itself,
  // which then says what it has become.
  if (where >= 0) {
    const Store& s = store(static_cast<size_t>(where));
    if (s.usable && offset >= 0 && length >= 0 && offset + length <= static_cast<double>(s.length)) {
      return {s.data + static_cast<size_t>(offset), static_cast<size_t>(length)};
    }
  }
  return view_bytes(index);
}

std::expected<void, Error> Walk::finish() const {
  if (bad_) return std::unexpected(generic_failure("Failed to walk the argument: its values do not match their reader"));
  return {};
}

// The failure the walk stopped at, made by the native reader of that value.
Error Walk::failure() {
  napi_value state, list, value;
  if (napi_get_reference_value(env_, store_->state, &state) != napi_ok) {
    return generic_failure("Failed to walk the argument: the writer is gone");
  }
  auto got = named(env_, state, "failure");
  if (!got) return std::move(got).error();
  list = *got;
  auto reader = string_at(env_, list, 0);
  auto name = string_at(env_, list, 2);
  napi_status st = napi_get_element(env_, list, 1, &value);
  if (!reader || !name || st != napi_ok) return generic_failure("Failed to walk the argument: no failure recorded");
  const std::string& r = *reader;
  Error err;
  if (r == "missing") {
    err = new_error(Status::InvalidArg, "Missing field `" + *name + "`");
  } else if (r == "field") {
    // Reading a property of null or undefined throws; that exception is
    // what the caller sees, as when the property is read natively.
    napi_value ignored;
    st = napi_get_named_property(env_, value, name->c_str(), &ignored);
    err = st == napi_ok ? generic_failure("The argument walker refused an object that can be read")
                        : napi_failure(st, walk_text("Failed to get property with field `" + *name + "`"));
  } else if (r == "u32") {
    err = reader_error(u32_from_js(env_, value), r);
  } else if (r == "i32") {
    err = reader_error(i32_from_js(env_, value), r);
  } else if (r == "f64") {
    err = reader_error(f64_from_js(env_, value), r);
  } else if (r == "bool") {
    err = reader_error(bool_from_js(env_, value), r);
  } else if (r == "string") {
    err = reader_error(string_from_js(env_, value), r);
  } else if (r == "buffer") {
    err = reader_error(buffer_from_js(env_, value), r);
  } else if (r == "array") {
    err = reader_error(array_from_js(env_, value), r);
  } else {
    err = generic_failure("The argument walker stopped with an unknown reader " + r);
  }
  uint32_t length = 0;
  napi_get_array_length(env_, list, &length);
  for (uint32_t i = 3; i + 1 < length; i += 2) {
    auto type = string_at(env_, list, i);
    auto field = string_at(env_, list, i + 1);
    if (!type || !field) break;
    err = with_field_context(std::move(err), *type, *field);
  }
  // The failing value is not kept past this call.
  napi_value release, ignored;
  if (napi_get_named_property(env_, state, "release", &release) == napi_ok) {
    napi_call_function(env_, state, release, 0, nullptr, &ignored);
  }
  return err;
}

}  // namespace vk::js

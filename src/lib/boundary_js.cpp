#include <sys/mman.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <type_traits>

#include "lib/flat_js.h"
#include "lib/js.h"
#include "lib/roundtrip.h"

namespace vk::js {

namespace {

// Drops an exception that a failed helper call left pending, so it cannot
// replace the error the caller reports.
void clear_pending_exception(napi_env env) {
  bool pending = false;
  if (napi_is_exception_pending(env, &pending) == napi_ok && pending) {
    napi_value ignored;
    napi_get_and_clear_last_exception(env, &ignored);
  }
}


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

napi_value env_script_fn(napi_env env, napi_ref& ref, bool& failed, const char* source_text);

// How much of a value a message shows (UTF-16 code units), then "...".
constexpr uint32_t kShownValueLength = 200;

// What JSON.stringify(value) gives, written out only up to `limit` code units
// and then cut with "..."; a function's name; a BigInt's digits. A Buffer is
// written as its toJSON() would be without making that array, typed arrays
// and arrays are walked by index, so a 64 MiB Buffer or a sparse Array(1e8)
// costs what the shown prefix costs. Gives undefined where JSON.stringify
// would (or where it would throw: a cycle, a BigInt inside): the caller then
// names the type.
constexpr const char* kDescribeSource = R"js((function () {
  'use strict';
  const bufferToJSON = typeof Buffer === 'function' ? Buffer.prototype.toJSON : undefined;
  const isBuffer = typeof Buffer === 'function' ? Buffer.isBuffer : () => false;
  const typedLength = Object.getOwnPropertyDescriptor(Object.getPrototypeOf(Uint8Array.prototype), 'length').get;
  const tagOf = Function.prototype.call.bind(Object.prototype.toString);
  const boxes = {
    '[object Number]': [Number.prototype.valueOf, (v) => Number(v)],
    '[object String]': [String.prototype.valueOf, (v) => String(v)],
    '[object Boolean]': [Boolean.prototype.valueOf, (v) => Boolean.prototype.valueOf.call(v)],
    '[object BigInt]': [BigInt.prototype.valueOf, (v) => BigInt.prototype.valueOf.call(v)],
  };
  const { isArray } = Array;
  const { keys } = Object;
  const { isView } = ArrayBuffer;
  const bigLimit = 1n << 4096n;
  const STOP = Symbol('stop');
  class BufferData { constructor(b) { this.b = b; } }
  const cut = (s, limit) => {
    if (s.length <= limit) return s;
    let end = limit;
    const last = s.charCodeAt(end - 1);
    if (last >= 0xd800 && last <= 0xdbff) end--;
    return s.slice(0, end) + '...';
  };
  const shown = (v) => v !== undefined && typeof v !== 'function' && typeof v !== 'symbol';
  return function describe(value, limit) {
    if (typeof value === 'function') {
      const name = value.name;
      return typeof name === 'string' ? cut(name, limit) : undefined;
    }
    if (typeof value === 'bigint') {
      return value < bigLimit && value > -bigLimit ? cut(String(value), limit) : undefined;
    }
    let out = '';
    const emit = (s) => { out += s; if (out.length > limit) throw STOP; };
    const quote = (s) => emit(JSON.stringify(s.length > limit ? s.slice(0, limit + 1) : s));
    const stack = [];
    const prepare = (v, key) => {
      if ((typeof v === 'object' && v !== null) || typeof v === 'bigint') {
        const toJSON = v.toJSON;
        if (typeof toJSON === 'function') {
          if (toJSON === bufferToJSON && isBuffer(v)) return new BufferData(v);
          v = toJSON.call(v, key);
        }
      }
      if (typeof v === 'object' && v !== null && !isArray(v)) {
        const box = boxes[tagOf(v)];
        if (box) {
          try { box[0].call(v); } catch { return v; }
          return box[1](v);
        }
      }
      return v;
    };
    const write = (v) => {
      if (v === null) return emit('null');
      switch (typeof v) {
        case 'boolean': return emit(v ? 'true' : 'false');
        case 'string': return quote(v);
        case 'number': return emit(Number.isFinite(v) ? String(v) : 'null');
        case 'bigint': throw new TypeError('BigInt');
      }
      if (v instanceof BufferData) {
        emit('{"type":"Buffer","data":[');
        const b = v.b;
        for (let i = 0; i < b.length; i++) emit(i ? ',' + b[i] : '' + b[i]);
        return emit(']}');
      }
      if (stack.includes(v)) throw new TypeError('cycle');
      stack.push(v);
      if (isArray(v)) {
        emit('[');
        let n = Math.trunc(Number(v.length));
        if (!(n > 0)) n = 0;
        for (let i = 0; i < n; i++) {
          if (i) emit(',');
          const item = prepare(v[i], String(i));
          if (shown(item)) write(item); else emit('null');
        }
        emit(']');
      } else {
        emit('{');
        let first = true;
        const member = (key) => {
          const item = prepare(v[key], key);
          if (!shown(item)) return;
          if (!first) emit(',');
          first = false;
          quote(key);
          emit(':');
          write(item);
        };
        let indexed = -1;
        if (isView(v)) { try { indexed = typedLength.call(v); } catch {} }
        if (indexed >= 0) {
          // Typed arrays list their indices first; the rest of their keys
          // are only asked for once every index has been written.
          for (let i = 0; i < indexed; i++) member(String(i));
          const all = keys(v);
          for (let k = indexed; k < all.length; k++) member(all[k]);
        } else {
          for (const key of keys(v)) member(key);
        }
        emit('}');
      }
      stack.pop();
    };
    try {
      const v = prepare(value, '');
      if (!shown(v)) return undefined;
      write(v);
      return out;
    } catch (e) {
      if (e === STOP) return cut(out, limit);
      return undefined;
    }
  };
})())js";

// Text of a JavaScript value for a message, never running into an
// exception of its own and never longer than about kShownValueLength
// characters, whatever the value's size: a value whose text cannot be had is
// named by type.
std::string describe_value(napi_env env, napi_value v) {
  napi_valuetype t;
  if (napi_typeof(env, v, &t) != napi_ok) return "Unknown";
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
    case napi_bigint:
    case napi_object:
    case napi_function: {
      EnvData* data = env_data(env);
      napi_value fn = env_script_fn(env, data->describe, data->describe_failed, kDescribeSource);
      napi_value global, s;
      napi_valuetype st;
      napi_value args[2] = {v, nullptr};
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
  std::lock_guard lock(data->liveness->mutex);
  data->liveness->alive = false;
}

}  // namespace

namespace {

// Node 20 on 64 bits: the value when the host does not say.
constexpr uint64_t kDefaultBufferMaxLength = uint64_t{1} << 32;
std::atomic<uint64_t> g_buffer_max_length{0};

constexpr const char* kBufferMaxLengthSource =
    "(() => { try { return process.getBuiltinModule('buffer').constants.MAX_LENGTH; } catch { return -1; } })()";

}  // namespace

Error escaped_exception_error(std::exception_ptr failure) {
  try {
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
                      if (ed->field_key_holder) napi_delete_reference(fenv, ed->field_key_holder);
                      for (auto& [name, ref] : ed->classes) napi_delete_reference(fenv, ref);
                      if (ed->describe) napi_delete_reference(fenv, ed->describe);
                      for (napi_ref ref : ed->scripts) {
                        if (ref) napi_delete_reference(fenv, ref);
                      }
                      ed->flat.release(fenv);
                      if (ed->empty_values) napi_delete_reference(fenv, ed->empty_values);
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
  if (value) napi_throw(env, value);
}

// ---------------------------------------------------------------------------
// Reading

BufferView& BufferView::operator=(BufferView&& o) noexcept {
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
  napi_status st = napi_get_reference_value(env_, ref_, &v);
  void* data = nullptr;
  size_t len = 0;
  if (st == napi_ok) st = napi_get_buffer_info(env_, v, &data, &len);
  if (st != napi_ok) return std::unexpected(napi_failure(st, "Failed to get Buffer pointer and length"));
  data_ = static_cast<const uint8_t*>(data);
  len_ = len;
  return {};
}

std::expected<BufferView, Error> buffer_from_js(napi_env env, napi_value v) {
  napi_ref ref = nullptr;
  napi_status st = napi_create_reference(env, v, 1, &ref);
  if (st != napi_ok) return std::unexpected(napi_failure(st, "Failed to create reference from Buffer"));
  void* data = nullptr;
  size_t len = 0;
  st = napi_get_buffer_info(env, v, &data, &len);
  if (st != napi_ok) {
    napi_delete_reference(env, ref);
    return std::unexpected(napi_failure(st, "Failed to get Buffer pointer and length"));
  }
  return BufferView(env, ref, static_cast<const uint8_t*>(data), len);
}

std::expected<std::string, Error> string_from_js(napi_env env, napi_value v) {
  size_t len = 0;
  napi_status st = napi_get_value_string_utf8(env, v, nullptr, 0, &len);
  if (st == napi_ok) {
    std::string out(len, '\0');
    st = napi_get_value_string_utf8(env, v, out.data(), len + 1, &len);
    if (st == napi_ok) {
      out.resize(len);
      return out;
    }
  }
  return std::unexpected(
      napi_failure(st, "Failed to convert JavaScript value `" + describe_value(env, v) + "` into a string"));
}

std::expected<uint32_t, Error> u32_from_js(napi_env env, napi_value v) {
  uint32_t out = 0;
  napi_status st = napi_get_value_uint32(env, v, &out);
  if (st != napi_ok) return std::unexpected(typed_read_failure(env, v, st, "an unsigned 32-bit integer"));
  return out;
}

std::expected<int32_t, Error> i32_from_js(napi_env env, napi_value v) {
  int32_t out = 0;
  napi_status st = napi_get_value_int32(env, v, &out);
  if (st != napi_ok) return std::unexpected(typed_read_failure(env, v, st, "a signed 32-bit integer"));
  return out;
}

std::expected<double, Error> f64_from_js(napi_env env, napi_value v) {
  double out = 0;
  napi_status st = napi_get_value_double(env, v, &out);
  if (st != napi_ok) return std::unexpected(typed_read_failure(env, v, st, "a 64-bit float"));
  return out;
}

std::expected<bool, Error> bool_from_js(napi_env env, napi_value v) {
  bool out = false;
  napi_status st = napi_get_value_bool(env, v, &out);
  if (st != napi_ok) return std::unexpected(typed_read_failure(env, v, st, "a boolean"));
  return out;
}

std::expected<std::optional<bool>, Error> optional_bool_from_js(napi_env env, napi_value v) {
  napi_valuetype t;
  napi_status st = napi_typeof(env, v, &t);
  if (st != napi_ok) {
    return std::unexpected(napi_failure(st, "Failed to convert a JavaScript value into an optional value"));
  }
  if (t == napi_undefined || t == napi_null) return std::optional<bool>{};
  VK_TRY(bool b, bool_from_js(env, v));
  return std::optional<bool>(b);
}

std::expected<JsArray, Error> array_from_js(napi_env env, napi_value v) {
  bool is_array = false;
  napi_status st = napi_is_array(env, v, &is_array);
  if (st != napi_ok) return std::unexpected(napi_failure(st, "Failed to check given napi value is array"));
  if (!is_array) return std::unexpected(new_error(Status::InvalidArg, "Given napi value is not an array"));
  JsArray arr{v, 0};
  st = napi_get_array_length(env, v, &arr.length);
  if (st != napi_ok) return std::unexpected(napi_failure(st, "Failed to get Array length"));
  return arr;
}

std::expected<napi_value, Error> get_element(napi_env env, napi_value array, uint32_t index) {
  napi_value out;
  napi_status st = napi_get_element(env, array, index, &out);
  if (st != napi_ok) {
    return std::unexpected(napi_failure(st, "Failed to get element with index `" + std::to_string(index) + "`"));
  }
  return out;
}

namespace {

// The property key for `name`, kept for the environment's lifetime so that
// reading many records neither makes the same string again nor makes V8
// internalize a fresh copy on every lookup.
napi_status field_key(napi_env env, const char* name, napi_value* key) {
  EnvData* data = env_data(env);
  napi_value holder = nullptr;
  if (data->field_key_holder && napi_get_reference_value(env, data->field_key_holder, &holder) != napi_ok) {
    holder = nullptr;
  }
  auto it = data->field_keys.find(name);
  if (holder && it != data->field_keys.end() && napi_get_element(env, holder, it->second, key) == napi_ok) {
    return napi_ok;
  }
  napi_status st = napi_create_string_utf8(env, name, NAPI_AUTO_LENGTH, key);
  if (st != napi_ok) return st;
  if (!holder && !data->field_key_holder) {
    if (napi_create_array(env, &holder) != napi_ok || napi_create_reference(env, holder, 1, &data->field_key_holder) != napi_ok) {
      return napi_ok;
    }
  }
  if (holder && it == data->field_keys.end()) {
    // Using the string as a key once makes V8 internalize it; the stored
    // string is then the internalized one.
    napi_value scratch, ignored;
    if (napi_create_object(env, &scratch) == napi_ok) napi_get_property(env, scratch, *key, &ignored);
    auto index = static_cast<uint32_t>(data->field_keys.size());
    if (napi_set_element(env, holder, index, *key) == napi_ok) data->field_keys.emplace(name, index);
  }
  return napi_ok;
}

}  // namespace

thread_local CallScope* t_call_scope = nullptr;

CallScope::CallScope() : previous_(t_call_scope) { t_call_scope = this; }
CallScope::~CallScope() { t_call_scope = previous_; }
CallScope* CallScope::current() { return t_call_scope; }

std::expected<std::optional<napi_value>, Error> get_field(napi_env env, napi_value obj, const char* name) {
  napi_value key = nullptr, value;
  napi_status st = napi_ok;
  CallScope* scope = CallScope::current();
  if (scope) key = scope->find(name);
  if (!key) {
    st = field_key(env, name, &key);
    if (st == napi_ok && scope) scope->add(name, key);
  }
  if (st != napi_ok) return std::unexpected(napi_failure(st, with_name("Failed to create property key with `", name, "`")));
  st = napi_get_property(env, obj, key, &value);
  if (st != napi_ok) return std::unexpected(napi_failure(st, with_name("Failed to get property with field `", name, "`")));
  napi_valuetype t;
  st = napi_typeof(env, value, &t);
  if (st != napi_ok) return std::unexpected(napi_failure(st, with_name("Failed to get property with field `", name, "`")));
  if (t == napi_undefined) return std::optional<napi_value>{};
  return std::optional<napi_value>(value);
}

Error with_field_context(Error err, std::string_view type, std::string_view field) {
  err.reason += " on ";
  err.reason += type;
  err.reason += '.';
  err.reason += field;
  return err;
}

// ---------------------------------------------------------------------------
// Making

void Conv::fail(Error err) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(err);
}

JsResult Conv::finish(napi_value v) {
  if (failed_) return std::unexpected(error_);
  if (!v) return std::unexpected(generic_failure("conversion produced no value"));
  return v;
}

napi_value Conv::u32(uint32_t v) {
  if (failed_) return nullptr;
  napi_value out;
  napi_status st = napi_create_uint32(env_, v, &out);
  if (st != napi_ok) fail(napi_failure(st, "Failed to convert a native u32 into a JavaScript number"));
  return failed_ ? nullptr : out;
}

napi_value Conv::i32(int32_t v) {
  if (failed_) return nullptr;
  napi_value out;
  napi_status st = napi_create_int32(env_, v, &out);
  if (st != napi_ok) fail(napi_failure(st, "Failed to convert a native i32 into a JavaScript number"));
  return failed_ ? nullptr : out;
}

napi_value Conv::f64(double v) {
  if (failed_) return nullptr;
  napi_value out;
  napi_status st = napi_create_double(env_, v, &out);
  if (st != napi_ok) fail(napi_failure(st, "Failed to convert a native f64 into a JavaScript number"));
  return failed_ ? nullptr : out;
}

napi_value Conv::boolean(bool v) {
  if (failed_) return nullptr;
  napi_value out;
  napi_status st = napi_get_boolean(env_, v, &out);
  if (st != napi_ok) fail(napi_failure(st, "Failed to convert a native bool into a JavaScript boolean"));
  return failed_ ? nullptr : out;
}

napi_value Conv::string(std::string_view utf8) {
  if (failed_) return nullptr;
  napi_value out;
  napi_status st = napi_create_string_utf8(env_, utf8.data(), utf8.size(), &out);
  if (st != napi_ok) fail(napi_failure(st, "Failed to convert a native string into a JavaScript string"));
  return failed_ ? nullptr : out;
}

napi_value Conv::undefined() {
  if (failed_) return nullptr;
  napi_value out;
  napi_status st = napi_get_undefined(env_, &out);
  if (st != napi_ok) fail(napi_failure(st, "Failed to create napi undefined value"));
  return failed_ ? nullptr : out;
}

napi_value Conv::buffer(std::vector<uint8_t>&& bytes) {
  if (failed_) return nullptr;
  napi_value out;
  if (bytes.empty()) {
    void* data;
    napi_status st = napi_create_buffer(env_, 0, &data, &out);
    bytes = {};
    if (st != napi_ok) fail(napi_failure(st, "Failed to create napi buffer"));
    return failed_ ? nullptr : out;
  }
  auto* owned = new std::vector<uint8_t>(std::move(bytes));
  napi_status st = napi_create_external_buffer(
      env_, owned->size(), owned->data(),
      [](napi_env, void*, void* hint) { delete static_cast<std::vector<uint8_t>*>(hint); }, owned, &out);
  if (st == napi_ok) return out;
  if (st == napi_no_external_buffers_allowed) {
    void* copy;
    st = napi_create_buffer_copy(env_, owned->size(), owned->data(), &copy, &out);
    delete owned;
    if (st == napi_ok) return out;
  }
  // Any other failure may already have handed the bytes to a finalizer, so
  // they are not freed here: a leak on a path that does not happen in
  // practice beats a double free.
  fail(napi_failure(st, "Failed to create napi buffer"));
  return nullptr;
}

namespace {

// A large result usually lands in memory freshly mapped for it, whose first
// touch costs one fault per 4 KiB page: more than decoding into it. Asking
// for huge pages over the whole 2 MiB pages inside it makes that one fault
// per 2 MiB. Only advice: the bytes and the mapping stay as they are.
void advise_huge_pages(void* data, size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (n < 2 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + n) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)n;
#endif
}

}  // namespace

std::span<uint8_t> new_buffer_memory(napi_env env, uint64_t n, napi_value* out) {
  *out = nullptr;
  void* data = nullptr;
  napi_value buf = nullptr;
  if (n > SIZE_MAX || napi_create_buffer(env, static_cast<size_t>(n), &data, &buf) != napi_ok ||
      (n != 0 && data == nullptr)) {
    clear_pending_exception(env);
    return {};
  }
  *out = buf;
  advise_huge_pages(data, static_cast<size_t>(n));
  return {static_cast<uint8_t*>(data), static_cast<size_t>(n)};
}

napi_value Conv::buffer(HeapBytes&& bytes) {
  if (failed_) return nullptr;
  napi_value out;
  if (bytes.empty()) {
    void* data;
    napi_status st = napi_create_buffer(env_, 0, &data, &out);
    bytes = {};
    if (st != napi_ok) fail(napi_failure(st, "Failed to create napi buffer"));
    return failed_ ? nullptr : out;
  }
  const size_t size = bytes.size();
  uint8_t* owned = bytes.release();
  napi_status st = napi_create_external_buffer(
      env_, size, owned, [](napi_env, void* data, void*) { std::free(data); }, nullptr, &out);
  if (st == napi_ok) return out;
  if (st == napi_no_external_buffers_allowed) {
    void* copy;
    st = napi_create_buffer_copy(env_, size, owned, &copy, &out);
    std::free(owned);
    if (st == napi_ok) return out;
  }
  // As above: the bytes may already belong to a finalizer.
  fail(napi_failure(st, "Failed to create napi buffer"));
  return nullptr;
}

napi_value Conv::buffer_copy(std::span<const uint8_t> bytes) {
  if (failed_) return nullptr;
  napi_value out;
  void* data;
  napi_status st = bytes.empty() ? napi_create_buffer(env_, 0, &data, &out)
                                 : napi_create_buffer_copy(env_, bytes.size(), bytes.data(), &data, &out);
  if (st != napi_ok) fail(napi_failure(st, "Failed to create napi buffer"));
  return failed_ ? nullptr : out;
}

namespace {

// A helper function of this environment, compiled from `source` on first use.
napi_value env_script_fn(napi_env env, napi_ref& ref, bool& failed, const char* source_text) {
  if (failed) return nullptr;
  napi_value fn = nullptr;
  if (ref && napi_get_reference_value(env, ref, &fn) == napi_ok && fn) return fn;
  napi_value source;
  if (napi_create_string_utf8(env, source_text, NAPI_AUTO_LENGTH, &source) != napi_ok ||
      napi_run_script(env, source, &fn) != napi_ok || napi_create_reference(env, fn, 1, &ref) != napi_ok) {
    clear_pending_exception(env);
    failed = true;
    return nullptr;
  }
  return fn;
}

}  // namespace

napi_value Conv::u32_list(std::span<const uint32_t> items) {
  if (failed_) return nullptr;
  Flat f(env_);
  f.count(items.size());
  f.u32s(items);
  return take(f.build(Builder::u32_list));
}

napi_value roundtrip_result_to_js(Conv& c, const RoundtripResult& r) {
  if (!c.ok()) return nullptr;
  Flat f(c.env());
  f.boolean(r.ok);
  f.num(r.size_bytes);
  f.num(r.first_diff_byte);
  return c.take(f.build(Builder::roundtrip));
}

}  // namespace vk::js

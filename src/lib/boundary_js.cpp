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
                      if (ed->typed_to_plain) napi_delete_reference(fenv, ed->typed_to_plain);
                      for (auto& [names, ref] : ed->shapes) {
                        if (ref) napi_delete_reference(fenv, ref);
                      }
                      if (ed->field_key_holder) napi_delete_reference(fenv, ed->field_key_holder);
                      for (napi_ref ref : ed->small_arrays) {
                        if (ref) napi_delete_reference(fenv, ref);
                      }
                      for (auto& [name, ref] : ed->classes) napi_delete_reference(fenv, ref);
                      if (ed->scratch_f64) napi_delete_reference(fenv, ed->scratch_f64);
                      if (ed->copy_numbers) napi_delete_reference(fenv, ed->copy_numbers);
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

namespace {

napi_value env_script_fn(napi_env env, napi_ref& ref, bool& failed, const char* source_text);

constexpr uint32_t kScratchNumbers = 4096;
constexpr uint32_t kBulkReadMinimum = 8;

// Copies src[start..end) into dst while every element is a number; on the
// first other value stores it in bad[0] and returns its index.
constexpr const char* kCopyNumbersSource =
    "(function (src, start, end, dst, bad) { for (let i = start; i < end; i++) { const v = src[i]; "
    "if (typeof v !== 'number') { bad[0] = v; return i; } dst[i - start] = v; } return end; })";

// ECMAScript ToUint32 / ToInt32, which napi_get_value_uint32/int32 apply.
uint32_t to_uint32(double d) {
  if (!std::isfinite(d)) return 0;
  double m = std::fmod(std::trunc(d), 4294967296.0);
  if (m < 0) m += 4294967296.0;
  return static_cast<uint32_t>(m);
}

template <class T, class Conv1, class Read1>
std::expected<std::vector<T>, Error> number_list_from_js(napi_env env, napi_value v, Conv1 convert, Read1 read_one) {
  VK_TRY(JsArray arr, array_from_js(env, v));
  std::vector<T> out;
  EnvData* data = env_data(env);
  napi_value fn = nullptr, scratch = nullptr, bad = nullptr;
  if (arr.length >= kBulkReadMinimum) {
    fn = env_script_fn(env, data->copy_numbers, data->copy_numbers_failed, kCopyNumbersSource);
    if (fn && !data->scratch_f64) {
      napi_value ab, typed;
      void* raw = nullptr;
      if (napi_create_arraybuffer(env, kScratchNumbers * sizeof(double), &raw, &ab) == napi_ok &&
          napi_create_typedarray(env, napi_float64_array, kScratchNumbers, ab, 0, &typed) == napi_ok &&
          napi_create_reference(env, typed, 1, &data->scratch_f64) == napi_ok) {
        data->scratch_f64_data = static_cast<double*>(raw);
      }
    }
    if (fn && data->scratch_f64 && napi_get_reference_value(env, data->scratch_f64, &scratch) == napi_ok &&
        napi_create_array_with_length(env, 1, &bad) == napi_ok) {
    } else {
      fn = nullptr;
    }
  }
  uint32_t i = 0;
  while (fn && i < arr.length) {
    uint32_t end = arr.length - i > kScratchNumbers ? i + kScratchNumbers : arr.length;
    napi_value args[5] = {arr.value, nullptr, nullptr, scratch, bad};
    napi_value result;
    double stopped = 0;
    if (napi_create_uint32(env, i, &args[1]) != napi_ok || napi_create_uint32(env, end, &args[2]) != napi_ok) break;
    napi_status st = napi_call_function(env, fn, fn, 5, args, &result);
    if (st == napi_pending_exception) return std::unexpected(napi_failure(st, "Failed to get element"));
    if (st != napi_ok || napi_get_value_double(env, result, &stopped) != napi_ok) break;
    auto upto = static_cast<uint32_t>(stopped);
    for (uint32_t k = i; k < upto; ++k) out.push_back(convert(data->scratch_f64_data[k - i]));
    if (upto < end) {
      // The first element that is not a number fails exactly as the
      // element-by-element reader fails on it.
      VK_TRY(napi_value value, get_element(env, bad, 0));
      VK_TRY(T converted, read_one(env, value));
      out.push_back(converted);
      upto++;
    }
    i = upto;
  }
  for (; i < arr.length; ++i) {
    VK_TRY(napi_value item, get_element(env, arr.value, i));
    VK_TRY(T converted, read_one(env, item));
    out.push_back(converted);
  }
  return out;
}

}  // namespace

std::expected<std::vector<double>, Error> f64_list_from_js(napi_env env, napi_value v) {
  return number_list_from_js<double>(env, v, [](double d) { return d; }, f64_from_js);
}
std::expected<std::vector<uint32_t>, Error> u32_list_from_js(napi_env env, napi_value v) {
  return number_list_from_js<uint32_t>(env, v, to_uint32, u32_from_js);
}
std::expected<std::vector<int32_t>, Error> i32_list_from_js(napi_env env, napi_value v) {
  return number_list_from_js<int32_t>(env, v, [](double d) { return static_cast<int32_t>(to_uint32(d)); },
                                      i32_from_js);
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

// Node-API sets array elements one call at a time (about 130 ns each); a
// JavaScript loop copying from a typed array does the same in about 13 ns.
// The copy sizes a fresh array literal once and writes its indices, so
// nothing a script may have replaced (Array, Array.from, push) takes part.
constexpr const char* kTypedToPlainSource =
    "(function (typed, n) { const out = []; out.length = n; for (let i = 0; i < n; i++) out[i] = typed[i]; "
    "return out; })";
constexpr size_t kBulkMinimum = 24;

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

napi_value typed_to_plain_fn(napi_env env) {
  EnvData* data = env_data(env);
  return env_script_fn(env, data->typed_to_plain, data->typed_to_plain_failed, kTypedToPlainSource);
}

// Like the number copy: one call stores a chunk of elements where
// napi_set_element would take one call each.
constexpr const char* kFillArraySource =
    "(function (out, start, ...values) { for (let i = 0; i < values.length; i++) out[start + i] = values[i]; })";

// A plain array of the numbers through one typed array, or nullptr when that
// path is not available (the caller then builds the array element by element).
template <class T>
napi_value bulk_number_list(napi_env env, std::span<const T> items, napi_typedarray_type type) {
  napi_value fn = typed_to_plain_fn(env);
  if (!fn) return nullptr;
  void* data = nullptr;
  napi_value ab, typed, global, count, out;
  if (napi_create_arraybuffer(env, items.size_bytes(), &data, &ab) != napi_ok) return nullptr;
  std::memcpy(data, items.data(), items.size_bytes());
  if (napi_create_typedarray(env, type, items.size(), ab, 0, &typed) != napi_ok ||
      napi_create_double(env, static_cast<double>(items.size()), &count) != napi_ok ||
      napi_get_global(env, &global) != napi_ok) {
    return nullptr;
  }
  napi_value args[2] = {typed, count};
  if (napi_call_function(env, global, fn, 2, args, &out) != napi_ok) {
    clear_pending_exception(env);
    return nullptr;
  }
  return out;
}

}  // namespace

template <class T, class F>
napi_value Conv::number_list(std::span<const T> items, F&& make_one) {
  if (failed_) return nullptr;
  if (items.size() >= kBulkMinimum) {
    constexpr napi_typedarray_type type = std::is_same_v<T, uint32_t> ? napi_uint32_array
                                          : std::is_same_v<T, int32_t> ? napi_int32_array
                                          : std::is_same_v<T, float>   ? napi_float32_array
                                                                       : napi_float64_array;
    if (napi_value out = bulk_number_list(env_, items, type)) return out;
  }
  return list(items, [&](Conv& c, const T& v) { return make_one(c, v); });
}

napi_value Conv::u32_list(std::span<const uint32_t> items) {
  return number_list(items, [](Conv& c, uint32_t v) { return c.u32(v); });
}
napi_value Conv::i32_list(std::span<const int32_t> items) {
  return number_list(items, [](Conv& c, int32_t v) { return c.i32(v); });
}
napi_value Conv::f64_list(std::span<const double> items) {
  return number_list(items, [](Conv& c, double v) { return c.f64(v); });
}
napi_value Conv::f32_list(std::span<const float> items) {
  return number_list(items, [](Conv& c, float v) { return c.f64(static_cast<double>(v)); });
}
napi_value Conv::string_list(std::span<const std::string> items) {
  return list(items, [](Conv& c, const std::string& s) { return c.string(s); });
}

napi_value Conv::key(const char* name) {
  if (failed_) return nullptr;
  for (auto it = keys_.rbegin(); it != keys_.rend(); ++it) {
    if (it->name == name) return it->value;
  }
  napi_value v;
  napi_status st = napi_create_string_utf8(env_, name, NAPI_AUTO_LENGTH, &v);
  if (st != napi_ok) {
    fail(napi_failure(st, with_name("Failed to create property key with `", name, "`")));
    return nullptr;
  }
  keys_.push_back(Key{name, v, static_cast<int>(scopes_.size())});
  return v;
}

bool Conv::open_scope() {
  if (failed_) return false;
  napi_handle_scope scope;
  napi_status st = napi_open_handle_scope(env_, &scope);
  if (st != napi_ok) {
    fail(napi_failure(st, "Failed to open handle scope"));
    return false;
  }
  scopes_.push_back(scope);
  return true;
}

void Conv::close_scope() {
  napi_handle_scope scope = scopes_.back();
  scopes_.pop_back();
  // Keys made inside the scope die with it.
  int depth = static_cast<int>(scopes_.size());
  std::erase_if(keys_, [depth](const Key& k) { return k.depth > depth; });
  std::erase_if(shapes_, [depth](const Shape& k) { return k.depth > depth; });
  for (SmallArrayFactory& f : small_arrays_) {
    if (f.depth > depth) f.depth = -1;
  }
  napi_status st = napi_close_handle_scope(env_, scope);
  if (st != napi_ok) fail(napi_failure(st, "Failed to close handle scope"));
}

napi_value Conv::new_array(size_t length) {
  if (failed_) return nullptr;
  napi_value out;
  napi_status st = napi_create_array_with_length(env_, length, &out);
  if (st != napi_ok) fail(napi_failure(st, "Failed to create napi Array"));
  return failed_ ? nullptr : out;
}

napi_value Conv::small_array(const napi_value* values, size_t n) {
  if (failed_) return nullptr;
  if (n == 0) return new_array(0);
  SmallArrayFactory& local = small_arrays_[n];
  if (local.depth < 0 || local.depth > static_cast<int>(scopes_.size())) {
    EnvData* data = env_data(env_);
    std::string src = "(function (";
    for (size_t i = 0; i < n; ++i) src += (i ? ", v" : "v") + std::to_string(i);
    src += ") { return [";
    for (size_t i = 0; i < n; ++i) src += (i ? ", v" : "v") + std::to_string(i);
    src += "]; })";
    local.fn = env_script_fn(env_, data->small_arrays[n], data->small_arrays_failed[n], src.c_str());
    local.depth = static_cast<int>(scopes_.size());
  }
  napi_value out;
  if (local.fn && napi_call_function(env_, local.fn, local.fn, n, values, &out) == napi_ok) return out;
  clear_pending_exception(env_);
  napi_value arr = new_array(n);
  for (size_t i = 0; i < n && !failed_; ++i) set_element(arr, static_cast<uint32_t>(i), values[i]);
  return failed_ ? nullptr : arr;
}

void Conv::fill_elements(napi_value arr, uint32_t start, std::vector<napi_value>& values) {
  if (failed_) return;
  size_t count = values.size() - 2;
  if (count >= 2) {
    EnvData* data = env_data(env_);
    napi_value fn = env_script_fn(env_, data->fill_array, data->fill_array_failed, kFillArraySource);
    napi_value start_v;
    if (fn && napi_create_uint32(env_, start, &start_v) == napi_ok) {
      values[0] = arr;
      values[1] = start_v;
      napi_value ignored;
      if (napi_call_function(env_, fn, fn, values.size(), values.data(), &ignored) == napi_ok) return;
      clear_pending_exception(env_);
    }
  }
  for (size_t i = 0; i < count && !failed_; ++i) set_element(arr, start + static_cast<uint32_t>(i), values[i + 2]);
}

void Conv::set_element(napi_value arr, uint32_t index, napi_value value) {
  if (failed_ || !value) return;
  napi_status st = napi_set_element(env_, arr, index, value);
  if (st != napi_ok) fail(napi_failure(st, "Failed to set element with index `" + std::to_string(index) + "`"));
}

namespace {

// A name that can stand as a key in an object literal without changing its
// meaning there.
bool plain_key(const char* name) {
  if (!name || !*name || std::string_view(name) == "__proto__") return false;
  for (const char* p = name; *p; ++p) {
    char ch = *p;
    bool ok = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || ch == '_' || ch == '$' ||
              (p != name && ch >= '0' && ch <= '9');
    if (!ok) return false;
  }
  return true;
}

}  // namespace

// V8 makes an object from a literal several times faster than
// napi_define_properties defines the same properties (about 0.3 us against
// 1.3 us for six numbers), so each shape of result object gets one small
// function `(v0, v1, ...) => ({name0: v0, name1: v1, ...})`, made once per
// environment. The objects are the same: plain objects whose own data
// properties come in field order, each writable, enumerable and configurable.
napi_value Conv::shape_factory(std::span<const Prop> props) {
  EnvData::ShapeKey key;
  key.reserve(2 * props.size());
  for (const Prop& p : props) {
    key.push_back(reinterpret_cast<uintptr_t>(p.name));
    key.push_back(p.is_numbers ? p.numbers.size() + 1 : 0);
  }
  for (auto it = shapes_.rbegin(); it != shapes_.rend(); ++it) {
    if (it->key == key) return it->factory;
  }
  EnvData* data = env_data(env_);
  napi_value fn = nullptr;
  auto found = data->shapes.find(key);
  if (found != data->shapes.end()) {
    if (found->second && napi_get_reference_value(env_, found->second, &fn) != napi_ok) fn = nullptr;
  } else {
    bool plain = props.size() <= 64;
    for (const Prop& p : props) plain = plain && plain_key(p.name);
    napi_ref ref = nullptr;
    if (plain) {
      std::string params, body;
      size_t arg = 0;
      auto next_arg = [&](std::string& out) {
        if (arg) params.append(", ");
        params.append("v").append(std::to_string(arg));
        out.append("v").append(std::to_string(arg));
        ++arg;
      };
      for (size_t i = 0; i < props.size(); ++i) {
        body.append(i ? ", " : " ").append(props[i].name).append(": ");
        if (props[i].is_numbers) {
          body.append("[");
          for (size_t k = 0; k < props[i].numbers.size(); ++k) {
            if (k) body.append(", ");
            next_arg(body);
          }
          body.append("]");
        } else {
          next_arg(body);
        }
      }
      std::string src;
      src.append("(function (").append(params).append(") { return {").append(body).append(" }; })");
      napi_value source;
      if (napi_create_string_utf8(env_, src.data(), src.size(), &source) != napi_ok ||
          napi_run_script(env_, source, &fn) != napi_ok || napi_create_reference(env_, fn, 1, &ref) != napi_ok) {
        clear_pending_exception(env_);
        fn = nullptr;
        ref = nullptr;
      }
    }
    data->shapes.emplace(key, ref);
  }
  shapes_.push_back(Shape{std::move(key), fn, static_cast<int>(scopes_.size())});
  return fn;
}

napi_value Conv::object(std::span<const Prop> props) {
  if (failed_) return nullptr;
  bool inline_ok = true;
  for (const Prop& p : props) {
    if (p.is_numbers) {
      inline_ok = inline_ok && p.numbers.size() <= kInlineNumbers;
    } else if (!p.value) {
      fail(generic_failure(with_name("Failed to make property `", p.name, "`")));
      return nullptr;
    }
  }
  if (!inline_ok) {
    // Long arrays are made on their own; the object then has plain values.
    std::vector<Prop> plain(props.begin(), props.end());
    for (Prop& p : plain) {
      if (p.is_numbers) p = Prop{p.name, f64_list(p.numbers)};
    }
    if (failed_) return nullptr;
    return object(std::span<const Prop>(plain));
  }
  if (napi_value factory = shape_factory(props)) {
    constexpr size_t kInline = 48;
    std::array<napi_value, kInline> inline_args;
    std::vector<napi_value> heap_args;
    size_t argc = 0;
    for (const Prop& p : props) argc += p.is_numbers ? p.numbers.size() : 1;
    napi_value* args = inline_args.data();
    if (argc > kInline) {
      heap_args.resize(argc);
      args = heap_args.data();
    }
    size_t a = 0;
    for (const Prop& p : props) {
      if (p.is_numbers) {
        for (double d : p.numbers) args[a++] = f64(d);
      } else {
        args[a++] = p.value;
      }
    }
    if (failed_) return nullptr;
    napi_value out;
    if (napi_call_function(env_, factory, factory, argc, args, &out) == napi_ok) return out;
    clear_pending_exception(env_);
  }
  return define_object(props);
}

napi_value Conv::define_object(std::span<const Prop> props) {
  constexpr size_t kInline = 24;
  std::array<napi_property_descriptor, kInline> inline_descs;
  std::vector<napi_property_descriptor> heap_descs;
  napi_property_descriptor* descs = inline_descs.data();
  if (props.size() > kInline) {
    heap_descs.resize(props.size());
    descs = heap_descs.data();
  }
  for (size_t i = 0; i < props.size(); ++i) {
    napi_value value = props[i].is_numbers ? f64_list(props[i].numbers) : props[i].value;
    napi_value name = key(props[i].name);
    if (!name || !value) {
      if (!failed_) fail(generic_failure(with_name("Failed to make property `", props[i].name, "`")));
      return nullptr;
    }
    descs[i] = napi_property_descriptor{nullptr, name, nullptr, nullptr, nullptr, value,
                                        static_cast<napi_property_attributes>(napi_writable | napi_enumerable |
                                                                              napi_configurable),
                                        nullptr};
  }
  napi_value out;
  napi_status st = napi_create_object(env_, &out);
  if (st != napi_ok) {
    fail(napi_failure(st, "Failed to create object"));
    return nullptr;
  }
  st = napi_define_properties(env_, out, props.size(), descs);
  if (st != napi_ok) {
    fail(napi_failure(st, "Failed to define properties"));
    return nullptr;
  }
  return out;
}

void Conv::set_field(napi_value obj, const char* name, napi_value value) {
  if (failed_ || !obj || !value) return;
  napi_value k = key(name);
  if (!k) return;
  napi_status st = napi_set_property(env_, obj, k, value);
  if (st != napi_ok) fail(napi_failure(st, with_name("Failed to set property with field `", name, "`")));
}

napi_value roundtrip_result_to_js(Conv& c, const RoundtripResult& r) {
  return c.object({{"ok", c.boolean(r.ok)},
                   {"sizeBytes", c.u32(r.size_bytes)},
                   {"firstDiffByte", c.i32(r.first_diff_byte)}});
}

}  // namespace vk::js

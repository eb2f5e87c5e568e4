/*
 * Numbers and string bytes of a result gather in two growable JavaScript-owned arrays, and one
 * call to an embedded builder function turns them into objects. A Flat borrows the environment's
 * store while it lives, or uses its own when that one is busy, and build() hands the arrays over.
 * An allocation failure is remembered rather than returned, so writers need no checks and build()
 * reports it.
 */
#include "binding/flat_js.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace vk::js {

namespace {

// Storage first made for an environment, and the most it keeps between
// calls (16 MiB each: the numbers of a few million values, such as a 4 MiB
// scene with all its placements). A larger result grows the storage for
// its call only, so one huge result does not pin its size for the
// environment's lifetime.
constexpr size_t kInitialNumbers = 4096;
constexpr size_t kInitialBytes = 4096;
// Counted in doubles: 2 << 20 is 2,097,152 slots of 8 bytes, which makes the 16 MiB.
constexpr size_t kKeptNumbers = size_t{2} << 20;
constexpr size_t kKeptBytes = size_t{16} << 20;

void drop_ref(napi_env env, napi_ref& ref) {
  if (ref) napi_delete_reference(env, ref);
  ref = nullptr;
}

}  // namespace

// The raw pointers lead into memory that the two references keep alive, so pointers, capacities
// and references are cleared together.
void EnvData::FlatStore::release(napi_env env) {
  drop_ref(env, numbers);
  drop_ref(env, bytes);
  number_data = nullptr;
  number_capacity = 0;
  byte_data = nullptr;
  byte_capacity = 0;
}

std::expected<napi_value, Error> embedded_script(napi_env env, size_t index) {
  EnvData* data = env_data(env);
  if (data->scripts.size() < kScriptCount) data->scripts.resize(kScriptCount, nullptr);
  if (index >= kScriptCount) return std::unexpected(generic_failure("No embedded script " + std::to_string(index)));
  napi_value fn = nullptr;
  napi_ref& ref = data->scripts[index];
  // A reference that no longer yields a function falls through, and the script is run again.
  if (ref && napi_get_reference_value(env, ref, &fn) == napi_ok && fn) return fn;
  const EmbeddedScript& script = kEmbeddedScripts[index];
  napi_value source;
  napi_valuetype type = napi_undefined;
  if (napi_create_string_utf8(env, script.source, script.size, &source) != napi_ok ||
      napi_run_script(env, source, &fn) != napi_ok || napi_typeof(env, fn, &type) != napi_ok ||
      type != napi_function) {
    clear_pending_exception(env);
    return std::unexpected(generic_failure(std::string("Failed to make the result builder ") + script.file));
  }
  drop_ref(env, ref);
  if (napi_create_reference(env, fn, 1, &ref) != napi_ok) ref = nullptr;  // made again next time
  return fn;
}

Flat::Flat(napi_env env) : env_(env) {
  EnvData* data = env_data(env);
  store_ = data->flat.busy ? &own_ : &data->flat;
  store_->busy = true;
  data_ = store_->number_data;
  cap_ = store_->number_capacity;
}

// A store exactly at the limit is kept; one array over it releases both.
Flat::~Flat() {
  store_->busy = false;
  if (store_ == &own_) {
    own_.release(env_);
    return;
  }
  if (store_->number_capacity > kKeptNumbers || store_->byte_capacity > kKeptBytes) store_->release(env_);
}

void Flat::grow(size_t more) {
  // At least doubles, so repeated num() calls copy little: full at 4096, one more number gives
  // 8192, while room(10000) gives 14096.
  size_t want = std::max({kInitialNumbers, 2 * cap_, len_ + more});
  // After a failure the slots only have to be writable, because build() returns the error before
  // reading them.
  if (failed_) {
    sink_.resize(want);
    data_ = sink_.data();
    cap_ = want;
    return;
  }
  napi_value ab, typed;
  void* raw = nullptr;
  napi_ref ref = nullptr;
  napi_status st = napi_create_arraybuffer(env_, want * sizeof(double), &raw, &ab);
  if (st == napi_ok) st = napi_create_typedarray(env_, napi_float64_array, want, ab, 0, &typed);
  if (st == napi_ok) st = napi_create_reference(env_, typed, 1, &ref);
  if (st != napi_ok) {
    clear_pending_exception(env_);
    failed_ = true;
    error_ = generic_failure("Failed to allocate the result storage");
    // The numbers so far move to the sink, and the nested call then takes the failed_ branch, so
    // it goes one level deep.
    sink_.assign(data_, data_ + len_);
    grow(more);
    return;
  }
  // Copied before the old reference is dropped, since that reference is what keeps the source
  // memory alive.
  if (len_) std::memcpy(raw, data_, len_ * sizeof(double));
  drop_ref(env_, store_->numbers);
  store_->numbers = ref;
  store_->number_data = static_cast<double*>(raw);
  store_->number_capacity = want;
  data_ = store_->number_data;
  cap_ = want;
}

void Flat::grow_bytes(size_t more) {
  size_t want = std::max({kInitialBytes, 2 * store_->byte_capacity, bytes_len_ + more});
  napi_value buf;
  void* raw = nullptr;
  napi_ref ref = nullptr;
  napi_status st = napi_create_buffer(env_, want, &raw, &buf);
  if (st == napi_ok) st = napi_create_reference(env_, buf, 1, &ref);
  if (st != napi_ok) {
    clear_pending_exception(env_);
    // An earlier error stays the one reported.
    if (!failed_) error_ = generic_failure("Failed to allocate the result storage");
    failed_ = true;
    return;
  }
  if (bytes_len_) std::memcpy(raw, store_->byte_data, bytes_len_);
  drop_ref(env_, store_->bytes);
  store_->bytes = ref;
  store_->byte_data = static_cast<uint8_t*>(raw);
  store_->byte_capacity = want;
}

// The length is written even after a failure; the bytes are then skipped. With 4000 of 4096 bytes
// used, a 200-byte string grows the run to 8192.
void Flat::str(std::string_view utf8) {
  num(static_cast<double>(utf8.size()));
  if (failed_) return;
  if (store_->byte_capacity - bytes_len_ < utf8.size()) grow_bytes(utf8.size());
  if (failed_) return;
  if (!utf8.empty()) std::memcpy(store_->byte_data + bytes_len_, utf8.data(), utf8.size());
  bytes_len_ += utf8.size();
}

// Only the handle is stored, without a reference, so build() must run while its handle scope is
// still open.
void Flat::value(napi_value v) { values_.push_back(v); }

JsResult Flat::build(Builder which) {
  // The builder is given both arrays even when nothing was written to one of them.
  if (!failed_ && !store_->numbers) grow(0);
  if (!failed_ && !store_->bytes) grow_bytes(0);
  if (failed_) return std::unexpected(error_);
  VK_TRY(napi_value fn, embedded_script(env_, script_index(which)));
  const char* file = kEmbeddedScripts[script_index(which)].file;
  auto failure = [&] {
    // An exception thrown by the builder is cleared here, so the caller gets the GenericFailure
    // instead.
    clear_pending_exception(env_);
    return std::unexpected(generic_failure(std::string("Failed to build the result with ") + file));
  };
  napi_value args[3], recv, out;
  napi_status st = napi_get_reference_value(env_, store_->numbers, &args[0]);
  if (st == napi_ok) st = napi_get_reference_value(env_, store_->bytes, &args[1]);
  if (st == napi_ok && values_.empty()) {
    EnvData* data = env_data(env_);
    if (!data->empty_values || napi_get_reference_value(env_, data->empty_values, &args[2]) != napi_ok) {
      drop_ref(env_, data->empty_values);
      st = napi_create_array(env_, &args[2]);
      // Later calls share this array, so freezing it keeps a builder from leaving values in it for
      // the next one.
      if (st == napi_ok) st = napi_object_freeze(env_, args[2]);
      if (st == napi_ok) st = napi_create_reference(env_, args[2], 1, &data->empty_values);
    }
  } else if (st == napi_ok) {
    st = napi_create_array_with_length(env_, values_.size(), &args[2]);
    for (size_t i = 0; st == napi_ok && i < values_.size(); ++i) {
      st = napi_set_element(env_, args[2], static_cast<uint32_t>(i), values_[i]);
    }
  }
  if (st == napi_ok) st = napi_get_undefined(env_, &recv);
  if (st == napi_ok) st = napi_call_function(env_, recv, fn, 3, args, &out);
  if (st != napi_ok) return failure();
  return out;
}

}  // namespace vk::js

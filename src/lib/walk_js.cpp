/*
 * Runs an embedded walker function over one JavaScript argument and hands native code a view of
 * the doubles it wrote, plus an array of side values. A Walk claims the environment's cached state
 * object if no other Walk holds it, and otherwise makes its own. Its run() calls the script,
 * decodes the returned count, looks up the number array again and checks the count against it
 * before building a Walked. The view points into JavaScript-owned memory, so the state reference
 * has to outlive its use.
 */
#include "lib/walk_js.h"

#include <string>

#include "lib/flat_js.h"

namespace vk::js {

namespace {

// Room for a typical argument; a walker that needs more makes it larger.
constexpr size_t kInitialNumbers = 16384;
// The most the environment keeps between calls; after a larger walk the
// storage is made again at the initial size.
constexpr size_t kKeptNumbers = size_t{8} << 20;

// Answers false, without throwing, when the argument is absent or the check itself fails.
napi_value is_array_callback(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value arg = nullptr;
  bool is = false;
  napi_value out = nullptr;
  if (napi_get_cb_info(env, info, &argc, &arg, nullptr, nullptr) != napi_ok || argc < 1 ||
      napi_is_array(env, arg, &is) != napi_ok) {
    is = false;
  }
  napi_get_boolean(env, is, &out);
  return out;
}

Error walk_failure(napi_status st, std::string_view what) {
  return napi_failure(st, std::string("Failed to ") + std::string(what) + " for the argument walker");
}

// A fresh state object {n, isArray}, and the data and length of its n.
std::expected<napi_value, Error> new_state(napi_env env, const double*& data, size_t& len) {
  napi_value state, ab, typed, fn;
  void* raw = nullptr;
  // Each step runs only if those before it succeeded, so st ends up holding the first failure.
  napi_status st = napi_create_object(env, &state);
  if (st == napi_ok) st = napi_create_arraybuffer(env, kInitialNumbers * sizeof(double), &raw, &ab);
  if (st == napi_ok) st = napi_create_typedarray(env, napi_float64_array, kInitialNumbers, ab, 0, &typed);
  if (st == napi_ok) st = napi_create_function(env, "isArray", NAPI_AUTO_LENGTH, is_array_callback, nullptr, &fn);
  if (st == napi_ok) st = napi_set_named_property(env, state, "n", typed);
  if (st == napi_ok) st = napi_set_named_property(env, state, "isArray", fn);
  if (st != napi_ok) return std::unexpected(walk_failure(st, "make the state"));
  // The typed array starts at byte 0 of the buffer, so the buffer's address is also that of n[0].
  data = static_cast<const double*>(raw);
  len = kInitialNumbers;
  return state;
}

// The data and length of state.n, after a walker replaced it.
std::expected<void, Error> reread(napi_env env, napi_value state, const double*& data, size_t& len) {
  napi_value typed, ab;
  napi_typedarray_type type;
  size_t length = 0, offset = 0;
  void* raw = nullptr;
  napi_status st = napi_get_named_property(env, state, "n", &typed);
  bool is = false;
  if (st == napi_ok) st = napi_is_typedarray(env, typed, &is);
  if (st == napi_ok && !is) st = napi_invalid_arg;
  // The returned address already includes the view's byte offset, and the length counts elements,
  // so offset needs no further use.
  if (st == napi_ok) st = napi_get_typedarray_info(env, typed, &type, &length, &raw, &ab, &offset);
  if (st == napi_ok && type != napi_float64_array) st = napi_invalid_arg;
  if (st != napi_ok) return std::unexpected(walk_failure(st, "read the numbers"));
  data = static_cast<const double*>(raw);
  len = length;
  return {};
}

}  // namespace

std::expected<napi_value, Error> Walked::side(uint32_t i) const {
  // side_count_ leaves out the stop note, so an index that would reach the note is refused too.
  if (i >= side_count_) return std::unexpected(generic_failure("The argument walker gave too few values"));
  return get_element(env_, side_, i);
}

std::expected<double, Error> Walked::stop_where() const {
  // The note sits just past the counted values: with five entries after a stop, side_count_ is 3,
  // the place is at index 3 and the value at 4.
  VK_TRY(napi_value where, get_element(env_, side_, side_count_));
  double d = 0;
  napi_status st = napi_get_value_double(env_, where, &d);
  if (st != napi_ok) return std::unexpected(walk_failure(st, "read where the walk stopped"));
  return d;
}

std::expected<napi_value, Error> Walked::stop_value() const { return get_element(env_, side_, side_count_ + 1); }

Walk::Walk(napi_env env) : env_(env) {
  EnvData* data = env_data(env);
  // Takes the flag's previous value: a nested Walk finds it true and uses its own storage.
  own_ = data->walk_busy;
  data->walk_busy = true;
}

Walk::~Walk() {
  EnvData* data = env_data(env_);
  // A nested Walk returns before the flag is cleared, because the outer one still holds the shared
  // state.
  if (own_) {
    if (state_) napi_delete_reference(env_, state_);
    return;
  }
  data->walk_busy = false;
  data->walk_data = data_;
  data->walk_len = len_;
  if (len_ > kKeptNumbers && data->walk_state) {
    napi_delete_reference(env_, data->walk_state);
    data->walk_state = nullptr;
    data->walk_data = nullptr;
    data->walk_len = 0;
  }
}

std::expected<Walked, Error> Walk::run(Walker which, napi_value input) {
  EnvData* data = env_data(env_);
  napi_value state = nullptr;
  if (!own_ && data->walk_state && napi_get_reference_value(env_, data->walk_state, &state) == napi_ok && state) {
    data_ = data->walk_data;
    len_ = data->walk_len;
  } else {
    VK_TRY(state, new_state(env_, data_, len_));
    // The strong reference keeps the state, and through it the array, alive after the current
    // handles are gone.
    napi_ref& ref = own_ ? state_ : data->walk_state;
    if (ref) napi_delete_reference(env_, ref);
    ref = nullptr;
    napi_status st = napi_create_reference(env_, state, 1, &ref);
    if (st != napi_ok) return std::unexpected(walk_failure(st, "keep the state"));
  }
  VK_TRY(napi_value fn, embedded_script(env_, kBuilderCount + static_cast<size_t>(which)));
  napi_value side, result, global;
  napi_status st = napi_create_array(env_, &side);
  if (st == napi_ok) st = napi_get_global(env_, &global);
  if (st != napi_ok) return std::unexpected(walk_failure(st, "start"));
  napi_value args[3] = {state, side, input};
  st = napi_call_function(env_, global, fn, 3, args, &result);
  if (st == napi_pending_exception) return std::unexpected(new_error(Status::PendingException, ""));
  if (st != napi_ok) return std::unexpected(walk_failure(st, "run"));
  double count = 0;
  uint32_t side_len = 0;
  st = napi_get_value_double(env_, result, &count);
  if (st == napi_ok) st = napi_get_array_length(env_, side, &side_len);
  if (st != napi_ok) return std::unexpected(walk_failure(st, "read the result"));
  // The extra -1 tells a stop with nothing written (-1) from a finished walk of zero numbers (0);
  // -6 decodes to 5 written.
  const bool stopped = count < 0;
  const double written = stopped ? -1 - count : count;
  // Written as a negated range test so that NaN fails as well, before the cast to an integer.
  if (!(written >= 0 && written <= 9007199254740992.0)) {
    return std::unexpected(generic_failure("The argument walker gave no count"));
  }
  const auto end = static_cast<size_t>(written);
  // The walker may have moved to a larger array at any point of the walk.
  VK_TRY_VOID(reread(env_, state, data_, len_));
  // Keeps the span inside the array, and keeps side_len - 2 below from wrapping around.
  if (end > len_ || (stopped && side_len < 2)) {
    return std::unexpected(generic_failure("The argument walker gave an inconsistent result"));
  }
  return Walked(env_, std::span<const double>(data_, end), side, stopped ? side_len - 2 : side_len, stopped);
}

}  // namespace vk::js

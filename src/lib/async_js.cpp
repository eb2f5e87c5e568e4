#include "lib/async_js.h"

#include <mutex>
#include <shared_mutex>

#include "lib/module.h"

namespace vk {

namespace {

std::shared_mutex g_runtime_mutex;
std::shared_ptr<rt::Runtime> g_runtime_slot;
std::mutex g_hook_mutex;
bool g_hook_added = false;

// Runs when the environment of the first load is torn down. When no other
// load is counted, the runtime leaves its slot and shuts down without
// waiting: work still in flight is abandoned with its Promises.
void release_runtime_on_cleanup(void*) {
  if (release_one_load() != 1) return;
  std::shared_ptr<rt::Runtime> runtime;
  {
    std::unique_lock lock(g_runtime_mutex);
    runtime = std::move(g_runtime_slot);
  }
  if (runtime) runtime->shutdown();
}

}  // namespace

void ensure_runtime(napi_env env) {
  async::env_liveness(env);
  {
    std::unique_lock lock(g_runtime_mutex);
    if (!g_runtime_slot) {
      auto made = rt::Runtime::create();
      if (made) {
        g_runtime_slot = std::move(*made);
      } else {
        js::throw_error(env, generic_failure("Failed to create the worker runtime: " + made.error()));
      }
    }
  }
  std::lock_guard lock(g_hook_mutex);
  if (!g_hook_added) {
    napi_status st = napi_add_env_cleanup_hook(env, release_runtime_on_cleanup, nullptr);
    if (st != napi_ok) js::throw_error(env, js::napi_failure(st, "Failed to add env cleanup hook"));
    g_hook_added = true;
  }
}

namespace async {

namespace {
struct LivenessHolder {
  std::shared_ptr<EnvLiveness> state;
};
void mark_env_dead(void* arg) {
  auto* holder = static_cast<LivenessHolder*>(arg);
  std::lock_guard lock(holder->state->mutex);
  holder->state->alive = false;
}
}  // namespace

std::shared_ptr<EnvLiveness> env_liveness(napi_env env) {
  void* data = nullptr;
  if (napi_get_instance_data(env, &data) == napi_ok && data) return static_cast<LivenessHolder*>(data)->state;
  auto* holder = new LivenessHolder{std::make_shared<EnvLiveness>()};
  // The hook runs before Node finalizes the environment's thread-safe
  // functions; the instance data (and so the holder) goes after them.
  if (napi_add_env_cleanup_hook(env, mark_env_dead, holder) != napi_ok ||
      napi_set_instance_data(env, holder, [](napi_env, void* d, void*) { delete static_cast<LivenessHolder*>(d); },
                             nullptr) != napi_ok) {
    // Without a hook nothing could tell workers that the environment is
    // gone; a record that is never alive makes its calls stay pending instead.
    holder->state->alive = false;
  }
  return holder->state;
}

std::shared_ptr<rt::Runtime> current_runtime() {
  std::shared_lock lock(g_runtime_mutex);
  return g_runtime_slot;
}

std::expected<std::pair<napi_value, DeferredSettlement>, Error> new_deferred_promise(
    napi_env env, napi_threadsafe_function_call_js settle) {
  DeferredSettlement s;
  napi_value promise, name;
  napi_status st = napi_create_promise(env, &s.deferred, &promise);
  if (st != napi_ok) return std::unexpected(js::napi_failure(st, "Create promise in JsDeferred failed"));
  auto abandon = [&] {
    napi_value undefined;
    napi_get_undefined(env, &undefined);
    napi_reject_deferred(env, s.deferred, undefined);
  };
  st = napi_create_string_utf8(env, "napi_resolve_deferred", NAPI_AUTO_LENGTH, &name);
  if (st != napi_ok) {
    abandon();
    return std::unexpected(js::napi_failure(st, "Create async resource name in JsDeferred failed"));
  }
  st = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, s.deferred, settle,
                                       &s.tsfn);
  if (st != napi_ok) {
    abandon();
    return std::unexpected(js::napi_failure(st, "Create threadsafe function in JsDeferred failed"));
  }
  s.env = env_liveness(env);
  return std::pair{promise, s};
}

void settle_deferred(napi_env env, napi_deferred deferred, napi_threadsafe_function tsfn, js::JsResult outcome) {
  napi_status st = napi_release_threadsafe_function(tsfn, napi_tsfn_release);
  if (st != napi_ok) outcome = std::unexpected(js::napi_failure(st, "Release threadsafe function in JsDeferred failed"));
  if (outcome) {
    st = napi_resolve_deferred(env, deferred, *outcome);
    if (st == napi_ok) return;
    // A deferred can be settled only once: if resolving failed before it
    // took effect, rejecting is what remains.
    outcome = std::unexpected(js::napi_failure(st, "Resolve deferred value failed"));
  }
  napi_value err = js::error_to_js(env, outcome.error());
  if (!err) napi_get_undefined(env, &err);
  napi_reject_deferred(env, deferred, err);
}

std::string task_failure_text(std::exception_ptr failure) {
  try {
    if (failure) std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
  }
  return "Panic in async function";
}

std::expected<BytesInput, Error> copy_buffer_arg(napi_env env, napi_value v) {
  VK_TRY(js::BufferView view, js::buffer_from_js(env, v));
  auto bytes = view.bytes();
  BytesInput in{std::vector<uint8_t>(bytes.begin(), bytes.end())};
  view.release();
  return in;
}

}  // namespace async
}  // namespace vk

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
    // A load on another thread may have counted itself since, and may already
    // have found this runtime in the slot: it keeps it. Checked under the
    // lock that such a load's set-up takes, so it either sees the slot
    // emptied (and makes a new runtime) or is seen here.
    if (loads_counted() != 0) return;
    runtime = std::move(g_runtime_slot);
  }
  if (runtime) runtime->shutdown();
}

}  // namespace

void ensure_runtime(napi_env env) {
  js::env_data(env);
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
  st = napi_create_string_utf8(env, "napi_resolve_deferred", NAPI_AUTO_LENGTH, &name);
  // On the failures below the Promise is never handed out, so it is left
  // unsettled: rejecting it would only raise an unhandled rejection.
  if (st != napi_ok) return std::unexpected(js::napi_failure(st, "Create async resource name in JsDeferred failed"));
  st = napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, s.deferred, settle,
                                       &s.tsfn);
  if (st != napi_ok) return std::unexpected(js::napi_failure(st, "Create threadsafe function in JsDeferred failed"));
  s.env = js::env_data(env)->liveness;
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

}  // namespace async
}  // namespace vk

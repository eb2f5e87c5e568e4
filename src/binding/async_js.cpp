#include "binding/async_js.h"

#include <atomic>
#include <mutex>
#include <shared_mutex>

namespace vk {

namespace {

std::atomic<uint64_t> g_load_count{0};
std::shared_mutex g_runtime_mutex;
std::shared_ptr<rt::Runtime> g_runtime_slot;
std::mutex g_hook_mutex;
bool g_hook_added = false;

// Runs when the environment of the first load is torn down. When no other
// load is counted, the runtime leaves its slot and shuts down without
// waiting: work still in flight is abandoned with its Promises.
void release_runtime_on_cleanup(void*) {
  if (g_load_count.fetch_sub(1) != 1) return;
  std::shared_ptr<rt::Runtime> runtime;
  {
    std::unique_lock lock(g_runtime_mutex);
    // A load on another thread may have counted itself since, and may already
    // have found this runtime in the slot: it keeps it. Checked under the
    // lock that such a load's set-up takes, so it either sees the slot
    // emptied (and makes a new runtime) or is seen here.
    if (g_load_count.load() != 0) return;
    runtime = std::move(g_runtime_slot);
  }
  if (runtime) runtime->shutdown();
}

}  // namespace

uint64_t count_load() { return g_load_count.fetch_add(1); }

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
  VK_NAPI(napi_create_promise(env, &s.deferred, &promise), "Create promise in JsDeferred failed");
  // On the failures below the Promise is never handed out, so it is left
  // unsettled: rejecting it would only raise an unhandled rejection.
  VK_NAPI(napi_create_string_utf8(env, "napi_resolve_deferred", NAPI_AUTO_LENGTH, &name),
          "Create async resource name in JsDeferred failed");
  VK_NAPI(napi_create_threadsafe_function(env, nullptr, nullptr, name, 0, 1, nullptr, nullptr, s.deferred, settle,
                                          &s.tsfn),
          "Create threadsafe function in JsDeferred failed");
  s.env = js::env_data(env)->liveness;
  return std::pair{promise, s};
}

namespace {

// The call's value once its thread-safe function is released and, for a
// value, the Promise resolved with it; otherwise the failure to reject with.
std::expected<void, Error> release_and_resolve(napi_env env, napi_deferred deferred, napi_threadsafe_function tsfn,
                                               const js::JsResult& outcome) {
  VK_NAPI(napi_release_threadsafe_function(tsfn, napi_tsfn_release), "Release threadsafe function in JsDeferred failed");
  if (!outcome) return std::unexpected(outcome.error());
  // A deferred can be settled only once: if resolving failed before it
  // took effect, rejecting is what remains.
  VK_NAPI(napi_resolve_deferred(env, deferred, *outcome), "Resolve deferred value failed");
  return {};
}

}  // namespace

void settle_deferred(napi_env env, napi_deferred deferred, napi_threadsafe_function tsfn, js::JsResult outcome) {
  auto settled = release_and_resolve(env, deferred, tsfn, outcome);
  if (settled) return;
  napi_value err = js::error_to_js(env, settled.error());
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

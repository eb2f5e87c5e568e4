// The asynchronous exports: one generic path driven by rows.
//
// A row says what its call reads and copies on the JavaScript thread
// (`read`), the pure operation its blocking job runs over that owned input
// (`run`) and the conversion its settlement uses (`to_js`, the same routine
// as the synchronous twin's). The JavaScript thread converts arguments to
// owned C++ values; worker threads touch only those values and the record
// they produce; the record becomes JavaScript again on the JavaScript thread.
//
// A row may also have `prepare`, run by the task on a runtime worker before
// the job is made; a failure there settles the call without a job.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "binding/boundary_js.h"
#include "core/runtime.h"

namespace vk {

// Counts one more load of the module; gives the count before it.
uint64_t count_load();

// Creates the worker runtime when the slot is empty, and adds the
// environment clean-up hook once per process: when the environment of the
// first load is torn down and no other load is counted, the runtime goes.
void ensure_runtime(napi_env env);

}  // namespace vk

namespace vk::async {

// The worker runtime of the process, or null when none could be made.
std::shared_ptr<rt::Runtime> current_runtime();

using js::EnvLiveness;

// The per-call channel back to the JavaScript thread.
struct DeferredSettlement {
  napi_deferred deferred = nullptr;
  napi_threadsafe_function tsfn = nullptr;
  std::shared_ptr<EnvLiveness> env;
};

// What posting carries: the settlement value of one call.
template <class Record>
struct SettlementBox {
  napi_threadsafe_function tsfn;
  std::expected<Record, Error> value;
};

std::expected<std::pair<napi_value, DeferredSettlement>, Error> new_deferred_promise(
    napi_env env, napi_threadsafe_function_call_js settle);

// Resolves or rejects the call's Promise with `outcome`, releasing the
// call's thread-safe function first.
void settle_deferred(napi_env env, napi_deferred deferred, napi_threadsafe_function tsfn, js::JsResult outcome);

// Hands the box to the JavaScript thread; a posting that fails (the
// environment is closing) is dropped.
template <class Record>
void post_settlement(const std::shared_ptr<EnvLiveness>& env, std::unique_ptr<SettlementBox<Record>> box) {
  std::lock_guard lock(env->mutex);
  if (!env->alive) return;
  if (napi_call_threadsafe_function(box->tsfn, box.get(), napi_tsfn_blocking) == napi_ok) box.release();
}

// Reports an abnormal end of a call's task through its settlement.
std::string task_failure_text(std::exception_ptr failure);

template <class Row>
using RowRecord = typename std::invoke_result_t<decltype(&Row::run), typename Row::Input&&>::value_type;

template <class Row>
void settle_row(napi_env env, napi_value, void* context, void* data) {
  std::unique_ptr<SettlementBox<RowRecord<Row>>> box(static_cast<SettlementBox<RowRecord<Row>>*>(data));
  if (!env || !box) return;  // the environment is going away
  js::JsResult outcome = std::unexpected(generic_failure(""));
  if (box->value) {
    // The conversion runs on the JavaScript thread, outside any call: an
    // exception it raises rejects the Promise like any failure.
    try {
      js::Conv c(env);
      outcome = c.finish(Row::to_js(c, *box->value));
    } catch (...) {
      outcome = std::unexpected(js::escaped_exception_error(std::current_exception()));
    }
  } else {
    outcome = std::unexpected(std::move(box->value).error());
  }
  settle_deferred(env, static_cast<napi_deferred>(context), box->tsfn, std::move(outcome));
}

// The job's outcome as the call's settlement value.
template <class Record>
std::expected<Record, Error> settlement_value(const rt::JobOutcome& end,
                                              std::optional<std::expected<Record, Error>>& result) {
  if (end.kind == rt::JobOutcome::Kind::Finished && result) return std::move(*result);
  rt::JobOutcome failed = end;
  // A job that finished without storing a result did not return normally.
  if (failed.kind == rt::JobOutcome::Kind::Finished) failed.kind = rt::JobOutcome::Kind::Panicked;
  return std::unexpected(generic_failure(rt::join_error_text(end.task_number, failed)));
}

template <class Row>
struct AsyncExportRequest {
  typename Row::Input input;
  DeferredSettlement settlement;
};

// Runs on a runtime worker; posts exactly one settlement unless the runtime
// drops it first. An exception escaping the task itself settles the call with
// "Panic in async function" (or the failure's own text).
template <class Row>
void async_export_task(std::shared_ptr<rt::Runtime> runtime, std::unique_ptr<AsyncExportRequest<Row>> request) {
  using Record = RowRecord<Row>;
  napi_threadsafe_function tsfn = request->settlement.tsfn;
  auto post = [tsfn, env = request->settlement.env](std::expected<Record, Error> value) {
    post_settlement(env, std::make_unique<SettlementBox<Record>>(SettlementBox<Record>{tsfn, std::move(value)}));
  };
  try {
    typename Row::Input input = std::move(request->input);
    request.reset();
    if constexpr (requires { Row::prepare(input); }) {
      auto prepared = Row::prepare(input);
      if (!prepared) {
        post(std::unexpected(std::move(prepared).error()));
        return;
      }
    }
    auto result = std::make_shared<std::optional<std::expected<Record, Error>>>();
    auto job = [input = std::move(input), result]() mutable {
      // The input lives only as long as the operation needs it.
      auto owned = std::move(input);
      *result = Row::run(std::move(owned));
    };
    auto then = [result, post](rt::JobOutcome end) mutable {
      try {
        post(settlement_value<Record>(end, *result));
      } catch (...) {
        post(std::unexpected(generic_failure(task_failure_text(std::current_exception()))));
      }
    };
    auto queued = runtime->spawn_blocking(std::move(job), std::move(then));
    if (!queued) post(std::unexpected(generic_failure("Panic in async function")));
  } catch (...) {
    post(std::unexpected(generic_failure(task_failure_text(std::current_exception()))));
  }
}

// The JavaScript function of every asynchronous export.
template <class Row>
napi_value start_async_export(napi_env env, napi_callback_info info) {
  constexpr size_t N = Row::argc;
  return js::run_sync<N>(env, info, [env](std::span<napi_value, N> args, napi_value) -> js::JsResult {
    VK_TRY(typename Row::Input input, Row::read(env, args));
    auto runtime = current_runtime();
    if (!runtime) return std::unexpected(generic_failure("the worker runtime is not available"));
    VK_TRY(auto made, new_deferred_promise(env, &settle_row<Row>));
    auto request = std::make_unique<AsyncExportRequest<Row>>(AsyncExportRequest<Row>{std::move(input), made.second});
    bool started = runtime->spawn([runtime, request = std::move(request)]() mutable {
      async_export_task<Row>(std::move(runtime), std::move(request));
    });
    (void)started;  // a runtime already shut down leaves the call pending, as a shutdown does
    return made.first;
  });
}

}  // namespace vk::async

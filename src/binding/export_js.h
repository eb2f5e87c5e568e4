// The rows of the export table (module/module_js.cpp).
//
// Every export is one row type, declared in its feature's *_js.h beside the
// conversion it uses, and one line of the table that names its JavaScript
// name, its internal name and which entry point the row gives:
//
//   sync_export<Row>         Row::argc (a CallRow<N> gives it) and
//                            Row::call(env, std::span<napi_value, argc>, self)
//                            -> JsResult, run on the JavaScript thread;
//   start_async_export<Row>  (binding/async_js.h) Row::argc, Row::Input,
//                            Row::read, Row::run, Row::to_js and an optional
//                            Row::prepare: the Promise-returning twin.
//
// A row with both is a pair of twins: the synchronous call and the job run
// the same operation and settle through the same conversion.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "binding/boundary_js.h"

namespace vk::js {

// What every row has: its argument count (missing arguments are undefined).
template <size_t N>
struct CallRow {
  static constexpr size_t argc = N;
  using Args = std::span<napi_value, N>;
};

// The JavaScript function of a synchronous row.
template <class Row>
napi_value sync_export(napi_env env, napi_callback_info info) {
  constexpr size_t N = Row::argc;
  return run_sync<N>(env, info, [env](std::span<napi_value, N> args, napi_value self) -> JsResult {
    return Row::call(env, args, self);
  });
}

// The input of asynchronous rows that take the bytes of one Buffer argument.
struct BytesInput {
  std::vector<uint8_t> bytes;
};
std::expected<BytesInput, Error> copy_buffer_arg(napi_env env, napi_value v);
// Copies the view's bytes into owned memory and releases the view (also on
// failure: GenericFailure when the copy cannot be allocated).
std::expected<std::vector<uint8_t>, Error> copy_and_release(BufferView& view);

// The shape of most exports: one Buffer argument, a pure operation over its
// bytes, then the record's conversion. Op is
// `std::expected<R, E>(std::span<const uint8_t>)` with E std::string or
// Error; ToJs is `napi_value(Conv&, R&)` and may move parts out of the record.
// The synchronous call reads the bytes in place; the job works on a copy.
template <auto Op, auto ToJs>
struct BufferRow : CallRow<1> {
  static JsResult call(napi_env env, Args args, napi_value) {
    VK_TRY(BufferView view, buffer_from_js(env, args[0]));
    auto rec = Op(view.bytes());
    view.release();
    if (!rec) return std::unexpected(to_error(std::move(rec).error()));
    Conv c(env);
    return c.finish(ToJs(c, *rec));
  }

  using Input = BytesInput;
  static std::expected<Input, Error> read(napi_env env, Args args) {
    return copy_buffer_arg(env, args[0]);
  }
  static auto run(Input&& in) {
    auto r = Op(std::span<const uint8_t>(in.bytes));
    in.bytes = {};
    return to_error_result(std::move(r));
  }
  template <class R>
  static napi_value to_js(Conv& c, R& rec) {
    return ToJs(c, rec);
  }
};

}  // namespace vk::js

#include "binding/export_js.h"

#include <new>

namespace vk::js {

std::expected<std::vector<uint8_t>, Error> copy_and_release(BufferView& view) {
  std::vector<uint8_t> out;
  try {
    auto bytes = view.bytes();
    out.assign(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    // A Buffer too large to copy must fail the call, not end the process.
    view.release();
    return std::unexpected(generic_failure("Failed to copy Buffer argument: out of memory"));
  }
  view.release();
  return out;
}

std::expected<BytesInput, Error> copy_buffer_arg(napi_env env, napi_value v) {
  VK_TRY(BufferView view, buffer_from_js(env, v));
  VK_TRY(std::vector<uint8_t> bytes, copy_and_release(view));
  return BytesInput{std::move(bytes)};
}

}  // namespace vk::js

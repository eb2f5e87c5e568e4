#include "module/utility_js.h"

#include "core/digest.h"
#include "core/inflate.h"

namespace vk {
namespace {

std::expected<std::string, std::string> sha256_op(std::span<const uint8_t> bytes) { return sha256_hex_of(bytes); }

napi_value hex_to_js(js::Conv& c, std::string& hex) { return c.string(hex); }

// The output's size is known only once it is decoded, so it is decoded into
// memory of its own and handed over.
std::expected<HeapBytes, std::string> inflate_op(std::span<const uint8_t> bytes) {
  return inflate_to_heap(bytes, 0, InflatePath::Fastest, js::buffer_max_length());
}

napi_value heap_to_js(js::Conv& c, HeapBytes& bytes) { return c.buffer(std::move(bytes)); }

}  // namespace

js::JsResult Sha256Hex::call(napi_env env, std::span<napi_value, 1> args, napi_value self) {
  return js::BufferRow<&sha256_op, &hex_to_js>::call(env, args, self);
}

js::JsResult InflateZlib::call(napi_env env, std::span<napi_value, 1> args, napi_value self) {
  return js::BufferRow<&inflate_op, &heap_to_js>::call(env, args, self);
}

}  // namespace vk

#include "lib/digest.h"
#include "lib/exports.h"
#include "lib/inflate.h"
#include "lib/js.h"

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

namespace api {

napi_value sha256_hex(napi_env env, napi_callback_info info) {
  return js::buffer_export<&sha256_op, &hex_to_js>(env, info);
}

napi_value inflate_zlib(napi_env env, napi_callback_info info) {
  return js::buffer_export<&inflate_op, &heap_to_js>(env, info);
}

}  // namespace api
}  // namespace vk

#include "lib/digest.h"
#include "lib/exports.h"
#include "lib/js.h"

namespace vk {
namespace {

std::expected<std::string, std::string> sha256_op(std::span<const uint8_t> bytes) { return sha256_hex_of(bytes); }

napi_value hex_to_js(js::Conv& c, std::string& hex) { return c.string(hex); }

napi_value bytes_to_js(js::Conv& c, std::vector<uint8_t>& bytes) { return c.buffer(std::move(bytes)); }

std::expected<std::vector<uint8_t>, std::string> inflate_op(std::span<const uint8_t> bytes) {
  return inflate_bytes(bytes, js::buffer_max_length());
}

}  // namespace

namespace api {

napi_value sha256_hex(napi_env env, napi_callback_info info) {
  return js::buffer_export<&sha256_op, &hex_to_js>(env, info);
}

napi_value inflate_zlib(napi_env env, napi_callback_info info) {
  return js::buffer_export<&inflate_op, &bytes_to_js>(env, info);
}

}  // namespace api
}  // namespace vk

#include "parsers/texture/texture_js.h"

#include "lib/exports.h"

namespace vk::texture {

std::expected<DecodedTexture, std::string> decode_texture_for_js(std::span<const uint8_t> data) {
  return decode_texture_rgba(data, js::buffer_max_length());
}

napi_value decoded_texture_to_js(vk::js::Conv& c, DecodedTexture& tex) {
  return c.object({
      {"width", c.u32(tex.width)},
      {"height", c.u32(tex.height)},
      {"format", c.u32(tex.format)},
      {"rgba", c.buffer(std::move(tex.rgba))},
  });
}

napi_value texture_meta_to_js(vk::js::Conv& c, TextureMeta& meta) {
  return c.object({
      {"width", c.u32(meta.width)},
      {"height", c.u32(meta.height)},
      {"format", c.u32(meta.format)},
  });
}

}  // namespace vk::texture

namespace vk::api {

napi_value decode_texture(napi_env env, napi_callback_info info) {
  return js::buffer_export<&texture::decode_texture_for_js, &texture::decoded_texture_to_js>(env, info);
}

napi_value parse_texture_meta(napi_env env, napi_callback_info info) {
  return js::buffer_export<&texture::read_texture_meta, &texture::texture_meta_to_js>(env, info);
}

}  // namespace vk::api

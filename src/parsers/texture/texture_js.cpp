#include "parsers/texture/texture_js.h"

#include "lib/exports.h"
#include "lib/flat_js.h"

namespace vk::texture {

std::expected<DecodedTexture, std::string> decode_texture_for_js(std::span<const uint8_t> data) {
  return decode_texture_rgba(data, js::buffer_max_length());
}

napi_value decoded_texture_to_js(vk::js::Conv& c, DecodedTexture& tex) {
  napi_value rgba = c.buffer(std::move(tex.rgba));
  if (!c.ok()) return nullptr;
  js::Flat f(c.env());
  f.num(tex.width);
  f.num(tex.height);
  f.num(tex.format);
  f.value(rgba);
  return c.take(f.build(js::Builder::decoded_texture));
}

napi_value texture_meta_to_js(vk::js::Conv& c, TextureMeta& meta) {
  js::Flat f(c.env());
  f.num(meta.width);
  f.num(meta.height);
  f.num(meta.format);
  return c.take(f.build(js::Builder::texture_meta));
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

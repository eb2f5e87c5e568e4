#include "parsers/texture/texture_js.h"

#include "binding/flat_js.h"

namespace vk::texture {

std::expected<DecodedTexture, std::string> decode_texture_for_js(std::span<const uint8_t> data) {
  return decode_texture_rgba(data, js::buffer_max_length());
}

napi_value decoded_texture_around(vk::js::Conv& c, const TextureMeta& meta, napi_value rgba) {
  if (!c.ok()) return nullptr;
  js::Flat f(c.env());
  f.num(meta.width);
  f.num(meta.height);
  f.num(meta.format);
  f.value(rgba);
  return c.take(f.build(js::Builder::decoded_texture));
}

napi_value decoded_texture_to_js(vk::js::Conv& c, DecodedTexture& tex) {
  napi_value rgba = c.buffer(std::move(tex.rgba));
  return decoded_texture_around(c, TextureMeta{tex.width, tex.height, tex.format}, rgba);
}

napi_value texture_meta_to_js(vk::js::Conv& c, TextureMeta& meta) {
  js::Flat f(c.env());
  f.num(meta.width);
  f.num(meta.height);
  f.num(meta.format);
  return c.take(f.build(js::Builder::texture_meta));
}

// The image is decoded straight into the Buffer that is returned: memory
// Node hands out is usually already mapped, where fresh memory of this size
// costs more in page faults than the decoding itself.
js::JsResult DecodeTexture::call(napi_env env, std::span<napi_value, 1> args, napi_value) {
  VK_TRY(js::BufferView view, js::buffer_from_js(env, args[0]));
  auto layout = texture::texture_layout(view.bytes());
  if (!layout) {
    view.release();
    return std::unexpected(generic_failure(std::move(layout).error()));
  }
  napi_value rgba = nullptr;
  std::span<uint8_t> dst;
  if (layout->rgba_bytes <= js::buffer_max_length()) dst = js::new_buffer_memory(env, layout->rgba_bytes, &rgba);
  if (!rgba) {
    // No such Buffer: the ordinary path gives its own answer.
    auto rec = texture::decode_texture_for_js(view.bytes());
    view.release();
    if (!rec) return std::unexpected(generic_failure(std::move(rec).error()));
    js::Conv c(env);
    return c.finish(texture::decoded_texture_to_js(c, *rec));
  }
  texture::decode_texture_rgba_into(view.bytes(), *layout, dst);
  view.release();
  js::Conv c(env);
  return c.finish(texture::decoded_texture_around(c, layout->meta, rgba));
}

}  // namespace vk::texture

// Conversions of texture results to JavaScript, shared by the synchronous
// exports and the asynchronous twin of decodeTexture.
#pragma once

#include "binding/export_js.h"
#include "parsers/texture/texture.h"

namespace vk::texture {

// {width, height, format, rgba}; the Buffer takes over the record's pixels.
napi_value decoded_texture_to_js(vk::js::Conv& c, DecodedTexture& tex);
// The same object around an RGBA Buffer made elsewhere.
napi_value decoded_texture_around(vk::js::Conv& c, const TextureMeta& meta, napi_value rgba);

// decode_texture_rgba within the host's Buffer limit.
std::expected<DecodedTexture, std::string> decode_texture_for_js(std::span<const uint8_t> data);

// {width, height, format}.
napi_value texture_meta_to_js(vk::js::Conv& c, TextureMeta& meta);

// decodeTexture and decodeTextureAsync.
struct DecodeTexture : js::BufferRow<&decode_texture_for_js, &decoded_texture_to_js> {
  static js::JsResult call(napi_env env, std::span<napi_value, 1> args, napi_value self);
};

// parseTextureMeta.
using ParseTextureMeta = js::BufferRow<&read_texture_meta, &texture_meta_to_js>;

}  // namespace vk::texture

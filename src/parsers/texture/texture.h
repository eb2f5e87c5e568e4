// Textures: an 8-byte header (u16 width, u16 height, format byte, 3 unread
// bytes) followed by uncompressed pixels, decoded to RGBA.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"

namespace vk::texture {

// The format byte. Codes 3 and 4 are both one-byte grayscale.
enum class TexturePixelFormat : uint8_t {
  GBAR4444 = 0,
  ARGB1555 = 1,
  BGRA8888 = 2,
  Grayscale = 3,
  Grayscale4 = 4,
};

struct PixelFormatInfo {
  TexturePixelFormat format;
  std::string_view name;  // as the messages spell it
  uint32_t bytes_per_pixel;
};

// nullopt for codes above 4.
std::optional<PixelFormatInfo> pixel_format_info(uint32_t code);

struct TextureMeta {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;  // taken as stored, known or not
};

struct DecodedTexture {
  uint32_t width = 0;
  uint32_t height = 0;
  uint32_t format = 0;
  std::vector<uint8_t> rgba;  // width * height * 4 bytes: R, G, B, A per pixel
};

inline constexpr size_t kHeaderBytes = 8;

// The header alone; the format code is not checked.
std::expected<TextureMeta, std::string> read_texture_meta(std::span<const uint8_t> data);

// The whole texture as RGBA. Checks run in this order: header length,
// format code, pixel data length, then the image's size (refused past
// `max_bytes`, or when it cannot be allocated); bytes after the last pixel
// are ignored.
std::expected<DecodedTexture, std::string> decode_texture_rgba(std::span<const uint8_t> data,
                                                               uint64_t max_bytes = kNoByteLimit);

// The checks of decode_texture_rgba, with the same failures, and the size of
// the image it makes: for decoding into memory the caller provides.
struct TextureLayout {
  TextureMeta meta;
  uint64_t rgba_bytes = 0;  // width * height * 4
};
std::expected<TextureLayout, std::string> texture_layout(std::span<const uint8_t> data);

// decode_texture_rgba's pixels, written into `out` (exactly
// layout.rgba_bytes bytes) for a texture that texture_layout accepted.
void decode_texture_rgba_into(std::span<const uint8_t> data, const TextureLayout& layout, std::span<uint8_t> out);


}  // namespace vk::texture

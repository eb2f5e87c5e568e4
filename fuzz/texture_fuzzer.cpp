// libFuzzer target for texture metadata and pixel decoding. Build with
// -DVESKKIT_FUZZ=ON (clang); any crash or trap is a finding. Besides memory
// safety it checks the decoder against the one-at-a-time rule of each format.
#include <cstddef>
#include <cstdint>
#include <span>

#include "parsers/texture/texture.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// The RGBA bytes of pixel i by the format's rule.
void expected_pixel(uint32_t format, const uint8_t* px, uint8_t out[4]) {
  auto e = [](unsigned x) { return static_cast<uint8_t>((x << 3) | (x >> 2)); };
  switch (format) {
    case 0: {
      const unsigned v = px[0] | (px[1] << 8);
      out[0] = static_cast<uint8_t>(((v >> 8) & 15) * 17);
      out[1] = static_cast<uint8_t>(((v >> 4) & 15) * 17);
      out[2] = static_cast<uint8_t>((v & 15) * 17);
      out[3] = static_cast<uint8_t>((v >> 12) * 17);
      break;
    }
    case 1: {
      const unsigned v = px[0] | (px[1] << 8);
      out[0] = e((v >> 10) & 31);
      out[1] = e((v >> 5) & 31);
      out[2] = e(v & 31);
      out[3] = (v & 0x8000) ? 255 : 0;
      break;
    }
    case 2:
      out[0] = px[2];
      out[1] = px[1];
      out[2] = px[0];
      out[3] = px[3];
      break;
    default:
      out[0] = out[1] = out[2] = out[3] = px[0];
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);

  auto meta = vk::texture::read_texture_meta(input);
  auto tex = vk::texture::decode_texture_rgba(input);
  check(meta.has_value() == (size >= vk::texture::kHeaderBytes));
  if (!tex) return 0;

  check(meta.has_value());
  check(tex->width == meta->width && tex->height == meta->height && tex->format == meta->format);
  const auto info = vk::texture::pixel_format_info(tex->format);
  check(info.has_value());
  const size_t pixels = static_cast<size_t>(tex->width) * tex->height;
  check(tex->rgba.size() == pixels * 4);
  check(size - vk::texture::kHeaderBytes >= pixels * info->bytes_per_pixel);
  for (size_t i = 0; i < pixels; ++i) {
    uint8_t want[4];
    expected_pixel(tex->format, data + vk::texture::kHeaderBytes + i * info->bytes_per_pixel, want);
    for (int c = 0; c < 4; ++c) check(tex->rgba[4 * i + c] == want[c]);
  }
  return 0;
}

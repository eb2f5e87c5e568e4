#include "parsers/texture/texture.h"

#include <stdexcept>
#include <string>

#include "lib/bytes.h"
#include "lib/le.h"
#include "parsers/texture/texture_kernels.h"

namespace vk::texture {

namespace {

using Convert = void (*)(const uint8_t* src, size_t count, uint8_t* dst);

// The output is reserved once at its final size and grown one slice at a
// time just before the slice is written: the zero-fill that growing a vector
// implies then lands in cache and is overwritten there, instead of costing a
// second pass over the whole image.
constexpr size_t kSlicePixels = 16 * 1024;

// Runs `fn` over `units` units of `Unit` pixels each, starting at the pixel
// that `out` has reached, `bpp` source bytes a pixel.
template <size_t Unit>
void convert_sliced(Convert fn, const uint8_t* src, size_t bpp, size_t units, std::vector<uint8_t>& out) {
  static_assert(kSlicePixels % Unit == 0);
  constexpr size_t kSliceUnits = kSlicePixels / Unit;
  while (units > 0) {
    const size_t k = units < kSliceUnits ? units : kSliceUnits;
    const size_t first = out.size() / 4;
    out.resize(out.size() + k * Unit * 4);  // within the reserved capacity
    fn(src + first * bpp, k, out.data() + first * 4);
    units -= k;
  }
}

}  // namespace

std::optional<PixelFormatInfo> pixel_format_info(uint32_t code) {
  switch (code) {
    case 0: return PixelFormatInfo{TexturePixelFormat::GBAR4444, "GBAR4444", 2};
    case 1: return PixelFormatInfo{TexturePixelFormat::ARGB1555, "ARGB1555", 2};
    case 2: return PixelFormatInfo{TexturePixelFormat::BGRA8888, "BGRA8888", 4};
    case 3: return PixelFormatInfo{TexturePixelFormat::Grayscale, "Grayscale", 1};
    case 4: return PixelFormatInfo{TexturePixelFormat::Grayscale4, "Grayscale", 1};
    default: return std::nullopt;
  }
}

std::expected<TextureMeta, std::string> read_texture_meta(std::span<const uint8_t> data) {
  if (data.size() < kHeaderBytes) {
    return std::unexpected("texture data too short (" + std::to_string(data.size()) + " bytes)");
  }
  ByteCursor cur(data);
  TextureMeta meta;
  meta.width = cur.u16_unchecked();
  meta.height = cur.u16_unchecked();
  meta.format = cur.u8_unchecked();
  return meta;
}

std::expected<TextureLayout, std::string> texture_layout(std::span<const uint8_t> data) {
  auto meta = read_texture_meta(data);
  if (!meta) return std::unexpected(std::move(meta).error());
  const auto info = pixel_format_info(meta->format);
  if (!info) return std::unexpected("unknown texture format: " + std::to_string(meta->format));

  // Two 16-bit factors: the pixel count fits in 32 bits, and the byte counts
  // derived from it fit in 64.
  const uint64_t pixels = static_cast<uint64_t>(meta->width) * meta->height;
  const uint64_t pixel_bytes = pixels * info->bytes_per_pixel;
  if (data.size() - kHeaderBytes < pixel_bytes) {
    return std::unexpected(std::string(info->name) + ": pixel data truncated");
  }
  return TextureLayout{*meta, pixels * 4};
}

namespace {

struct Converters {
  Convert blocks = nullptr;      // 16 pixels a unit, when the format has them
  Convert one_by_one = nullptr;
  size_t bpp = 0;
};

Converters converters_of(uint32_t format) {
  const auto info = pixel_format_info(format);
  Converters c;
  c.bpp = info->bytes_per_pixel;
  switch (info->format) {
    case TexturePixelFormat::GBAR4444:
      c.blocks = kernels::gbar4444_blocks;
      c.one_by_one = kernels::gbar4444_pixels;
      break;
    case TexturePixelFormat::ARGB1555:
      c.blocks = kernels::argb1555_blocks;
      c.one_by_one = kernels::argb1555_pixels;
      break;
    case TexturePixelFormat::BGRA8888: c.one_by_one = kernels::bgra8888_pixels; break;
    case TexturePixelFormat::Grayscale:
    case TexturePixelFormat::Grayscale4: c.one_by_one = kernels::grayscale_pixels; break;
  }
  return c;
}

}  // namespace

std::expected<DecodedTexture, std::string> decode_texture_rgba(std::span<const uint8_t> data) {
  auto layout = texture_layout(data);
  if (!layout) return std::unexpected(std::move(layout).error());
  const TextureMeta& meta = layout->meta;
  const uint64_t out_bytes = layout->rgba_bytes;
  auto rgba = reserve_bytes(out_bytes);
  if (!rgba) {
    return std::unexpected("texture image of " + std::to_string(out_bytes) + " bytes cannot be allocated");
  }
  DecodedTexture out{meta.width, meta.height, meta.format, std::move(*rgba)};

  // The pixel data was checked to hold every pixel, so the count fits size_t.
  const auto n = static_cast<size_t>(out_bytes / 4);
  const uint8_t* src = data.data() + kHeaderBytes;
  const Converters c = converters_of(meta.format);
  if (c.blocks) convert_sliced<kernels::kBlockPixels>(c.blocks, src, c.bpp, kernels::vector_blocks(n), out.rgba);
  convert_sliced<1>(c.one_by_one, src, c.bpp, n - out.rgba.size() / 4, out.rgba);
  return out;
}

void decode_texture_rgba_into(std::span<const uint8_t> data, const TextureLayout& layout, std::span<uint8_t> out) {
  const auto n = static_cast<size_t>(layout.rgba_bytes / 4);
  const uint8_t* src = data.data() + kHeaderBytes;
  const Converters c = converters_of(layout.meta.format);
  size_t done = 0;
  if (c.blocks) {
    const size_t blocks = kernels::vector_blocks(n);
    c.blocks(src, blocks, out.data());
    done = blocks * kernels::kBlockPixels;
  }
  c.one_by_one(src + done * c.bpp, n - done, out.data() + done * 4);
}

}  // namespace vk::texture

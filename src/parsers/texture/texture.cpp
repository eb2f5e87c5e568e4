#include "parsers/texture/texture.h"

#include <iterator>
#include <stdexcept>
#include <string>

#include "core/bytes.h"
#include "core/le.h"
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

// Every pixel format, indexed by its code: what the messages and callers see,
// and the converters that decode it (`blocks` only where a vector form exists).
struct PixelFormat {
  PixelFormatInfo info;
  Convert blocks;
  Convert one_by_one;
};

constexpr PixelFormat kPixelFormats[] = {
    {{TexturePixelFormat::GBAR4444, "GBAR4444", 2}, kernels::gbar4444_blocks, kernels::gbar4444_pixels},
    {{TexturePixelFormat::ARGB1555, "ARGB1555", 2}, kernels::argb1555_blocks, kernels::argb1555_pixels},
    {{TexturePixelFormat::BGRA8888, "BGRA8888", 4}, nullptr, kernels::bgra8888_pixels},
    {{TexturePixelFormat::Grayscale, "Grayscale", 1}, nullptr, kernels::grayscale_pixels},
    {{TexturePixelFormat::Grayscale4, "Grayscale", 1}, nullptr, kernels::grayscale_pixels},
};

constexpr bool rows_follow_codes() {
  for (size_t code = 0; code < std::size(kPixelFormats); ++code) {
    if (static_cast<size_t>(kPixelFormats[code].info.format) != code) return false;
  }
  return true;
}
static_assert(rows_follow_codes());

const PixelFormat* pixel_format(uint32_t code) {
  return code < std::size(kPixelFormats) ? &kPixelFormats[code] : nullptr;
}

}  // namespace

std::optional<PixelFormatInfo> pixel_format_info(uint32_t code) {
  const PixelFormat* f = pixel_format(code);
  if (!f) return std::nullopt;
  return f->info;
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
  const PixelFormat* format = pixel_format(meta->format);
  if (!format) return std::unexpected("unknown texture format: " + std::to_string(meta->format));

  // Two 16-bit factors: the pixel count fits in 32 bits, and the byte counts
  // derived from it fit in 64.
  const uint64_t pixels = static_cast<uint64_t>(meta->width) * meta->height;
  const uint64_t pixel_bytes = pixels * format->info.bytes_per_pixel;
  if (data.size() - kHeaderBytes < pixel_bytes) {
    return std::unexpected(std::string(format->info.name) + ": pixel data truncated");
  }
  return TextureLayout{*meta, pixels * 4};
}

std::expected<DecodedTexture, std::string> decode_texture_rgba(std::span<const uint8_t> data, uint64_t max_bytes) {
  auto layout = texture_layout(data);
  if (!layout) return std::unexpected(std::move(layout).error());
  const TextureMeta& meta = layout->meta;
  const PixelFormat* format = pixel_format(meta.format);
  const uint64_t out_bytes = layout->rgba_bytes;
  auto rgba = out_bytes <= max_bytes ? reserve_bytes(out_bytes) : std::nullopt;
  if (!rgba) {
    return std::unexpected("texture image of " + std::to_string(out_bytes) + " bytes cannot be allocated");
  }
  DecodedTexture out{meta.width, meta.height, meta.format, std::move(*rgba)};

  // The pixel data was checked to hold every pixel, so the count fits size_t.
  const auto n = static_cast<size_t>(out_bytes / 4);
  const uint8_t* src = data.data() + kHeaderBytes;
  const size_t bpp = format->info.bytes_per_pixel;
  if (format->blocks) {
    convert_sliced<kernels::kBlockPixels>(format->blocks, src, bpp, kernels::vector_blocks(n), out.rgba);
  }
  convert_sliced<1>(format->one_by_one, src, bpp, n - out.rgba.size() / 4, out.rgba);
  return out;
}

void decode_texture_rgba_into(std::span<const uint8_t> data, const TextureLayout& layout, std::span<uint8_t> out) {
  const auto n = static_cast<size_t>(layout.rgba_bytes / 4);
  const uint8_t* src = data.data() + kHeaderBytes;
  const PixelFormat* format = pixel_format(layout.meta.format);
  const size_t bpp = format->info.bytes_per_pixel;
  size_t done = 0;
  if (format->blocks) {
    const size_t blocks = kernels::vector_blocks(n);
    format->blocks(src, blocks, out.data());
    done = blocks * kernels::kBlockPixels;
  }
  format->one_by_one(src + done * bpp, n - done, out.data() + done * 4);
}

}  // namespace vk::texture

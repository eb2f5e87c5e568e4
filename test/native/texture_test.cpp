/*
 * Checks the texture decoder from raw file bytes through to RGBA output and error text. The
 * helpers build an 8-byte header and append pixel bytes, and the result goes to the header reader,
 * the ordinary decode, or the layout call followed by the decode into caller memory. The 2-byte
 * formats are also compared with a reference written here from the bit layout, both through the
 * decoder and by calling the block kernels directly. Inputs are literals, exhaustive value lists
 * or noise from fixed seeds, so a failing case repeats on the next run.
 */
#include "parsers/texture/texture.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "parsers/texture/texture_kernels.h"

#include "byte_builder.h"

namespace {

using vk::texture::decode_texture_rgba;
using vk::texture::read_texture_meta;
using Bytes = std::vector<uint8_t>;

// Builds 8 bytes: width at offset 0 and height at 2, each low byte first, then the format at
// offset 4. Pixel data therefore starts at offset 8, which the byte totals in the case names below
// include.
Bytes header(uint16_t width, uint16_t height, uint8_t format) {
  // The three bytes after the format are never read: fill them with noise.
  return vk::test::ByteBuilder().u16(width).u16(height).u8(format).u8(0xAB).u8(0xCD).u8(0xEF).b;
}

Bytes texture(uint16_t width, uint16_t height, uint8_t format, const Bytes& pixels) {
  return vk::test::cat({header(width, height, format), pixels});
}

// The per-pixel rules of the two 2-byte formats, written out independently
// of the decoder so every path of it can be checked against them.
std::array<uint8_t, 4> ref_gbar4444(uint16_t v) {
  // A nibble times 17 repeats itself in both halves of the byte, so 0 stays 0 and 15 becomes 255.
  // The bytes 126, 165 form 0xA57E: red is 5 * 17 = 85, green 7 * 17 = 119, blue 14 * 17 = 238,
  // and alpha, from the top nibble, 10 * 17 = 170.
  return {static_cast<uint8_t>(((v >> 8) & 15) * 17), static_cast<uint8_t>(((v >> 4) & 15) * 17),
          static_cast<uint8_t>((v & 15) * 17), static_cast<uint8_t>((v >> 12) * 17)};
}

std::array<uint8_t, 4> ref_argb1555(uint16_t v) {
  // Widens 5 bits to 8 by copying the top bits into the gap, so 31 reaches 255 instead of 248. For
  // 16 this gives 128 | 4 = 132, and for 1 it gives 8 | 0 = 8.
  auto e = [](unsigned x) { return static_cast<uint8_t>((x << 3) | (x >> 2)); };
  return {e((v >> 10) & 31), e((v >> 5) & 31), e(v & 31), static_cast<uint8_t>((v & 0x8000) ? 255 : 0)};
}

Bytes reference_rgba(uint8_t format, const Bytes& pixels) {
  Bytes out;
  // The bound needs both bytes of a pixel to be present, so an odd last byte is dropped and empty
  // input gives empty output.
  for (size_t i = 0; 2 * i + 1 < pixels.size(); ++i) {
    const uint16_t v = static_cast<uint16_t>(pixels[2 * i] | (pixels[2 * i + 1] << 8));
    const auto px = format == 0 ? ref_gbar4444(v) : ref_argb1555(v);
    out.insert(out.end(), px.begin(), px.end());
  }
  return out;
}

// The generator's sequence is fixed by the C++ standard, so a seed gives the same bytes on any
// platform.
Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 gen(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(gen());
  return out;
}

// Every 16-bit value once, low byte first.
Bytes all_u16_values() {
  vk::test::ByteBuilder out;
  for (uint32_t v = 0; v < 65536; ++v) out.u16(static_cast<uint16_t>(v));
  return out.b;
}

TEST(TextureMeta, ReadsTheHeaderWithoutCheckingTheFormat) {
  // The two bytes of each size differ, so swapped byte order or swapped width and height would
  // show. Format 9 is one the decoder refuses, yet the header reader returns it as it stands.
  auto meta = read_texture_meta(header(0x0203, 0x0405, 9));
  ASSERT_TRUE(meta.has_value()) << meta.error();
  EXPECT_EQ(meta->width, 0x0203u);
  EXPECT_EQ(meta->height, 0x0405u);
  EXPECT_EQ(meta->format, 9u);

  // No pixel data is needed for the header alone.
  auto big = read_texture_meta(header(65535, 65535, 255));
  ASSERT_TRUE(big.has_value());
  EXPECT_EQ(big->width, 65535u);
  EXPECT_EQ(big->format, 255u);
}

TEST(TextureMeta, ShortHeaderFailsInBothOperations) {
  // Seven bytes is one short of a whole header. Both entry points must report the same text, so
  // the length check has to come before anything that depends on the format.
  for (size_t n : {0u, 1u, 7u}) {
    const Bytes data(n, 1);
    const std::string want = "texture data too short (" + std::to_string(n) + " bytes)";
    auto meta = read_texture_meta(data);
    ASSERT_FALSE(meta.has_value());
    EXPECT_EQ(meta.error(), want);
    auto tex = decode_texture_rgba(data);
    ASSERT_FALSE(tex.has_value());
    EXPECT_EQ(tex.error(), want);
  }
}

struct Failure {
  const char* name;
  Bytes data;
  const char* message;
};

TEST(TextureDecode, RefusesBadFormatsAndShortPixelData) {
  // The format is judged before the pixel length: format 9 comes with no pixels and format 255
  // with an empty image, yet both report the format. Truncated cases lack a single byte, such as
  // 15 where 2 * 2 * 4 = 16 are needed, apart from the last. There the need is 65535 * 65535 * 4 =
  // 17179344900 bytes, which does not fit in 32 bits.
  const Failure cases[] = {
      {"format 9", header(1, 1, 9), "unknown texture format: 9"},
      {"format 5", texture(1, 1, 5, {0, 0, 0, 0}), "unknown texture format: 5"},
      {"format 255", header(0, 0, 255), "unknown texture format: 255"},
      {"2x2 BGRA8888 with 23 bytes", texture(2, 2, 2, Bytes(15, 0)), "BGRA8888: pixel data truncated"},
      {"GBAR4444 one byte short", texture(3, 1, 0, Bytes(5, 0)), "GBAR4444: pixel data truncated"},
      {"ARGB1555 one byte short", texture(1, 3, 1, Bytes(5, 0)), "ARGB1555: pixel data truncated"},
      {"Grayscale code 3 short", texture(2, 2, 3, Bytes(3, 0)), "Grayscale: pixel data truncated"},
      {"Grayscale code 4 short", texture(2, 2, 4, Bytes(3, 0)), "Grayscale: pixel data truncated"},
      // The largest header with no pixels: refused before anything is allocated.
      {"65535x65535 BGRA8888, no pixels", header(65535, 65535, 2), "BGRA8888: pixel data truncated"},
  };
  for (const auto& c : cases) {
    auto r = decode_texture_rgba(c.data);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
  }
}

TEST(TextureDecode, RefusesAnImageBeyondTheByteLimit) {
  // 2x2 RGBA is 16 bytes: a limit of 15 refuses it, 16 lets it through.
  auto refused = decode_texture_rgba(texture(2, 2, 2, Bytes(16, 1)), 15);
  // The limit is inclusive and is compared with the size of the RGBA output, not with that of the
  // input.
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), "texture image of 16 bytes cannot be allocated");
  EXPECT_TRUE(decode_texture_rgba(texture(2, 2, 2, Bytes(16, 1)), 16));
}

struct Decode {
  const char* name;
  Bytes data;
  Bytes rgba;
};

TEST(TextureDecode, PixelRules) {
  // Expected bytes are literals, so these cases also hold the reference functions' rules to fixed
  // numbers. Grayscale copies its one byte into all four channels, alpha included. Surplus input
  // is ignored, and a zero width or height succeeds with no output whatever follows the header.
  const Decode cases[] = {
      {"GBAR4444 126, 165", texture(1, 1, 0, {126, 165}), {85, 119, 238, 170}},
      {"ARGB1555 only bit 15", texture(1, 1, 1, {0x00, 0x80}), {0, 0, 0, 255}},
      {"ARGB1555 bits 0..14", texture(1, 1, 1, {0xFF, 0x7F}), {255, 255, 255, 0}},
      {"ARGB1555 bits 0, 5, 10", texture(1, 1, 1, {0x21, 0x04}), {8, 8, 8, 0}},
      {"ARGB1555 16 widens to 132", texture(1, 1, 1, {0x10, 0x00}), {0, 0, 132, 0}},
      {"BGRA8888 1, 2, 3, 4", texture(1, 1, 2, {1, 2, 3, 4}), {3, 2, 1, 4}},
      {"Grayscale code 3", texture(1, 1, 3, {77}), {77, 77, 77, 77}},
      {"Grayscale code 4", texture(1, 1, 4, {77}), {77, 77, 77, 77}},
      {"2x2 BGRA8888 with 24 bytes",
       texture(2, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}),
       {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
      {"2x2 BGRA8888 with 30 bytes ignores the last 6",
       texture(2, 2, 2, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 99, 99, 99, 99, 99, 99}),
       {3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16}},
      {"width 0 with junk after the header", texture(0, 5, 1, {1, 2, 3}), {}},
      {"height 0, nothing after the header", header(7, 0, 2), {}},
      {"0x0 Grayscale", header(0, 0, 4), {}},
  };
  for (const auto& c : cases) {
    auto r = decode_texture_rgba(c.data);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(r->rgba, c.rgba) << c.name;
    // The expected size is taken from the input's own header bytes, low byte first, so the cases
    // need no separate size columns.
    EXPECT_EQ(r->width, static_cast<uint32_t>(c.data[0] | (c.data[1] << 8))) << c.name;
    EXPECT_EQ(r->height, static_cast<uint32_t>(c.data[2] | (c.data[3] << 8))) << c.name;
    EXPECT_EQ(r->format, c.data[4]) << c.name;
  }
}

TEST(TextureDecode, TwoBytePixelsMatchTheReferenceAtEveryLength) {
  // Around the 16-pixel block: one-at-a-time only (15, 16), one block and a
  // tail (17, 32), two blocks and a one-pixel tail (33), and longer runs.
  for (uint8_t format : {uint8_t{0}, uint8_t{1}}) {
    for (uint16_t pixels : {1, 2, 15, 16, 17, 31, 32, 33, 48, 49, 1000, 4099}) {
      // Three surplus noise bytes follow the pixels. A decoder that sized its work by the input
      // instead of the header would produce extra output, while the reference below gets exactly 2
      // * pixels bytes.
      const Bytes px = random_bytes(2u * pixels + 3, 1000u * format + pixels);
      auto r = decode_texture_rgba(texture(pixels, 1, format, px));
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->rgba, reference_rgba(format, Bytes(px.begin(), px.begin() + 2 * pixels)))
          << "format " << int(format) << ", " << pixels << " pixels";
    }
  }
}

TEST(TextureDecode, EveryTwoByteValueMatchesTheReference) {
  const Bytes px = all_u16_values();
  for (uint8_t format : {uint8_t{0}, uint8_t{1}}) {
    // 256 * 256 is 65536, one pixel for each 16-bit value in ascending order. Pixel n therefore
    // holds value n, which lets the failure message give i / 4 as the value.
    auto r = decode_texture_rgba(texture(256, 256, format, px));
    ASSERT_TRUE(r.has_value()) << r.error();
    const Bytes want = reference_rgba(format, px);
    // Must stop the test on a mismatch, because the loop below slices both buffers using the size
    // of one of them.
    ASSERT_EQ(r->rgba.size(), want.size());
    for (size_t i = 0; i < want.size(); i += 4) {
      ASSERT_EQ(Bytes(r->rgba.begin() + i, r->rgba.begin() + i + 4), Bytes(want.begin() + i, want.begin() + i + 4))
          << "format " << int(format) << ", value " << i / 4;
    }
  }
}

TEST(TextureKernels, VectorAndPortableBlocksAgreeWithTheReference) {
  namespace k = vk::texture::kernels;
  const Bytes px = all_u16_values();
  // A block is 16 pixels, 32 bytes in and 64 bytes out. The 131072 input bytes make exactly 4096
  // blocks, so the kernels, which take only a block count, have no tail to leave behind.
  const size_t blocks = px.size() / 32;
  using BlockFn = void (*)(const uint8_t*, size_t, uint8_t*);
  struct Kernel {
    const char* name;
    uint8_t format;
    BlockFn fn;
  };
  const Kernel kernels[] = {
      {"GBAR4444 portable", 0, k::gbar4444_blocks_portable},
      {"GBAR4444 vector", 0, k::gbar4444_blocks_sse2},
      {"ARGB1555 portable", 1, k::argb1555_blocks_portable},
      {"ARGB1555 vector", 1, k::argb1555_blocks_sse2},
  };
  for (const auto& kern : kernels) {
    // Bytes a kernel fails to write keep 0x5A. In GBAR4444 that can't pass for a result, as 90 is
    // not a multiple of 17.
    Bytes out(blocks * 64, 0x5A);
    kern.fn(px.data(), blocks, out.data());
    EXPECT_EQ(out, reference_rgba(kern.format, px)) << kern.name;
  }
#if defined(__x86_64__)
  // SSE2 belongs to the x86-64 baseline, so the vector blocks must be reported as present there.
  EXPECT_TRUE(k::has_sse2_blocks());
#endif
}

TEST(TextureDecode, OtherFormatsAtLength) {
  // Enough for 37 BGRA pixels of 4 bytes. The grayscale decode gets the same buffer, reads one
  // byte per pixel and must ignore the remaining 111.
  const Bytes px = random_bytes(4 * 37, 7);
  auto bgra = decode_texture_rgba(texture(37, 1, 2, px));
  ASSERT_TRUE(bgra.has_value());
  auto gray = decode_texture_rgba(texture(1, 37, 3, px));
  ASSERT_TRUE(gray.has_value());
  for (size_t i = 0; i < 37; ++i) {
    const Bytes want_bgra{px[4 * i + 2], px[4 * i + 1], px[4 * i], px[4 * i + 3]};
    EXPECT_EQ(Bytes(bgra->rgba.begin() + 4 * i, bgra->rgba.begin() + 4 * i + 4), want_bgra) << i;
    const Bytes want_gray(4, px[i]);
    EXPECT_EQ(Bytes(gray->rgba.begin() + 4 * i, gray->rgba.begin() + 4 * i + 4), want_gray) << i;
  }
}


}  // namespace

namespace {

// Into memory given by the caller, every format gives the bytes of the
// ordinary decode, and the checks before it fail with the same messages.
TEST(TextureDecodeInto, MatchesTheOrdinaryDecode) {
  for (uint8_t format : {uint8_t{0}, uint8_t{1}, uint8_t{2}, uint8_t{3}, uint8_t{4}}) {
    // Input bytes per pixel: 4 for format 2, 1 for formats 3 and 4, and 2 for formats 0 and 1.
    const size_t bpp = format == 2 ? 4 : format >= 3 ? 1 : 2;
    for (auto [w, h] : {std::pair<uint16_t, uint16_t>{0, 3}, {1, 1}, {17, 1}, {33, 3}, {64, 64}}) {
      const Bytes data = texture(w, h, format, random_bytes(bpp * w * h + 2, format * 100u + w));
      auto layout = vk::texture::texture_layout(data);
      ASSERT_TRUE(layout) << layout.error();
      EXPECT_EQ(layout->rgba_bytes, 4u * w * h);
      // The output is sized from the layout, and that layout must come from the same data as the
      // decode that uses it. The 0xEE fill makes skipped bytes stand out in the comparison.
      Bytes out(layout->rgba_bytes, 0xEE);
      vk::texture::decode_texture_rgba_into(data, *layout, out);
      EXPECT_EQ(out, decode_texture_rgba(data)->rgba) << "format " << int(format) << " " << w << "x" << h;
    }
  }
  // One input for each kind of refusal: an unknown format, pixels one byte short, and a header
  // that is itself too short.
  for (const Bytes& bad : {header(1, 1, 9), texture(2, 2, 2, Bytes(15, 0)), Bytes{1, 2, 3}}) {
    EXPECT_EQ(vk::texture::texture_layout(bad).error(), decode_texture_rgba(bad).error());
  }
}

}  // namespace

#include "parsers/texture/texture_kernels.h"

#include <bit>
#include <cstring>

#include "core/le.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#define VK_TEXTURE_SSE2 1
#endif

namespace vk::texture::kernels {

namespace {

constexpr size_t kBlock = kBlockPixels;

// The per-pixel rules; the vector paths must reproduce them bit for bit.

// Byte 0 holds green (high nibble) and blue, byte 1 alpha (high nibble) and
// red. A nibble n widens to n * 17, which is n repeated in both halves.
inline void gbar4444_pixel(uint16_t v, uint8_t* d) {
  d[0] = static_cast<uint8_t>(((v >> 8) & 15) * 17);
  d[1] = static_cast<uint8_t>(((v >> 4) & 15) * 17);
  d[2] = static_cast<uint8_t>((v & 15) * 17);
  d[3] = static_cast<uint8_t>((v >> 12) * 17);
}

// Five bits widen to eight by repeating their top bits below them.
inline uint8_t widen5(uint32_t x) { return static_cast<uint8_t>((x << 3) | (x >> 2)); }

inline void argb1555_pixel(uint16_t v, uint8_t* d) {
  d[0] = widen5((v >> 10) & 31);
  d[1] = widen5((v >> 5) & 31);
  d[2] = widen5(v & 31);
  d[3] = (v & 0x8000) ? 255 : 0;
}

// Writes one RGBA pixel held as a word with red in the low byte.
inline void store_rgba_word(uint32_t w, uint8_t* d) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(d, &w, 4);
  } else {
    d[0] = static_cast<uint8_t>(w);
    d[1] = static_cast<uint8_t>(w >> 8);
    d[2] = static_cast<uint8_t>(w >> 16);
    d[3] = static_cast<uint8_t>(w >> 24);
  }
}

#ifdef VK_TEXTURE_SSE2

// Eight 16-bit pixels in one register become two registers of four RGBA
// pixels each: `rg` holds red in the low byte and green in the high byte of
// each lane, `ba` blue and alpha; interleaving their lanes yields R, G, B, A.
inline void store_rgba8(__m128i rg, __m128i ba, uint8_t* dst) {
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst), _mm_unpacklo_epi16(rg, ba));
  _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + 16), _mm_unpackhi_epi16(rg, ba));
}

inline void gbar4444_8_sse2(__m128i v, uint8_t* dst) {
  const __m128i nib = _mm_set1_epi16(0x0F0F);
  const __m128i lo_byte = _mm_set1_epi16(0x00FF);
  const __m128i hi_byte = _mm_set1_epi16(static_cast<short>(0xFF00));
  // Low nibbles: blue (low byte) and red (high byte); high nibbles: green
  // and alpha. OR-ing a nibble with itself shifted up by 4 gives n * 17;
  // the shift stays inside the byte because its high half is clear.
  __m128i low = _mm_and_si128(v, nib);
  low = _mm_or_si128(low, _mm_slli_epi16(low, 4));
  __m128i high = _mm_and_si128(_mm_srli_epi16(v, 4), nib);
  high = _mm_or_si128(high, _mm_slli_epi16(high, 4));
  const __m128i rg = _mm_or_si128(_mm_srli_epi16(low, 8), _mm_slli_epi16(high, 8));
  const __m128i ba = _mm_or_si128(_mm_and_si128(low, lo_byte), _mm_and_si128(high, hi_byte));
  store_rgba8(rg, ba, dst);
}

inline __m128i widen5_sse2(__m128i x) { return _mm_or_si128(_mm_slli_epi16(x, 3), _mm_srli_epi16(x, 2)); }

inline void argb1555_8_sse2(__m128i v, uint8_t* dst) {
  const __m128i five = _mm_set1_epi16(31);
  const __m128i hi_byte = _mm_set1_epi16(static_cast<short>(0xFF00));
  const __m128i r = widen5_sse2(_mm_and_si128(_mm_srli_epi16(v, 10), five));
  const __m128i g = widen5_sse2(_mm_and_si128(_mm_srli_epi16(v, 5), five));
  const __m128i b = widen5_sse2(_mm_and_si128(v, five));
  // Bit 15 spread over the lane, kept in the high byte: alpha 255 or 0.
  const __m128i a = _mm_and_si128(_mm_srai_epi16(v, 15), hi_byte);
  store_rgba8(_mm_or_si128(r, _mm_slli_epi16(g, 8)), _mm_or_si128(b, a), dst);
}

#endif

}  // namespace

bool has_sse2_blocks() {
#ifdef VK_TEXTURE_SSE2
  return true;
#else
  return false;
#endif
}

// The portable form keeps the per-pixel rule; compilers vectorise its
// fixed 16-pixel loop where the target allows.
void gbar4444_blocks_portable(const uint8_t* src, size_t blocks, uint8_t* dst) {
  for (size_t b = 0; b < blocks; ++b, src += 2 * kBlock, dst += 4 * kBlock) {
    for (size_t i = 0; i < kBlock; ++i) gbar4444_pixel(load_u16le(src + 2 * i), dst + 4 * i);
  }
}

void argb1555_blocks_portable(const uint8_t* src, size_t blocks, uint8_t* dst) {
  for (size_t b = 0; b < blocks; ++b, src += 2 * kBlock, dst += 4 * kBlock) {
    for (size_t i = 0; i < kBlock; ++i) argb1555_pixel(load_u16le(src + 2 * i), dst + 4 * i);
  }
}

#ifdef VK_TEXTURE_SSE2
// The vector forms read pixels as little-endian 16-bit lanes, which is how
// x86 lays out memory.
void gbar4444_blocks_sse2(const uint8_t* src, size_t blocks, uint8_t* dst) {
  for (size_t b = 0; b < blocks; ++b, src += 32, dst += 64) {
    gbar4444_8_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), dst);
    gbar4444_8_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), dst + 32);
  }
}

void argb1555_blocks_sse2(const uint8_t* src, size_t blocks, uint8_t* dst) {
  for (size_t b = 0; b < blocks; ++b, src += 32, dst += 64) {
    argb1555_8_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src)), dst);
    argb1555_8_sse2(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src + 16)), dst + 32);
  }
}
#else
void gbar4444_blocks_sse2(const uint8_t* src, size_t blocks, uint8_t* dst) {
  gbar4444_blocks_portable(src, blocks, dst);
}
void argb1555_blocks_sse2(const uint8_t* src, size_t blocks, uint8_t* dst) {
  argb1555_blocks_portable(src, blocks, dst);
}
#endif

void gbar4444_blocks(const uint8_t* src, size_t blocks, uint8_t* dst) { gbar4444_blocks_sse2(src, blocks, dst); }
void argb1555_blocks(const uint8_t* src, size_t blocks, uint8_t* dst) { argb1555_blocks_sse2(src, blocks, dst); }

void gbar4444_pixels(const uint8_t* src, size_t pixels, uint8_t* dst) {
  for (size_t i = 0; i < pixels; ++i) gbar4444_pixel(load_u16le(src + 2 * i), dst + 4 * i);
}

void argb1555_pixels(const uint8_t* src, size_t pixels, uint8_t* dst) {
  for (size_t i = 0; i < pixels; ++i) argb1555_pixel(load_u16le(src + 2 * i), dst + 4 * i);
}

void bgra8888_pixels(const uint8_t* src, size_t pixels, uint8_t* dst) {
  // Blue and red trade places; green and alpha stay.
  for (size_t i = 0; i < pixels; ++i) {
    const uint32_t w = load_u32le(src + 4 * i);
    store_rgba_word((w & 0xFF00FF00u) | ((w >> 16) & 0xFFu) | ((w & 0xFFu) << 16), dst + 4 * i);
  }
}

void grayscale_pixels(const uint8_t* src, size_t pixels, uint8_t* dst) {
  for (size_t i = 0; i < pixels; ++i) store_rgba_word(src[i] * 0x01010101u, dst + 4 * i);
}

}  // namespace vk::texture::kernels

// Pixel converters behind decode_texture_rgba. Each reads `src` records of
// its format and writes 4 bytes (R, G, B, A) a pixel to `dst`.
//
// The 2-byte formats run 16 pixels a block with 128-bit vectors (SSE2 on
// x86-64, a portable form elsewhere) over the first vector_blocks(P) * 16
// pixels of an image of P pixels, and one pixel at a time over the last
// 1..16 (all of them when P <= 16). Every path gives exactly the bytes of the
// one-at-a-time rule.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vk::texture::kernels {

inline constexpr size_t kBlockPixels = 16;

// 0 for images of 16 pixels or fewer; otherwise leaves a tail of 1..16.
inline size_t vector_blocks(size_t pixels) { return pixels > kBlockPixels ? (pixels - 1) / kBlockPixels : 0; }

// One pixel at a time.
void gbar4444_pixels(const uint8_t* src, size_t pixels, uint8_t* dst);
void argb1555_pixels(const uint8_t* src, size_t pixels, uint8_t* dst);
void bgra8888_pixels(const uint8_t* src, size_t pixels, uint8_t* dst);
void grayscale_pixels(const uint8_t* src, size_t pixels, uint8_t* dst);

// `blocks` blocks of 16 pixels (32 bytes in, 64 out each) in the best form
// this build has.
void gbar4444_blocks(const uint8_t* src, size_t blocks, uint8_t* dst);
void argb1555_blocks(const uint8_t* src, size_t blocks, uint8_t* dst);

// Both block forms on their own, so each can be checked on any machine.
// has_sse2_blocks() says whether the vector form is compiled in; without
// it the *_sse2 names run the portable form.
bool has_sse2_blocks();
void gbar4444_blocks_sse2(const uint8_t* src, size_t blocks, uint8_t* dst);
void gbar4444_blocks_portable(const uint8_t* src, size_t blocks, uint8_t* dst);
void argb1555_blocks_sse2(const uint8_t* src, size_t blocks, uint8_t* dst);
void argb1555_blocks_portable(const uint8_t* src, size_t blocks, uint8_t* dst);

}  // namespace vk::texture::kernels

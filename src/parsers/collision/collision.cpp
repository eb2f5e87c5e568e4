#include "parsers/collision/collision.h"

#include <array>
#include <bit>
#include <cstring>
#include <limits>
#include <stdexcept>
#include <string>

#include "core/bytes.h"
#include "core/le.h"
#include "core/try.h"

namespace vk::collision {

namespace {

constexpr size_t kHeaderBytes = 4;

// The 256-entry lookup of packed RGBA words (red in the lowest byte, so a
// little-endian store writes R, G, B, A), built once at compile time from the
// palette tables.
constexpr std::array<std::array<uint8_t, 4>, 256> make_lookup() {
  std::array<std::array<uint8_t, 4>, 256> lut{};
  for (size_t v = 0; v < 256; ++v) {
    if (v < COLLISION_PALETTE.red.size()) {
      lut[v] = {COLLISION_PALETTE.red[v], COLLISION_PALETTE.green[v], COLLISION_PALETTE.blue[v], 255};
    } else {
      lut[v] = {kFallbackColour[0], kFallbackColour[1], kFallbackColour[2], 255};
    }
  }
  return lut;
}

constexpr auto kLookup = make_lookup();

}  // namespace

std::expected<CollisionGridView, std::string> view_collision_grid(std::span<const uint8_t> data) {
  if (data.size() < kHeaderBytes) {
    return std::unexpected("collision grid data too short (" + std::to_string(data.size()) + " bytes)");
  }
  ByteCursor cur(data);
  CollisionGridView out;
  out.width = cur.u16_unchecked();
  out.height = cur.u16_unchecked();
  // Two 16-bit factors: the product fits in 32 bits.
  const uint32_t cells = static_cast<uint32_t>(out.width) * out.height;
  if (!cur.take(cells, out.cells)) {
    return std::unexpected("collision grid truncated: expected " +
                           std::to_string(static_cast<uint64_t>(cells) + kHeaderBytes) + ", got " +
                           std::to_string(data.size()));
  }
  return out;
}

std::expected<CollisionGrid, std::string> read_collision_grid(std::span<const uint8_t> data) {
  VK_TRY(CollisionGridView view, view_collision_grid(data));
  CollisionGrid out;
  out.width = view.width;
  out.height = view.height;
  // The cells are already in memory, so this copy is bounded by the input.
  out.grid.assign(view.cells.begin(), view.cells.end());
  return out;
}

std::expected<uint64_t, std::string> collision_rgba_bytes(uint32_t width, uint32_t height,
                                                          std::span<const uint8_t> grid) {
  const uint64_t pixels = static_cast<uint64_t>(width) * height;
  if (pixels > std::numeric_limits<uint32_t>::max()) {
    return std::unexpected("collision grid image " + std::to_string(width) + "x" + std::to_string(height) +
                           " has more than 4294967295 pixels");
  }
  if (grid.size() > pixels) {
    return std::unexpected("collision grid has " + std::to_string(grid.size()) + " cells, more than its " +
                           std::to_string(width) + "x" + std::to_string(height) + " image holds");
  }
  return pixels * 4;  // at most ~2^34: no overflow in 64 bits
}

void collision_grid_to_rgba_into(std::span<const uint8_t> grid, std::span<uint8_t> out) {
  // One 32-bit store a cell, from the palette as words in memory order.
  static const auto kWords = [] {
    std::array<uint32_t, 256> w{};
    for (size_t i = 0; i < 256; ++i) std::memcpy(&w[i], kLookup[i].data(), 4);
    return w;
  }();
  uint8_t* dst = out.data();
  const uint8_t* cells = grid.data();
  const size_t n = grid.size();
  size_t i = 0;
  // Eight cells a step: one load of their codes (first cell in the low
  // byte), one 32-byte store.
  if constexpr (std::endian::native == std::endian::little) {
    for (; n - i >= 8; i += 8) {
      uint64_t codes;
      std::memcpy(&codes, cells + i, 8);
      uint32_t words[8];
      for (unsigned k = 0; k < 8; ++k) words[k] = kWords[(codes >> (8 * k)) & 0xff];
      std::memcpy(dst + 4 * i, words, sizeof words);
    }
  }
  for (; i < n; ++i) std::memcpy(dst + 4 * i, &kWords[cells[i]], 4);
  dst += 4 * n;
  // An empty image may have no memory at all, and memset takes no null.
  if (out.size() > grid.size() * 4) std::memset(dst, 0, out.size() - grid.size() * 4);
}

std::expected<std::vector<uint8_t>, std::string> collision_grid_to_rgba(uint32_t width, uint32_t height,
                                                                        std::span<const uint8_t> grid,
                                                                        uint64_t max_bytes) {
  auto size = collision_rgba_bytes(width, height, grid);
  if (!size) return std::unexpected(std::move(size).error());
  const uint64_t out_bytes = *size;
  // Zeroed: the pixels that a short grid leaves out stay transparent black.
  auto out = out_bytes <= max_bytes ? reserve_bytes(out_bytes) : std::nullopt;
  if (!out) {
    return std::unexpected("collision grid image of " + std::to_string(out_bytes) +
                           " bytes cannot be allocated");
  }
  out->resize(static_cast<size_t>(out_bytes));  // within the reserved room: cannot throw
  uint8_t* dst = out->data();
  for (uint8_t v : grid) {
    const auto& rgba = kLookup[v];
    dst[0] = rgba[0];
    dst[1] = rgba[1];
    dst[2] = rgba[2];
    dst[3] = rgba[3];
    dst += 4;
  }
  return std::move(*out);
}

}  // namespace vk::collision

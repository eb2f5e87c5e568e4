// Collision grids: a width x height grid of one-byte cell codes behind a
// 4-byte header, and their rendering to an RGBA image with a fixed palette.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace vk::collision {

struct CollisionGrid {
  uint16_t width = 0;
  uint16_t height = 0;
  std::vector<uint8_t> grid;  // exactly width * height cells, row by row
};

// The colour of each cell code 0..19, as three parallel tables. Codes 20..255
// take kFallbackColour; every rendered cell is opaque.
struct Palette {
  std::array<uint8_t, 20> red;
  std::array<uint8_t, 20> green;
  std::array<uint8_t, 20> blue;
};

inline constexpr Palette COLLISION_PALETTE{
    //  0    1    2    3    4    5    6    7    8    9   10   11   12   13   14   15   16   17   18   19
    {255, 100, 100, 0, 150, 150, 150, 150, 150, 100, 0, 150, 150, 150, 150, 150, 150, 0, 200, 250},
    {255, 100, 150, 0, 0, 0, 0, 0, 0, 100, 50, 100, 0, 150, 0, 0, 100, 200, 50, 230},
    {255, 100, 100, 0, 255, 255, 255, 255, 255, 150, 200, 100, 255, 100, 255, 255, 150, 50, 0, 10},
};

inline constexpr std::array<uint8_t, 3> kFallbackColour{150, 0, 255};

// A payload's width and height, and its cells where they lie in the payload.
struct CollisionGridView {
  uint16_t width = 0;
  uint16_t height = 0;
  std::span<const uint8_t> cells;
};

// Checks a payload (u16 width, u16 height, then width * height cells) and
// finds its cells without copying them. Bytes after the cells are ignored.
std::expected<CollisionGridView, std::string> view_collision_grid(std::span<const uint8_t> data);

// The same checks, with the cells copied into the record.
std::expected<CollisionGrid, std::string> read_collision_grid(std::span<const uint8_t> data);

// Renders `grid` as width * height RGBA pixels. Cell i colours pixel i;
// pixels past the end of a short grid stay transparent black. Refuses a
// grid with more cells than pixels, a pixel count beyond 32 bits and an
// image that cannot be allocated or has more than `max_bytes` bytes.
std::expected<std::vector<uint8_t>, std::string> collision_grid_to_rgba(uint32_t width, uint32_t height,
                                                                        std::span<const uint8_t> grid,
                                                                        uint64_t max_bytes = kNoByteLimit);

// The checks of collision_grid_to_rgba before it allocates, with the same
// failures, and the size of its image (width * height * 4).
std::expected<uint64_t, std::string> collision_rgba_bytes(uint32_t width, uint32_t height,
                                                          std::span<const uint8_t> grid);

// collision_grid_to_rgba's image, written into `out` (of the size
// collision_rgba_bytes gave): the cells' colours, then transparent black.
void collision_grid_to_rgba_into(std::span<const uint8_t> grid, std::span<uint8_t> out);


}  // namespace vk::collision

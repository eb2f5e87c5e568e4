// libFuzzer target for the collision grid reader and its RGBA rendering.
// Build with -DVESKKIT_FUZZ=ON (clang); any crash or trap is a finding.
#include <cstddef>
#include <cstdint>
#include <span>

#include "parsers/collision/collision.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> input(data, size);

  auto grid = vk::collision::read_collision_grid(input);
  if (grid) {
    const size_t cells = static_cast<size_t>(grid->width) * grid->height;
    check(grid->grid.size() == cells);
    check(size >= cells + 4);
    auto rgba = vk::collision::collision_grid_to_rgba(grid->width, grid->height, grid->grid);
    check(rgba.has_value() && rgba->size() == cells * 4);
  } else {
    check(size < 4 || size < 4 + static_cast<size_t>(data[0] | (data[1] << 8)) * (data[2] | (data[3] << 8)));
  }

  // Rendering on its own: small dimensions from the first two bytes (so a run
  // never asks for gigabytes) over whatever grid bytes follow.
  if (size >= 2) {
    const uint32_t width = data[0];
    const uint32_t height = data[1];
    const auto cells = input.subspan(2);
    auto rgba = vk::collision::collision_grid_to_rgba(width, height, cells);
    if (cells.size() > static_cast<size_t>(width) * height) {
      check(!rgba.has_value());
    } else {
      check(rgba.has_value() && rgba->size() == static_cast<size_t>(width) * height * 4);
      for (size_t i = 0; i < rgba->size(); ++i) {
        // Rendered cells are opaque; pixels past the grid stay all zero.
        if (i / 4 < cells.size()) {
          if (i % 4 == 3) check((*rgba)[i] == 255);
        } else {
          check((*rgba)[i] == 0);
        }
      }
    }
  }
  return 0;
}

/*
 * Checks the collision grid reader, its in-place view and the RGBA renderer on payloads built in
 * memory. A payload is a little-endian u16 width and u16 height, then one byte per cell; bytes
 * past width times height are ignored. Refusals are compared by their whole message, so rewording
 * an error in the parser breaks these tests. The palette is written out here a second time rather
 * than taken from the renderer, so a colour change has to be made in both places.
 */
#include "parsers/collision/collision.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_builder.h"

namespace {

using vk::collision::collision_grid_to_rgba;
using vk::collision::read_collision_grid;
using Bytes = std::vector<uint8_t>;

// Distinct recognisable cell bytes 0x40, 0x41, ...
Bytes cells(size_t n) {
  Bytes out;
  // The cast wraps: index 192 gives 0x00 and index 256 gives 0x40 again, so values are distinct
  // only within 256 cells.
  for (size_t i = 0; i < n; ++i) out.push_back(static_cast<uint8_t>(0x40 + i));
  return out;
}

// The body length is independent of the header, so a payload can be cut short or given a tail:
// payload(2, 3, 5) is 9 bytes where the header calls for 4 + 6 = 10.
Bytes payload(uint16_t width, uint16_t height, size_t body_bytes) {
  return vk::test::ByteBuilder().u16(width).u16(height).raw(cells(body_bytes)).b;
}

struct ReadFailure {
  const char* name;
  Bytes data;
  const char* message;
};

TEST(CollisionGridRead, RefusesShortPayloads) {
  // The expected size is 4 + width * height. For 65535x65535 that is 4294836229, which still fits
  // 32 unsigned bits but not a signed int, the type two uint16_t operands are promoted to.
  const ReadFailure cases[] = {
      {"empty", {}, "collision grid data too short (0 bytes)"},
      {"three bytes", {2, 0, 3}, "collision grid data too short (3 bytes)"},
      {"2x3 with 9 bytes", payload(2, 3, 5), "collision grid truncated: expected 10, got 9"},
      {"2x3 header only", payload(2, 3, 0), "collision grid truncated: expected 10, got 4"},
      // The largest header against a tiny payload: refused before any copy.
      {"65535x65535", payload(65535, 65535, 3), "collision grid truncated: expected 4294836229, got 7"},
  };
  for (const auto& c : cases) {
    auto r = read_collision_grid(c.data);
    // Must be an ASSERT, because error() may only be read from a failed result.
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
  }
}

struct ReadSuccess {
  const char* name;
  Bytes data;
  uint16_t width;
  uint16_t height;
  Bytes grid;
};

TEST(CollisionGridRead, TakesExactlyTheCells) {
  // In the last row width 0x0102 is 258 and the body has 259 bytes. Read in the wrong byte order
  // the width would be 513 and the payload would be refused as truncated.
  const ReadSuccess cases[] = {
      {"2x3 with 10 bytes", payload(2, 3, 6), 2, 3, cells(6)},
      {"2x3 with 12 bytes ignores the tail", payload(2, 3, 8), 2, 3, cells(6)},
      {"width 0", payload(0, 7, 0), 0, 7, {}},
      {"height 0 with trailing bytes", payload(9, 0, 3), 9, 0, {}},
      {"16-bit fields are little-endian", payload(0x0102, 1, 0x0102 + 1), 0x0102, 1, cells(0x0102)},
  };
  for (const auto& c : cases) {
    auto r = read_collision_grid(c.data);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(r->width, c.width) << c.name;
    EXPECT_EQ(r->height, c.height) << c.name;
    EXPECT_EQ(r->grid, c.grid) << c.name;
  }
}

// The view makes the same checks as the reader and points at the cells where
// they lie in the payload.
TEST(CollisionGridView, FindsTheCellsInPlace) {
  const Bytes bad[] = {{2, 0, 3}, payload(2, 3, 5), payload(65535, 65535, 3)};
  for (const auto& data : bad) {
    auto v = vk::collision::view_collision_grid(data);
    ASSERT_FALSE(v.has_value());
    // Compared with the reader's own error, so the two functions cannot drift apart in wording or
    // in the sizes they report.
    EXPECT_EQ(v.error(), read_collision_grid(data).error());
  }
  const Bytes good[] = {payload(2, 3, 8), payload(0, 7, 2), payload(0x0102, 1, 0x0102)};
  for (const auto& data : good) {
    auto v = vk::collision::view_collision_grid(data);
    ASSERT_TRUE(v.has_value()) << v.error();
    auto r = read_collision_grid(data);
    ASSERT_TRUE(r.has_value());
    EXPECT_EQ(v->width, r->width);
    EXPECT_EQ(v->height, r->height);
    // Equal addresses prove that nothing was copied: the cells start right after the two u16
    // fields. The payload must therefore outlive the view. This holds for the zero-width grid too.
    EXPECT_EQ(v->cells.data(), data.data() + 4);
    EXPECT_EQ(Bytes(v->cells.begin(), v->cells.end()), r->grid);
  }
}

// The palette as the format defines it, written as ranges of cell codes.
std::array<uint8_t, 3> expected_colour(unsigned v) {
  // Both ends of a range are inclusive.
  struct Row {
    unsigned first, last;
    std::array<uint8_t, 3> rgb;
  };
  // The ranges cover 0 to 255 without gaps or overlaps, so the order of the rows does not matter.
  // Codes 4 to 8, 12, 14 to 15 and 20 upwards share one colour.
  static const Row rows[] = {
      {0, 0, {255, 255, 255}},   {1, 1, {100, 100, 100}},  {2, 2, {100, 150, 100}},
      {3, 3, {0, 0, 0}},         {4, 8, {150, 0, 255}},    {9, 9, {100, 100, 150}},
      {10, 10, {0, 50, 200}},    {11, 11, {150, 100, 100}}, {12, 12, {150, 0, 255}},
      {13, 13, {150, 150, 100}}, {14, 15, {150, 0, 255}},  {16, 16, {150, 100, 150}},
      {17, 17, {0, 200, 50}},    {18, 18, {200, 50, 0}},   {19, 19, {250, 230, 10}},
      {20, 255, {150, 0, 255}},
  };
  for (const auto& r : rows) {
    if (v >= r.first && v <= r.last) return r.rgb;
  }
  // Recorded explicitly because the zeros returned next are also the real colour of code 3, so a
  // comparison alone could miss a gap in the table.
  ADD_FAILURE() << "no palette row for " << v;
  return {};
}

TEST(CollisionGridRgba, EveryCellCodeTakesItsPaletteColour) {
  Bytes grid(256);
  // The counter is wider than a byte on purpose: a uint8_t would wrap at 255 and the loop would
  // not end.
  for (unsigned v = 0; v < 256; ++v) grid[v] = static_cast<uint8_t>(v);
  auto r = collision_grid_to_rgba(16, 16, grid);
  ASSERT_TRUE(r.has_value()) << r.error();
  // Stops here on a wrong size, since the iterator ranges below would otherwise run past the
  // image.
  ASSERT_EQ(r->size(), 256u * 4);
  for (unsigned v = 0; v < 256; ++v) {
    const auto rgb = expected_colour(v);
    const Bytes want{rgb[0], rgb[1], rgb[2], 255};
    // Cell v owns bytes 4v to 4v + 3. Cell 10, for example, is at 40 to 43 and holds 0, 50, 200,
    // 255.
    EXPECT_EQ(Bytes(r->begin() + 4 * v, r->begin() + 4 * v + 4), want) << "cell " << v;
  }
}

struct RgbaCase {
  const char* name;
  uint32_t width;
  uint32_t height;
  Bytes grid;
  Bytes rgba;
};

TEST(CollisionGridRgba, RendersCellsInOrder) {
  // A grid may be shorter than its image: one cell in a 2x2 image fills 4 of 16 bytes and the
  // other 12 stay zero, alpha included. A zero width makes the pixel count zero whatever the
  // height.
  const RgbaCase cases[] = {
      {"2x1 with 3, 200", 2, 1, {3, 200}, {0, 0, 0, 255, 150, 0, 255, 255}},
      {"19 and 20", 2, 1, {19, 20}, {250, 230, 10, 255, 150, 0, 255, 255}},
      {"short grid leaves transparent black", 2, 2, {0}, {255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"empty image", 0, 0, {}, {}},
      {"empty grid over pixels", 1, 2, {}, Bytes(8, 0)},
      {"width 0, huge height", 0, 0xFFFFFFFFu, {}, {}},
  };
  for (const auto& c : cases) {
    auto r = collision_grid_to_rgba(c.width, c.height, c.grid);
    ASSERT_TRUE(r.has_value()) << c.name << ": " << r.error();
    EXPECT_EQ(*r, c.rgba) << c.name;
  }
}

struct RgbaRefusal {
  const char* name;
  uint32_t width;
  uint32_t height;
  Bytes grid;
  const char* message;
};

TEST(CollisionGridRgba, RefusesWhatTheImageCannotHold) {
  // The last two rows have empty grids, so only the pixel limit can refuse them. Their products
  // need 64 bits: in 32 bits, 65536 * 65536 would wrap to 0 and 4294967295 * 2 to 4294967294, both
  // within the limit.
  const RgbaRefusal cases[] = {
      {"grid longer than the image", 2, 1, {1, 2, 3}, "collision grid has 3 cells, more than its 2x1 image holds"},
      {"cells for an empty image", 0, 5, {1}, "collision grid has 1 cells, more than its 0x5 image holds"},
      {"pixel count past 32 bits", 65536, 65536, {}, "collision grid image 65536x65536 has more than 4294967295 pixels"},
      {"largest width times two", 0xFFFFFFFFu, 2, {},
       "collision grid image 4294967295x2 has more than 4294967295 pixels"},
  };
  for (const auto& c : cases) {
    auto r = collision_grid_to_rgba(c.width, c.height, c.grid);
    ASSERT_FALSE(r.has_value()) << c.name;
    EXPECT_EQ(r.error(), c.message) << c.name;
  }
}


TEST(CollisionGridRgba, ParsedGridRendersPixelForCell) {
  Bytes data = payload(3, 2, 6);
  // Leaves the 4 header bytes alone and sets the cells to 12, 15, 18, 21, 24 and 27.
  for (size_t i = 4; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 3);
  auto grid = read_collision_grid(data);
  ASSERT_TRUE(grid.has_value());
  auto rgba = collision_grid_to_rgba(grid->width, grid->height, grid->grid);
  ASSERT_TRUE(rgba.has_value());
  ASSERT_EQ(rgba->size(), 24u);
  for (size_t i = 0; i < 6; ++i) {
    const auto rgb = expected_colour(grid->grid[i]);
    EXPECT_EQ((*rgba)[4 * i], rgb[0]);
    EXPECT_EQ((*rgba)[4 * i + 1], rgb[1]);
    EXPECT_EQ((*rgba)[4 * i + 2], rgb[2]);
    EXPECT_EQ((*rgba)[4 * i + 3], 255);
  }
}

}  // namespace

namespace {

// Into memory given by the caller (not zeroed): the ordinary image, short
// grids included, and the same refusals before it.
TEST(CollisionGridRgbaInto, MatchesTheOrdinaryImage) {
  struct Case {
    uint32_t width, height;
    Bytes grid;
  } cases[] = {{2, 1, {3, 200}}, {2, 2, {0}}, {0, 0, {}}, {1, 2, {}}, {16, 16, Bytes(256, 19)}, {5, 7, Bytes(30, 2)}};
  for (const auto& c : cases) {
    // The size call comes first: it makes the checks and gives the length the output must have.
    // The fill call below receives neither width nor height.
    auto size = vk::collision::collision_rgba_bytes(c.width, c.height, c.grid);
    ASSERT_TRUE(size) << size.error();
    // Filled with 0xEE so that a byte left unwritten shows up. The 5x7 case has 30 cells for 35
    // pixels, so its last 20 bytes must be zeroed by the call.
    Bytes out(*size, 0xEE);
    vk::collision::collision_grid_to_rgba_into(c.grid, out);
    EXPECT_EQ(out, *collision_grid_to_rgba(c.width, c.height, c.grid)) << c.width << "x" << c.height;
  }
  EXPECT_EQ(vk::collision::collision_rgba_bytes(2, 1, Bytes{1, 2, 3}).error(),
            collision_grid_to_rgba(2, 1, Bytes{1, 2, 3}).error());
  EXPECT_EQ(vk::collision::collision_rgba_bytes(65536, 65536, {}).error(),
            collision_grid_to_rgba(65536, 65536, {}).error());
}

}  // namespace

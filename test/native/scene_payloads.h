// Scene payloads laid out by hand for the scene tests: the header, object
// records and the views' error texts.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "byte_builder.h"
#include "parsers/scene/scene.h"

namespace vk::scene::payloads {

using vk::test::append;
using vk::test::Bytes;
using vk::test::grow;
using vk::test::put_f32;
using vk::test::put_i16;
using vk::test::put_u16;
using vk::test::put_u32;
using vk::test::put_u8;

// The 135-byte header, the model ids and the top-level object count.
inline Bytes header(const std::vector<uint32_t>& ids, uint16_t object_count) {
  Bytes b(135, 0);
  put_i16(b, 133, static_cast<int16_t>(ids.size()));
  for (uint32_t id : ids) vk::test::append_le(b, id);
  vk::test::append_le(b, object_count);
  return b;
}

struct Rec {
  uint8_t inter_type = 1;
  int16_t model_index = 0;
  int16_t children = 0;
  std::array<float, 3> position{1.5f, 2.5f, 3.5f};
  std::array<int16_t, 4> quat{0, 0, 0, 32767};
  float extra = 0;
};

// One object record, exactly as long as its interType's size. Position and
// quaternion are written only where the record holds them.
inline Bytes record(const Rec& r) {
  uint32_t size = scene_object_size(r.inter_type);
  Bytes b(size, 0);
  b[0] = r.inter_type;
  put_i16(b, 1, r.model_index);
  if (size >= 69) {
    for (size_t i = 0; i < 3; ++i) put_f32(b, 47 + 4 * i, r.position[i]);
    for (size_t i = 0; i < 4; ++i) put_i16(b, 59 + 2 * i, r.quat[i]);
  }
  if (size >= 71) put_f32(b, 67, r.extra);
  put_i16(b, size - 2, r.children);
  return b;
}

inline Bytes scene_of(const std::vector<uint32_t>& ids, const std::vector<Rec>& top_level_preorder,
               uint16_t top_count) {
  Bytes b = header(ids, top_count);
  for (const Rec& r : top_level_preorder) append(b, record(r));
  return b;
}

inline void expect_near4(const std::array<double, 4>& got, const std::array<double, 4>& want) {
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "component " << i;
}

inline std::string err_of(const Bytes& b) {
  auto r = read_scene(b);
  return r ? std::string("<ok>") : r.error();
}
inline std::string debug_err_of(const Bytes& b) {
  auto r = read_scene_debug(b, true);
  return r ? std::string("<ok>") : r.error();
}

// A chain of records from depth 0 to 31 with one child each; the record at
// depth 31 has two children at depth 32, the first of which claims three.
inline Bytes depth_limit_payload() {
  Bytes b = header({}, 1);
  for (int d = 0; d < 31; ++d) append(b, record(Rec{.inter_type = 0, .children = 1}));
  append(b, record(Rec{.inter_type = 0, .model_index = 31, .children = 2}));
  append(b, record(Rec{.inter_type = 1, .model_index = 32, .children = 3}));
  append(b, record(Rec{.inter_type = 0, .model_index = 99}));
  return b;
}

}  // namespace vk::scene::payloads

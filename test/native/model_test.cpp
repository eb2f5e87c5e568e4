#include "parsers/model/model.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "byte_builder.h"

namespace {

using vk::model::ModelData;
using vk::model::read_model;

// A model starts with 48 bytes nobody reads.
using Bytes = vk::test::ByteBuilder;

Bytes model_head(float uv_scale = 1.0f) {
  Bytes b;
  b.fill(48, 0xEE);  // garbage: the header is never decoded
  b.f32(uv_scale);
  return b;
}

// A mesh object at the identity with no keys; groups are (textureId, smooth,
// groupIndex).
struct GroupSpec {
  uint32_t texture_id;
  uint8_t smooth;
  int16_t group_index;
};
void plain_mesh_object(Bytes& b, const std::vector<GroupSpec>& groups, uint16_t trailing = 0) {
  b.f32(0).f32(0).f32(0);
  b.i16(0).i16(0).i16(0).i16(32767);
  b.f32(1).f32(1).f32(1);
  b.i16(0).i16(0).i16(0);  // animPos, animRot, animScale
  b.i16(static_cast<int16_t>(groups.size()));
  for (const auto& g : groups) b.u32(g.texture_id).u8(g.smooth).i16(g.group_index);
  b.u16(trailing);
}

// A model with no vertices, `faces` face groups of one index each, and the
// given mesh objects.
Bytes model_with_objects(int16_t faces, const std::vector<std::vector<GroupSpec>>& objects,
                         const std::vector<uint16_t>& trailing = {}) {
  Bytes b = model_head();
  b.i16(0);
  b.i16(faces);
  for (int16_t i = 0; i < faces; ++i) b.u16(1).u16(static_cast<uint16_t>(i));
  b.i16(static_cast<int16_t>(objects.size()));
  for (size_t k = 0; k < objects.size(); ++k) {
    plain_mesh_object(b, objects[k], k < trailing.size() ? trailing[k] : 0);
  }
  return b;
}

std::string parse_error(const std::vector<uint8_t>& bytes) {
  auto r = read_model(bytes);
  if (r) return "<parsed>";
  return r.error();
}

ModelData parse_ok(const std::vector<uint8_t>& bytes) {
  auto r = read_model(bytes);
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  return r ? std::move(*r) : ModelData{};
}

TEST(ModelLength, ShortPayloads) {
  EXPECT_EQ(parse_error(std::vector<uint8_t>(53, 0)), "model data too short (53 bytes)");
  EXPECT_EQ(parse_error({}), "model data too short (0 bytes)");
  // 54 bytes with V = 0: the face group count is the first read that fails.
  Bytes b = model_head();
  b.i16(0);
  ASSERT_EQ(b.b.size(), 54u);
  EXPECT_EQ(parse_error(b.b), "model-parser: read 2 bytes at 54, buffer length 54");
}

TEST(ModelLength, EmptyModelOf58Bytes) {
  Bytes b = model_head(0.25f);
  b.i16(0).i16(0).i16(0);
  ASSERT_EQ(b.b.size(), 58u);
  ModelData m = parse_ok(b.b);
  EXPECT_EQ(m.vertex_count, 0);
  EXPECT_TRUE(m.positions.empty());
  EXPECT_TRUE(m.uvs.empty());
  EXPECT_TRUE(m.normals.empty());
  EXPECT_TRUE(m.face_groups.empty());
  EXPECT_TRUE(m.mesh_objects.empty());
  EXPECT_TRUE(m.trailing_warnings.empty());
  EXPECT_EQ(m.uv_scale, 0.25);
}

TEST(ModelVertices, PositionsUvsAndNormals) {
  Bytes b = model_head(0.5f);
  b.i16(2);
  b.f32(1.5f).f32(-2.0f).f32(0.1f);
  b.f32(4.0f).f32(5.0f).f32(6.0f);
  b.i16(2).i16(1);      // u = 1.0, v = 1 - 0.5
  b.i16(-4).i16(3);     // u = -2.0, v = 1 - 1.5
  b.i8(127).i8(-127).i8(0);
  b.i8(-128).i8(64).i8(1);
  b.i16(0).i16(0);
  b.fill(5, 0x77);  // bytes after the last mesh object are never read
  ModelData m = parse_ok(b.b);
  EXPECT_EQ(m.vertex_count, 2);
  EXPECT_EQ(m.positions, (std::vector<double>{1.5, -2.0, static_cast<double>(0.1f), 4.0, 5.0, 6.0}));
  EXPECT_EQ(m.uvs, (std::vector<double>{1.0, 0.5, -2.0, -0.5}));
  ASSERT_EQ(m.normals.size(), 6u);
  EXPECT_EQ(m.normals[0], 1.0);
  EXPECT_EQ(m.normals[1], -1.0);
  EXPECT_EQ(m.normals[2], 0.0);
  EXPECT_EQ(m.normals[3], -128 / 127.0);
  EXPECT_LT(m.normals[3], -1.0);
  EXPECT_EQ(m.normals[4], 64 / 127.0);
  EXPECT_EQ(m.normals[5], 1 / 127.0);
}

TEST(ModelVertices, ShortReadsInsideTheVertexPool) {
  // V = 1 needs 19 bytes after the count at 52 (positions at 54, uvs at 66,
  // normals at 70, the face group count at 73).
  struct Case {
    size_t keep;  // payload length
    const char* message;
  } cases[] = {
      {56, "model-parser: read 4 bytes at 54, buffer length 56"},
      {65, "model-parser: read 4 bytes at 62, buffer length 65"},
      {67, "model-parser: read 2 bytes at 66, buffer length 67"},
      {69, "model-parser: read 2 bytes at 68, buffer length 69"},
      {72, "model-parser: read 1 bytes at 72, buffer length 72"},
      {73, "model-parser: read 2 bytes at 73, buffer length 73"},
  };
  Bytes full = model_head();
  full.i16(1).f32(1).f32(2).f32(3).i16(1).i16(1).i8(1).i8(2).i8(3).i16(0).i16(0);
  for (const auto& c : cases) {
    std::vector<uint8_t> cut(full.b.begin(), full.b.begin() + static_cast<ptrdiff_t>(c.keep));
    EXPECT_EQ(parse_error(cut), c.message) << c.keep;
  }
  EXPECT_TRUE(read_model(full.b).has_value());
}

TEST(ModelVertices, LargeCountInShortPayloadIsAShortRead) {
  Bytes b = model_head();
  b.i16(32767).fill(10, 0);
  EXPECT_EQ(parse_error(b.b), "model-parser: read 4 bytes at 62, buffer length 64");
}

TEST(ModelReader, RequireReadsNamesTheFirstReadThatDoesNotFit) {
  const std::vector<uint8_t> bytes(11, 0);
  struct Case {
    size_t start, n, size;
    const char* message;  // nullptr: fits
  } cases[] = {
      {1, 5, 2, nullptr},  // exactly the 10 remaining bytes
      {1, 6, 2, "model-parser: read 2 bytes at 11, buffer length 11"},
      {1, 3, 4, "model-parser: read 4 bytes at 9, buffer length 11"},
      {3, 9, 1, "model-parser: read 1 bytes at 11, buffer length 11"},
      {11, 0, 4, nullptr},
      {11, 1, 4, "model-parser: read 4 bytes at 11, buffer length 11"},
  };
  for (const auto& c : cases) {
    vk::model::ModelReader r(bytes, c.start);
    auto ok = r.need_run(c.n, c.size);
    EXPECT_EQ(r.pos(), c.start);  // a check never moves
    if (c.message) {
      ASSERT_FALSE(ok.has_value()) << c.start << " " << c.n << " " << c.size;
      EXPECT_EQ(ok.error(), c.message);
    } else {
      EXPECT_TRUE(ok.has_value()) << c.start << " " << c.n << " " << c.size;
    }
  }
}

TEST(ModelCounts, NegativeCountsAreRefused) {
  struct Case {
    Bytes bytes;
    std::string message;
  };
  std::vector<Case> cases;
  {
    Bytes b = model_head();
    b.i16(-1);
    cases.push_back({b, "model-parser: negative vertex count -1 at 52"});
  }
  {
    Bytes b = model_head();
    b.i16(0).i16(-32768);
    cases.push_back({b, "model-parser: negative face group count -32768 at 54"});
  }
  {
    Bytes b = model_head();
    b.i16(0).i16(0).i16(-2);
    cases.push_back({b, "model-parser: negative mesh object count -2 at 56"});
  }
  // The four counts of the first mesh object (which starts at 58): key lists
  // at 90, 92, 94 and the group count at 96.
  const char* names[] = {"vec3 key", "quaternion key", "vec3 key", "mesh group"};
  for (size_t which = 0; which < 4; ++which) {
    Bytes b = model_head();
    b.i16(0).i16(0).i16(1).fill(32, 0);
    for (size_t j = 0; j < 4; ++j) b.i16(j == which ? -3 : 0);
    b.u16(0);
    cases.push_back({b, std::string("model-parser: negative ") + names[which] + " count -3 at " +
                            std::to_string(90 + 2 * which)});
  }
  for (const auto& c : cases) EXPECT_EQ(parse_error(c.bytes.b), c.message);
}

TEST(ModelFaceGroups, IndicesAndShortReads) {
  Bytes b = model_head();
  b.i16(0);
  b.i16(2);
  b.u16(3).u16(0).u16(65535).u16(7);  // indices are not checked against V
  b.u16(0);
  b.i16(0);
  ModelData m = parse_ok(b.b);
  ASSERT_EQ(m.face_groups.size(), 2u);
  EXPECT_EQ(m.face_groups[0].texture_id, -1);
  EXPECT_EQ(m.face_groups[0].indices, (std::vector<uint32_t>{0, 65535, 7}));
  EXPECT_EQ(m.face_groups[1].texture_id, -1);
  EXPECT_TRUE(m.face_groups[1].indices.empty());

  // A huge index count in a short payload fails at the first missing index.
  Bytes cut = model_head();
  cut.i16(0).i16(1).u16(65535).u16(1).u16(2).u8(0);
  EXPECT_EQ(parse_error(cut.b), "model-parser: read 2 bytes at 62, buffer length 63");
}

TEST(ModelMeshObjects, TransformAndKeyLists) {
  Bytes b = model_head();
  b.i16(0).i16(0).i16(1);
  b.f32(1).f32(2).f32(3);
  b.i16(16384).i16(0).i16(0).i16(16384);
  b.f32(0.5f).f32(2).f32(4);
  b.i16(2);  // animPos
  b.i16(-5).f32(1).f32(2).f32(3);
  b.i16(10).f32(4).f32(5).f32(6);
  b.i16(1);  // animRot
  b.i16(7).i16(0).i16(0).i16(0).i16(0);
  b.i16(1);  // animScale
  b.i16(3).f32(9).f32(8).f32(7);
  b.i16(1).u32(42).u8(1).i16(0);  // groups
  b.u16(0);
  ModelData m = parse_ok(b.b);
  ASSERT_EQ(m.mesh_objects.size(), 1u);
  const auto& o = m.mesh_objects[0];
  EXPECT_EQ(o.position, (std::array<double, 3>{1, 2, 3}));
  EXPECT_NEAR(o.rotation[0], std::sqrt(0.5), 1e-12);
  EXPECT_EQ(o.rotation[0], o.rotation[3]);
  EXPECT_EQ(o.rotation[1], 0.0);
  EXPECT_EQ(o.scale, (std::array<double, 3>{0.5, 2, 4}));
  ASSERT_EQ(o.anim_pos.size(), 2u);
  EXPECT_EQ(o.anim_pos[0].time, -5);
  EXPECT_EQ(o.anim_pos[0].values, (std::vector<double>{1, 2, 3}));
  EXPECT_EQ(o.anim_pos[1].time, 10);
  EXPECT_EQ(o.anim_pos[1].values, (std::vector<double>{4, 5, 6}));
  ASSERT_EQ(o.anim_rot.size(), 1u);
  EXPECT_EQ(o.anim_rot[0].time, 7);
  EXPECT_EQ(o.anim_rot[0].values, (std::vector<double>{0, 0, 0, 1}));
  ASSERT_EQ(o.anim_scale.size(), 1u);
  EXPECT_EQ(o.anim_scale[0].time, 3);
  EXPECT_EQ(o.anim_scale[0].values, (std::vector<double>{9, 8, 7}));
  ASSERT_EQ(o.groups.size(), 1u);
  EXPECT_EQ(o.groups[0].texture_id, 42);
  EXPECT_EQ(o.groups[0].smooth, 1u);
  EXPECT_EQ(o.groups[0].group_index, 0);
  EXPECT_TRUE(m.trailing_warnings.empty());
}

TEST(ModelMeshObjects, RotationNormalisation) {
  struct Case {
    int16_t q[4];
    std::array<double, 4> expect;
  } cases[] = {
      {{0, 0, 0, 0}, {0, 0, 0, 1}},
      {{0, 0, 0, 32767}, {0, 0, 0, 1}},
      {{16384, 0, 0, 16384}, {std::sqrt(0.5), 0, 0, std::sqrt(0.5)}},
      {{0, -32767, 0, 0}, {0, -1, 0, 0}},
      {{0, 0, 1, 0}, {0, 0, 1, 0}},  // tiny but above the zero threshold
  };
  for (const auto& c : cases) {
    auto q = vk::model::quat_from_i16(c.q[0], c.q[1], c.q[2], c.q[3]);
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(q[i], c.expect[i], 1e-12) << c.q[0] << "," << c.q[3];
    // The same rule applies to mesh object rotations and rotation keys.
    Bytes b = model_head();
    b.i16(0).i16(0).i16(1).f32(0).f32(0).f32(0);
    for (int16_t x : c.q) b.i16(x);
    b.f32(1).f32(1).f32(1).i16(0).i16(1).i16(0);
    for (int16_t x : c.q) b.i16(x);
    b.i16(0).i16(0).u16(0);
    ModelData m = parse_ok(b.b);
    ASSERT_EQ(m.mesh_objects.size(), 1u);
    EXPECT_EQ(m.mesh_objects[0].rotation, q);
    EXPECT_EQ(m.mesh_objects[0].anim_rot[0].values, std::vector<double>(q.begin(), q.end()));
  }
}

TEST(ModelMeshGroups, TextureAssignment) {
  // Later groups overwrite earlier ones, across mesh objects as well.
  ModelData m = parse_ok(model_with_objects(2, {{{5, 0, 0}, {9, 0, 0}}}).b);
  EXPECT_EQ(m.face_groups[0].texture_id, 9);
  EXPECT_EQ(m.face_groups[1].texture_id, -1);

  m = parse_ok(model_with_objects(2, {{{5, 0, 1}}, {{7, 0, 1}}, {{3, 1, 0}}}).b);
  EXPECT_EQ(m.face_groups[0].texture_id, 3);
  EXPECT_EQ(m.face_groups[1].texture_id, 7);

  // Out-of-range indices change nothing but are still reported.
  m = parse_ok(model_with_objects(2, {{{5, 2, -1}, {6, 3, 2}}}).b);
  EXPECT_EQ(m.face_groups[0].texture_id, -1);
  EXPECT_EQ(m.face_groups[1].texture_id, -1);
  ASSERT_EQ(m.mesh_objects[0].groups.size(), 2u);
  EXPECT_EQ(m.mesh_objects[0].groups[0].group_index, -1);
  EXPECT_EQ(m.mesh_objects[0].groups[0].smooth, 2u);
  EXPECT_EQ(m.mesh_objects[0].groups[1].group_index, 2);
  EXPECT_EQ(m.mesh_objects[0].groups[1].texture_id, 6);

  // A stored 0xFFFFFFFF is -1 in both places; 0x80000000 is the most negative.
  m = parse_ok(model_with_objects(2, {{{0xFFFFFFFFu, 255, 0}, {0x80000000u, 0, 1}}}).b);
  EXPECT_EQ(m.mesh_objects[0].groups[0].texture_id, -1);
  EXPECT_EQ(m.mesh_objects[0].groups[0].smooth, 255u);
  EXPECT_EQ(m.face_groups[0].texture_id, -1);
  EXPECT_EQ(m.face_groups[1].texture_id, INT32_MIN);
}

TEST(ModelMeshObjects, TrailingWordWarnings) {
  ModelData m = parse_ok(model_with_objects(0, {{}, {}, {}, {}}, {0, 0, 171, 0xBEEF}).b);
  EXPECT_EQ(m.mesh_objects.size(), 4u);  // parsing goes on after a warning
  EXPECT_EQ(m.trailing_warnings,
            (std::vector<std::string>{"meshObject[2]: trailing word = 0x00AB, expected 0",
                                      "meshObject[3]: trailing word = 0xBEEF, expected 0"}));
}

TEST(ModelMeshObjects, ShortReadsInsideAMeshObject) {
  Bytes full = model_with_objects(1, {{{1, 0, 0}}});
  // The face group ends at 60; the mesh object count is at 60, the object at
  // 62: rotation at 74, scale at 82, key counts at 94..99, group count at
  // 100, its group at 102 (textureId), 106 (smooth), 107 (groupIndex), the
  // trailing word at 109.
  struct Case {
    size_t keep;
    const char* message;
  } cases[] = {
      {61, "model-parser: read 2 bytes at 60, buffer length 61"},
      {75, "model-parser: read 2 bytes at 74, buffer length 75"},
      {99, "model-parser: read 2 bytes at 98, buffer length 99"},
      {105, "model-parser: read 4 bytes at 102, buffer length 105"},
      {106, "model-parser: read 1 bytes at 106, buffer length 106"},
      {108, "model-parser: read 2 bytes at 107, buffer length 108"},
      {110, "model-parser: read 2 bytes at 109, buffer length 110"},
  };
  ASSERT_EQ(full.b.size(), 111u);
  for (const auto& c : cases) {
    std::vector<uint8_t> cut(full.b.begin(), full.b.begin() + static_cast<ptrdiff_t>(c.keep));
    EXPECT_EQ(parse_error(cut), c.message) << c.keep;
  }
  // A key count larger than the bytes left fails at the first missing key.
  Bytes keys = model_head();
  keys.i16(0).i16(0).i16(1).fill(32, 0).i16(32767).i16(1).fill(3, 0);
  EXPECT_EQ(parse_error(keys.b), "model-parser: read 4 bytes at 94, buffer length 97");
}

}  // namespace

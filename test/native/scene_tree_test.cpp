#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "parsers/scene/scene.h"
#include "parsers/scene/scene_reader.h"
#include "scene_payloads.h"

namespace {

using namespace vk::scene;
using namespace vk::scene::payloads;

// ---------------------------------------------------------------------------
// Header

TEST(SceneHeader, LengthLimitsAndShortReads) {
  EXPECT_EQ(err_of(Bytes(0, 0)), "scene data too short (0 bytes)");
  EXPECT_EQ(err_of(Bytes(135, 0)), "scene data too short (135 bytes)");
  EXPECT_EQ(err_of(Bytes(136, 0)), "scene-parser: read 2B at offset 135, buf=136");

  // Two model ids promised, one and a half present.
  Bytes b(135, 0);
  put_i16(b, 133, 2);
  put_u32(b, 135, 7);
  b.resize(141);
  EXPECT_EQ(err_of(b), "scene-parser: read 4B at offset 139, buf=141");
}

TEST(SceneHeader, ZeroObjectsWithTrailingBytesAndColours) {
  Bytes b = header({10, 0xFFFFFFFFu}, 0);
  b[95] = 255;  // ambient colour is stored last component first
  b[96] = 0;
  b[97] = 51;
  b[103] = 102;
  b[104] = 153;
  b[105] = 204;
  Bytes trailing = b;
  append(trailing, Bytes(300, 0xAB));
  for (const Bytes& payload : {b, trailing}) {
    auto r = read_scene(payload);
    ASSERT_TRUE(r) << r.error();
    EXPECT_TRUE(r->objects.empty());
    EXPECT_EQ(r->model_ids, (std::vector<uint32_t>{10, 0xFFFFFFFFu}));
    EXPECT_EQ(r->ambient_color, (std::array<double, 3>{51 / 255.0, 0.0, 1.0}));
    EXPECT_EQ(r->bg_color, (std::array<double, 3>{204 / 255.0, 153 / 255.0, 102 / 255.0}));
    EXPECT_FALSE(r->metadata);
    EXPECT_FALSE(r->placements);
  }
}

TEST(SceneHeader, NegativeModelCountRefusedByEveryTreeView) {
  Bytes b = header({}, 0);
  put_i16(b, 133, -1);  // byte 133 = 0xFF, byte 134 = 0xFF
  append(b, Bytes(400, 0));
  const std::string msg = "scene-parser: negative model count -1 at offset 133";
  EXPECT_EQ(err_of(b), msg);
  auto wm = read_scene_with_metadata(b);
  ASSERT_FALSE(wm);
  EXPECT_EQ(wm.error(), msg);
  EXPECT_EQ(debug_err_of(b), msg);
  // The metadata view only reads byte 133, as an unsigned catalog count.
  auto m = read_scene_metadata(b);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->catalog_count, 255);
}

// ---------------------------------------------------------------------------
// Object records

TEST(SceneObjects, InterTypeZeroDefaultsAndZeroQuaternion) {
  Rec zero{.inter_type = 0, .model_index = 2};
  Rec no_quat{.inter_type = 1, .quat = {0, 0, 0, 0}};
  auto r = read_scene(scene_of({1}, {zero, no_quat}, 2));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->objects.size(), 2u);
  const SceneObject& z = r->objects[0];
  EXPECT_EQ(z.inter_type, 0u);
  EXPECT_EQ(z.model_index, 2u);
  EXPECT_EQ(z.position, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(z.rotation, (std::array<double, 4>{0, 0, 0, 1}));
  EXPECT_EQ(z.scale, 1.0);
  const SceneObject& q = r->objects[1];
  EXPECT_EQ(q.position, (std::array<double, 3>{1.5, 2.5, 3.5}));
  EXPECT_EQ(q.rotation, (std::array<double, 4>{0, 0, 0, 1}));
  EXPECT_EQ(q.scale, 1.0);
}

TEST(SceneObjects, QuaternionIsNormalised) {
  Rec r1{.inter_type = 1, .quat = {16384, 0, 0, 16384}};
  auto r = read_scene(scene_of({}, {r1}, 1));
  ASSERT_TRUE(r) << r.error();
  double h = std::sqrt(0.5);
  expect_near4(r->objects[0].rotation, {h, 0, 0, h});
}

TEST(SceneObjects, InterTypeTwoRotatesAboutY) {
  // Angle 0 leaves the normalised quaternion.
  Rec a{.inter_type = 2, .quat = {3000, 4000, 0, 0}, .extra = 0.0f};
  // (0, 0, 0, 32767) turned by theta gives (0, sin(theta/2), 0, cos(theta/2)).
  const float theta = 1.25f;
  Rec b{.inter_type = 2, .quat = {0, 0, 0, 32767}, .extra = theta};
  // A general case against the Hamilton product written out.
  Rec c{.inter_type = 2, .quat = {1000, 2000, 3000, 4000}, .extra = -0.75f};
  auto r = read_scene(scene_of({}, {a, b, c}, 3));
  ASSERT_TRUE(r) << r.error();
  expect_near4(r->objects[0].rotation, {0.6, 0.8, 0, 0});
  double t = static_cast<double>(theta);
  expect_near4(r->objects[1].rotation, {0, std::sin(t / 2), 0, std::cos(t / 2)});
  EXPECT_EQ(r->objects[1].scale, 1.0);

  double l = std::sqrt(1000.0 * 1000 + 2000.0 * 2000 + 3000.0 * 3000 + 4000.0 * 4000);
  double x = 1000 / l, y = 2000 / l, z = 3000 / l, w = 4000 / l;
  double sn = std::sin(-0.375), cs = std::cos(-0.375);
  expect_near4(r->objects[2].rotation,
               {x * cs - z * sn, y * cs + w * sn, z * cs + x * sn, w * cs - y * sn});
}

TEST(SceneObjects, InterTypeThreeScalePassesThrough) {
  constexpr float inf = std::numeric_limits<float>::infinity();
  for (float s : {0.0f, -2.5f, inf, -inf, 7.0f}) {
    Rec r3{.inter_type = 3, .extra = s};
    auto r = read_scene(scene_of({}, {r3}, 1));
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->objects[0].scale, static_cast<double>(s));
    expect_near4(r->objects[0].rotation, {0, 0, 0, 1});
  }
  Rec nan{.inter_type = 3, .extra = std::numeric_limits<float>::quiet_NaN()};
  auto r = read_scene(scene_of({}, {nan}, 1));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(std::isnan(r->objects[0].scale));
}

TEST(SceneObjects, ModelIndexMinusOneIsUnsigned) {
  Rec r1{.inter_type = 1, .model_index = -1};
  auto r = read_scene(scene_of({0xFFFFFFFFu}, {r1}, 1));
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->objects[0].model_index, 4294967295u);
  EXPECT_EQ(r->model_ids[0], 4294967295u);
}

TEST(SceneObjects, HighInterTypeReadsPastItsRecord) {
  // interType 9: a 19-byte record whose position and quaternion are read
  // from the bytes after it.
  Bytes b = header({}, 2);
  size_t s = b.size();
  Bytes rec(19, 0);
  rec[0] = 9;
  append(b, rec);
  Rec next{.inter_type = 0};
  append(b, record(next));  // the sibling starts 19 bytes after s
  put_f32(b, s + 47, 4.0f);  // these bytes are not part of the record
  put_i16(b, s + 65, 32767);
  b.resize(s + 67);
  auto r = read_scene(b);
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->objects.size(), 2u);
  EXPECT_EQ(r->objects[0].inter_type, 9u);
  EXPECT_EQ(r->objects[0].position[0], 4.0);
  EXPECT_EQ(r->objects[0].scale, 1.0);
  EXPECT_EQ(r->objects[1].inter_type, 0u);

  // From 3 up to 50 bytes left at s, the position peek fails with 51.
  for (size_t left : {3u, 19u, 50u}) {
    Bytes t = header({}, 1);
    size_t at = t.size();
    t.resize(at + left, 0);
    t[at] = 9;
    EXPECT_EQ(err_of(t), "scene-parser: read 51B at offset " + std::to_string(at) +
                             ", buf=" + std::to_string(t.size()))
        << left;
  }
}

TEST(SceneObjects, ShortReadValuesPerField) {
  struct Case {
    uint8_t inter_type;
    size_t keep;  // bytes of the record present
    size_t want;  // first value of the message
  };
  // Each truncation cuts the first field that does not fit.
  const Case cases[] = {
      {0, 1, 3},   {0, 2, 3},   {0, 3, 19},  {0, 18, 19},  // modelIndex, child count
      {1, 3, 51},  {1, 51, 55}, {1, 55, 59}, {1, 59, 61},  // position x, y, z, quat x
      {1, 61, 63}, {1, 63, 65}, {1, 65, 67}, {1, 67, 69},  // quat y, z, w, child count
      {2, 67, 71}, {2, 71, 75}, {3, 70, 71}, {3, 86, 88},  // float at +67, child count
  };
  for (const Case& c : cases) {
    Bytes b = header({}, 1);
    size_t at = b.size();
    Bytes rec = record(Rec{.inter_type = c.inter_type});
    rec.resize(c.keep);
    append(b, rec);
    std::string want = "scene-parser: read " + std::to_string(c.want) + "B at offset " +
                       std::to_string(at) + ", buf=" + std::to_string(b.size());
    EXPECT_EQ(err_of(b), want) << int(c.inter_type) << " keep " << c.keep;
  }
  // No bytes at all for the first record.
  EXPECT_EQ(err_of(header({}, 1)), "scene-parser: read 1B at offset 137, buf=137");
}

TEST(SceneObjects, ChildrenFollowTheirParent) {
  // 0 ─┬─ 0/0
  //    └─ 0/1 ── 0/1/0      then a second top-level record.
  std::vector<Rec> preorder = {
      {.inter_type = 3, .model_index = 0, .children = 2, .extra = 2.0f},
      {.inter_type = 0, .model_index = 1},
      {.inter_type = 2, .model_index = 2, .children = 1},
      {.inter_type = 1, .model_index = 3},
      {.inter_type = 0, .model_index = 4},
  };
  auto r = read_scene(scene_of({}, preorder, 2));
  ASSERT_TRUE(r) << r.error();
  ASSERT_EQ(r->objects.size(), 2u);
  const SceneObject& top = r->objects[0];
  EXPECT_EQ(top.scale, 2.0);
  ASSERT_EQ(top.children.size(), 2u);
  EXPECT_EQ(top.children[0].model_index, 1u);
  ASSERT_EQ(top.children[1].children.size(), 1u);
  EXPECT_EQ(top.children[1].children[0].model_index, 3u);
  EXPECT_EQ(r->objects[1].model_index, 4u);
}

TEST(SceneObjects, DepthLimitReadsNoChildren) {
  Bytes b = depth_limit_payload();
  auto r = read_scene(b);
  ASSERT_TRUE(r) << r.error();
  const SceneObject* o = &r->objects[0];
  for (int d = 0; d < 31; ++d) {
    ASSERT_EQ(o->children.size(), 1u) << d;
    o = &o->children[0];
  }
  ASSERT_EQ(o->children.size(), 2u);
  EXPECT_TRUE(o->children[0].children.empty());
  EXPECT_EQ(o->children[0].model_index, 32u);
  EXPECT_EQ(o->children[1].model_index, 99u);  // read right behind its sibling

  // The consumed length at depth 32 is the record's own size.
  SceneReader at(b);
  ASSERT_TRUE(at.skip(b.size() - 19 - 69));
  auto deep = read_scene_object(at, 32);
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(deep->consumed, 69u);
  EXPECT_TRUE(deep->object.children.empty());
  // Below the limit the same record wants three children and runs out.
  auto shallow = read_scene_object(at, 31);
  ASSERT_FALSE(shallow);
}

TEST(SceneObjects, NegativeChildCount) {
  Bytes b = header({}, 1);
  append(b, record(Rec{.inter_type = 1, .children = -5}));
  append(b, record(Rec{.inter_type = 0}));
  append(b, record(Rec{.inter_type = 0}));
  // The tree view reads records until one runs past the end.
  EXPECT_EQ(err_of(b), "scene-parser: read 1B at offset " + std::to_string(b.size()) +
                           ", buf=" + std::to_string(b.size()));
  // The debug view shows no children instead.
  auto d = read_scene_debug(b, false);
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->objects.size(), 1u);
  EXPECT_EQ(d->objects[0].child_count, 0u);
  EXPECT_TRUE(d->objects[0].children.empty());
  EXPECT_EQ(d->objects[0].consumed_bytes, 69u);
  EXPECT_EQ(d->total_objects, 1u);
}

TEST(SceneObjects, HugeClaimsEndInShortReads) {
  // 65535 top-level records of 19 bytes claimed, none present.
  Bytes b = header({}, 0xFFFF);
  append(b, record(Rec{.inter_type = 0}));
  EXPECT_EQ(err_of(b), "scene-parser: read 1B at offset 156, buf=156");
  // 32767 model ids claimed.
  Bytes m(140, 0);
  put_i16(m, 133, 32767);
  EXPECT_EQ(err_of(m), "scene-parser: read 4B at offset 139, buf=140");
}

TEST(SceneObjects, RunningOutOfMemoryIsAnError) {
  auto r = with_memory_guard(4096, []() -> std::expected<SceneData, std::string> {
    throw std::bad_alloc();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "scene-parser: not enough memory for a payload of 4096 bytes");
}

}  // namespace

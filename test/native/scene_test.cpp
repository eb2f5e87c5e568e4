/*
 * Checks the scene parser against payloads written byte by byte: header and object tree, the debug
 * view, the metadata block, and the scan for placement records. The builders ahead of the first
 * test write little-endian values; header, record and scene_of join them into a payload,
 * write_placement adds placement records, and the expected numbers follow from those offsets.
 * Error tests compare the whole message, so the requested length and the offset in it are checked
 * too. The scan tests rely on the acceptance limits that the single-record tests pin down.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "parsers/scene/scene.h"
#include "parsers/scene/scene_reader.h"

namespace {

using namespace vk::scene;
using Bytes = std::vector<uint8_t>;

// ---------------------------------------------------------------------------
// Payload builders

void grow(Bytes& b, size_t end) {
  // Grows only; an offset inside the buffer overwrites bytes and keeps the length. The put
  // functions can therefore both patch and append.
  if (b.size() < end) b.resize(end, 0);
}
void put_u8(Bytes& b, size_t at, uint8_t v) {
  grow(b, at + 1);
  b[at] = v;
}
void put_u16(Bytes& b, size_t at, uint16_t v) {
  grow(b, at + 2);
  b[at] = static_cast<uint8_t>(v);
  b[at + 1] = static_cast<uint8_t>(v >> 8);
}
void put_i16(Bytes& b, size_t at, int16_t v) { put_u16(b, at, static_cast<uint16_t>(v)); }
void put_u32(Bytes& b, size_t at, uint32_t v) {
  grow(b, at + 4);
  for (int i = 0; i < 4; ++i) b[at + i] = static_cast<uint8_t>(v >> (8 * i));
}
void put_f32(Bytes& b, size_t at, float v) { put_u32(b, at, std::bit_cast<uint32_t>(v)); }

void append(Bytes& b, const Bytes& more) { b.insert(b.end(), more.begin(), more.end()); }

// The 135-byte header, the model ids and the top-level object count.
Bytes header(const std::vector<uint32_t>& ids, uint16_t object_count) {
  Bytes b(135, 0);
  // The count goes in as int16, so a list must stay at or below 32767 ids to read back as
  // non-negative.
  put_i16(b, 133, static_cast<int16_t>(ids.size()));
  // Writing at b.size() appends, because put_u32 grows the buffer first.
  for (uint32_t id : ids) put_u32(b, b.size(), id);
  put_u16(b, b.size(), object_count);
  return b;
}

struct Rec {
  // The defaults have an identity quaternion (w = 32767) and a nonzero position, which makes a
  // position read from the wrong place visible.
  uint8_t inter_type = 1;
  int16_t model_index = 0;
  int16_t children = 0;
  std::array<float, 3> position{1.5f, 2.5f, 3.5f};
  std::array<int16_t, 4> quat{0, 0, 0, 32767};
  float extra = 0;
};

// One object record, exactly as long as its interType's size. Position and
// quaternion are written only where the record holds them.
Bytes record(const Rec& r) {
  uint32_t size = scene_object_size(r.inter_type);
  Bytes b(size, 0);
  b[0] = r.inter_type;
  put_i16(b, 1, r.model_index);
  // Writing these into a 19-byte record would not fail but grow it past its size, since the put
  // functions extend the buffer.
  if (size >= 69) {
    for (size_t i = 0; i < 3; ++i) put_f32(b, 47 + 4 * i, r.position[i]);
    for (size_t i = 0; i < 4; ++i) put_i16(b, 59 + 2 * i, r.quat[i]);
  }
  // In a 69-byte record the child count sits at +67, so extra must not be written there.
  if (size >= 71) put_f32(b, 67, r.extra);
  // The child count is the last two bytes at each size: +17 for 19 bytes, +67 for 69, +73 for 75,
  // +86 for 88.
  put_i16(b, size - 2, r.children);
  return b;
}

// top_level_preorder holds the whole forest, children directly after their parent; top_count
// counts the roots alone. The two are not checked against each other, so a test can claim more
// records than it supplies.
Bytes scene_of(const std::vector<uint32_t>& ids, const std::vector<Rec>& top_level_preorder,
               uint16_t top_count) {
  Bytes b = header(ids, top_count);
  for (const Rec& r : top_level_preorder) append(b, record(r));
  return b;
}

void expect_near4(const std::array<double, 4>& got, const std::array<double, 4>& want) {
  for (size_t i = 0; i < 4; ++i) EXPECT_NEAR(got[i], want[i], 1e-12) << "component " << i;
}

// Success gives a fixed text, so a payload that parses when it should not shows up as a mismatch.
std::string err_of(const Bytes& b) {
  auto r = read_scene(b);
  return r ? std::string("<ok>") : r.error();
}
std::string debug_err_of(const Bytes& b) {
  auto r = read_scene_debug(b, true);
  return r ? std::string("<ok>") : r.error();
}

// ---------------------------------------------------------------------------
// Header

TEST(SceneHeader, LengthLimitsAndShortReads) {
  // 135 bytes are refused up front; at 136 the length check passes, and the object count at 135
  // needs one byte more than there is.
  EXPECT_EQ(err_of(Bytes(0, 0)), "scene data too short (0 bytes)");
  EXPECT_EQ(err_of(Bytes(135, 0)), "scene data too short (135 bytes)");
  EXPECT_EQ(err_of(Bytes(136, 0)), "scene-parser: read 2B at offset 135, buf=136");

  // Two model ids promised, one and a half present.
  Bytes b(135, 0);
  put_i16(b, 133, 2);
  put_u32(b, 135, 7);
  b.resize(141);
  // The first id ends at 139; the second needs bytes 139 to 142 and the payload stops at 141. For
  // ids the offset in the message is that of the value itself.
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
    // Byte 97 comes out first: 51 / 255, then 0, then 255 / 255 = 1.
    EXPECT_EQ(r->ambient_color, (std::array<double, 3>{51 / 255.0, 0.0, 1.0}));
    EXPECT_EQ(r->bg_color, (std::array<double, 3>{204 / 255.0, 153 / 255.0, 102 / 255.0}));
    // read_scene leaves both optionals unset; read_scene_with_metadata fills them.
    EXPECT_FALSE(r->metadata);
    EXPECT_FALSE(r->placements);
  }
}

TEST(SceneHeader, NegativeModelCountRefusedByEveryTreeView) {
  // With 400 more bytes behind the header the refusal cannot come from running out of data.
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
  // A zero quaternion has no direction to normalise, and the reader falls back to the identity. In
  // the record above, index 2 lies beyond the single id, yet the tree view passes it on unchanged.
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
  // 16384 / 32767 is about 0.5, so the length is about 0.707 and each of the two components ends
  // at sqrt(0.5).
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

  // The factor 1/32767 cancels in normalising, so the raw int16 values will do here.
  double l = std::sqrt(1000.0 * 1000 + 2000.0 * 2000 + 3000.0 * 3000 + 4000.0 * 4000);
  double x = 1000 / l, y = 2000 / l, z = 3000 / l, w = 4000 / l;
  // Half of -0.75. The record's quaternion is the left factor and the turn (0, sn, 0, cs) the
  // right one; swapped factors would flip the signs of the z * sn and x * sn terms.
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
  // NaN is unequal to itself, so it needs isnan and a separate read.
  Rec nan{.inter_type = 3, .extra = std::numeric_limits<float>::quiet_NaN()};
  auto r = read_scene(scene_of({}, {nan}, 1));
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(std::isnan(r->objects[0].scale));
}

TEST(SceneObjects, ModelIndexMinusOneIsUnsigned) {
  Rec r1{.inter_type = 1, .model_index = -1};
  auto r = read_scene(scene_of({0xFFFFFFFFu}, {r1}, 1));
  ASSERT_TRUE(r) << r.error();
  // The int16 is sign-extended before it turns unsigned, hence 4294967295 and not 65535.
  EXPECT_EQ(r->objects[0].model_index, 4294967295u);
  EXPECT_EQ(r->model_ids[0], 4294967295u);
}

TEST(SceneObjects, HighInterTypeReadsPastItsRecord) {
  // interType 9: a 19-byte record whose position and quaternion are read
  // from the bytes after it.
  Bytes b = header({}, 2);
  // s is 137. Fields are peeked relative to s, so position x comes from 184 and quaternion w from
  // 202, past the sibling that ends at 175, while the step to the next record is 19 bytes.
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
    // Type byte and model index fit from 3 bytes on; next comes position x at +47, which ends at
    // 51.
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
  // Each field is peeked from the record's start, so the length in the message is the field's end
  // within the record and the offset does not move: one byte kept of interType 0 gives 3, the end
  // of the model index.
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
  // The list has five records but two roots: the claims of 2 and 1 children use up the three in
  // between.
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

// A chain of records from depth 0 to 31 with one child each; the record at
// depth 31 has two children at depth 32, the first of which claims three.
Bytes depth_limit_payload() {
  Bytes b = header({}, 1);
  // 31 records at depths 0 to 30, then one at 31. The 69-byte record and the last 19-byte one are
  // both its children; finding the last one intact shows where the first was taken to end.
  for (int d = 0; d < 31; ++d) append(b, record(Rec{.inter_type = 0, .children = 1}));
  append(b, record(Rec{.inter_type = 0, .model_index = 31, .children = 2}));
  append(b, record(Rec{.inter_type = 1, .model_index = 32, .children = 3}));
  append(b, record(Rec{.inter_type = 0, .model_index = 99}));
  return b;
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
  // Skips everything but the last two records: 137 + 32 * 19 = 745.
  ASSERT_TRUE(at.skip(b.size() - 19 - 69));
  auto deep = read_scene_object(at, 32);
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(deep->consumed, 69u);
  EXPECT_TRUE(deep->object.children.empty());
  // Below the limit the same record wants three children and runs out.
  auto shallow = read_scene_object(at, 31);
  // Needs the reader still on that record, so the first read must not have moved it. One child
  // fits (the 19-byte record), the second has no bytes left.
  ASSERT_FALSE(shallow);
}

TEST(SceneObjects, NegativeChildCount) {
  Bytes b = header({}, 1);
  // -5 lets the tree view use up the two records behind it as children before it fails at offset
  // 244, the end of the data.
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
  // The count is reported as 0, not as the stored -5.
  EXPECT_EQ(d->objects[0].child_count, 0u);
  EXPECT_TRUE(d->objects[0].children.empty());
  EXPECT_EQ(d->objects[0].consumed_bytes, 69u);
  EXPECT_EQ(d->total_objects, 1u);
}

TEST(SceneObjects, HugeClaimsEndInShortReads) {
  // 65535 top-level records of 19 bytes claimed, none present.
  Bytes b = header({}, 0xFFFF);
  // 137 + 19 = 156: the one record present is read, the next has no first byte.
  append(b, record(Rec{.inter_type = 0}));
  EXPECT_EQ(err_of(b), "scene-parser: read 1B at offset 156, buf=156");
  // 32767 model ids claimed.
  Bytes m(140, 0);
  // The id at 135 fits, the one at 139 has a single byte left. The large claim ends in the same
  // message as a plain short read.
  put_i16(m, 133, 32767);
  EXPECT_EQ(err_of(m), "scene-parser: read 4B at offset 139, buf=140");
}

TEST(SceneObjects, RunningOutOfMemoryIsAnError) {
  // The lambda throws in place of a real allocation failure; the guard turns the exception into an
  // error, and 4096 reappears in its text.
  auto r = with_memory_guard(4096, []() -> std::expected<SceneData, std::string> {
    throw std::bad_alloc();
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "scene-parser: not enough memory for a payload of 4096 bytes");
}

// ---------------------------------------------------------------------------
// Debug view

TEST(SceneDebug, PathsCountsAndModelIds) {
  // The list is one tree: the root claims the second and third records, the third claims the
  // fourth.
  std::vector<Rec> preorder = {
      {.inter_type = 1, .model_index = 0, .children = 2},
      {.inter_type = 0, .model_index = 1},
      {.inter_type = 1, .model_index = -1, .children = 1},
      {.inter_type = 0, .model_index = 2},  // equal to the number of ids
  };
  // 0x80000000 does not fit int32, so its model_id comes out as -2147483648, while an index
  // without an id gives -1.
  Bytes b = scene_of({11, 0x80000000u}, preorder, 1);
  auto d = read_scene_debug(b, std::nullopt);
  ASSERT_TRUE(d) << d.error();
  EXPECT_EQ(d->total_objects, 4u);
  const SceneDebugNode& top = d->objects[0];
  ASSERT_EQ(top.children.size(), 2u);
  ASSERT_EQ(top.children[1].children.size(), 1u);
  const SceneDebugNode& leaf = top.children[1].children[0];
  EXPECT_EQ(top.tree_path, "0");
  EXPECT_EQ(top.children[0].tree_path, "0/0");
  EXPECT_EQ(top.children[1].tree_path, "0/1");
  EXPECT_EQ(leaf.tree_path, "0/1/0");
  EXPECT_EQ(leaf.depth, 2u);
  EXPECT_EQ(top.model_id, 11);
  EXPECT_EQ(top.children[0].model_id, static_cast<int32_t>(0x80000000u));
  EXPECT_EQ(top.children[1].model_index, 4294967295u);
  EXPECT_EQ(top.children[1].model_id, -1);
  EXPECT_EQ(leaf.model_id, -1);
  // Own size plus subtree: 176 for the root, 88 for 0/1.
  EXPECT_EQ(top.consumed_bytes, 69u + 19u + 69u + 19u);
  EXPECT_EQ(top.children[1].consumed_bytes, 69u + 19u);
  EXPECT_EQ(top.child_count, 2u);
  EXPECT_EQ(count_debug_nodes(top), 4u);
  for (const SceneDebugNode* n : {&top, &top.children[0], &leaf}) EXPECT_FALSE(n->raw_bytes_hex);
}

TEST(SceneDebug, RawBytesHex) {
  Rec r0{.inter_type = 0, .model_index = 0x1234, .children = 1};
  Rec r3{.inter_type = 3, .extra = 1.0f};
  Bytes b = scene_of({}, {r0, r3}, 1);
  for (std::optional<bool> off : {std::optional<bool>{}, std::optional<bool>{false}}) {
    auto d = read_scene_debug(b, off);
    ASSERT_TRUE(d) << d.error();
    EXPECT_FALSE(d->objects[0].raw_bytes_hex);
  }
  auto d = read_scene_debug(b, true);
  ASSERT_TRUE(d) << d.error();
  const SceneDebugNode& top = d->objects[0];
  ASSERT_TRUE(top.raw_bytes_hex);
  // Its own 19 bytes only, not the child's.
  EXPECT_EQ(*top.raw_bytes_hex, "003412" + std::string(28, '0') + "0100");
  ASSERT_TRUE(top.children[0].raw_bytes_hex);
  // Two digits per byte: 88 bytes give 176 digits, and +67 starts at digit 134, with the float's
  // low byte first.
  EXPECT_EQ(top.children[0].raw_bytes_hex->size(), 176u);
  EXPECT_EQ(top.children[0].raw_bytes_hex->substr(134, 8), "0000803f");  // 1.0f at +67
}

TEST(SceneDebug, FieldsByInterType) {
  Rec r1{.inter_type = 1, .position = {1, 2, 3}, .quat = {0, 0, 3, 4}};
  Rec r2{.inter_type = 2, .quat = {0, 0, 0, 32767}, .extra = 0.5f};
  Rec r3{.inter_type = 3, .extra = -3.25f};
  Rec r0{.inter_type = 0};
  auto d = read_scene_debug(scene_of({}, {r1, r2, r3, r0}, 4), false);
  ASSERT_TRUE(d) << d.error();
  ASSERT_EQ(d->objects.size(), 4u);

  const SceneDebugNode& a = d->objects[0];
  EXPECT_EQ(a.obj_size, 69u);
  // Stored order is 1, 2, 3. position_three matches it; raw_position_file swaps the second and
  // third value.
  EXPECT_EQ(a.raw_position_file, (std::array<double, 3>{1, 3, 2}));
  EXPECT_EQ(a.position_three, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(a.raw_quat_i16, (std::array<int32_t, 4>{0, 0, 3, 4}));
  // Dividing by 32767 alone leaves 3 and 4 tiny; dividing by their common length of 5 then gives
  // 0.6 and 0.8.
  EXPECT_EQ(a.quat_decoded_before_normalize[3], 4 / 32767.0);
  expect_near4(a.quat_normalized, {0, 0, 0.6, 0.8});
  EXPECT_EQ(a.extra_offset67, (std::array<int32_t, 4>{0, 0, 0, 0}));
  // NaN stands for a record without the extra float, and it needs isnan because it compares
  // unequal to itself.
  EXPECT_TRUE(std::isnan(a.extra_as_float));
  EXPECT_STREQ(a.extra_meaning, "none");
  EXPECT_EQ(a.computed_scale, 1.0);
  expect_near4(a.computed_rotation, a.quat_normalized);

  const SceneDebugNode& b = d->objects[1];
  EXPECT_STREQ(b.extra_meaning, "interType2Rotation");
  EXPECT_EQ(b.extra_as_float, 0.5);
  // Half of 0.5, since a quaternion carries half the angle.
  expect_near4(b.computed_rotation, {0, std::sin(0.25), 0, std::cos(0.25)});
  EXPECT_EQ(b.computed_scale, 1.0);

  const SceneDebugNode& c = d->objects[2];
  EXPECT_STREQ(c.extra_meaning, "interType3Scale");
  EXPECT_EQ(c.computed_scale, -3.25);
  EXPECT_EQ(c.extra_as_float, -3.25);
  // 0xC0500000, so the bytes from the low end are 0, 0, 80 and 192.
  uint32_t bits = std::bit_cast<uint32_t>(-3.25f);
  EXPECT_EQ(c.extra_offset67, (std::array<int32_t, 4>{int32_t(bits & 255), int32_t((bits >> 8) & 255),
                                                      int32_t((bits >> 16) & 255), int32_t(bits >> 24)}));

  const SceneDebugNode& z = d->objects[3];
  // These are defaults; the 19-byte record has no bytes for them. Raw and decoded w are both 1, so
  // the raw value is not 32767 here.
  EXPECT_EQ(z.raw_position_file, (std::array<double, 3>{0, 0, 0}));
  EXPECT_EQ(z.raw_quat_i16, (std::array<int32_t, 4>{0, 0, 0, 1}));
  EXPECT_EQ(z.quat_decoded_before_normalize, (std::array<double, 4>{0, 0, 0, 1}));
  EXPECT_EQ(z.computed_rotation, (std::array<double, 4>{0, 0, 0, 1}));
  EXPECT_TRUE(std::isnan(z.extra_as_float));
  EXPECT_STREQ(z.extra_meaning, "none");
}

TEST(SceneDebug, ShortReadsOfTheExtraBytes) {
  // The four bytes at +67 are peeked one by one before the float.
  struct Case {
    size_t keep;
    size_t debug_want;
    size_t tree_want;
  };
  // Columns: bytes kept, then the length each view asks for. At 67 to 70 the debug view names the
  // first missing byte, the tree view the end of the float at 71. At 74 the float fits and both
  // miss the last byte of the child count.
  const Case cases[] = {{67, 68, 71}, {68, 69, 71}, {69, 70, 71}, {70, 71, 71}, {74, 75, 75}};
  for (const Case& c : cases) {
    Bytes b = header({}, 1);
    size_t at = b.size();
    Bytes rec = record(Rec{.inter_type = 2});
    rec.resize(c.keep);
    append(b, rec);
    auto msg = [&](size_t want) {
      return "scene-parser: read " + std::to_string(want) + "B at offset " + std::to_string(at) +
             ", buf=" + std::to_string(b.size());
    };
    EXPECT_EQ(debug_err_of(b), msg(c.debug_want)) << c.keep;
    EXPECT_EQ(err_of(b), msg(c.tree_want)) << c.keep;
    // Without raw bytes the same message.
    auto d = read_scene_debug(b, false);
    ASSERT_FALSE(d);
    EXPECT_EQ(d.error(), msg(c.debug_want));
  }
  EXPECT_EQ(debug_err_of(Bytes(135, 0)), "scene data too short (135 bytes)");
}

TEST(SceneDebug, DepthLimitMatchesTreeView) {
  Bytes b = depth_limit_payload();
  auto d = read_scene_debug(b, false);
  ASSERT_TRUE(d) << d.error();
  // 31 chained records, one at depth 31 and two at depth 32; the three children claimed at depth
  // 32 are not counted.
  EXPECT_EQ(d->total_objects, 34u);
  const SceneDebugNode* n = &d->objects[0];
  for (int i = 0; i < 31; ++i) n = &n->children[0];
  ASSERT_EQ(n->children.size(), 2u);
  EXPECT_EQ(n->children[0].depth, 32u);
  EXPECT_EQ(n->children[0].child_count, 3u);
  EXPECT_TRUE(n->children[0].children.empty());
  EXPECT_EQ(n->children[0].consumed_bytes, 69u);
  EXPECT_EQ(n->children[1].model_id, -1);

  // The node reader on the record itself: at depth 32 it reads no child and
  // consumes its own size; one level higher it wants its three children.
  SceneReader at(b);
  ASSERT_TRUE(at.skip(b.size() - 19 - 69));
  auto deep = read_scene_debug_node(at, 32, "p", {}, true);
  ASSERT_TRUE(deep) << deep.error();
  EXPECT_EQ(deep->tree_path, "p");
  EXPECT_EQ(deep->depth, 32u);
  EXPECT_EQ(deep->child_count, 3u);
  EXPECT_TRUE(deep->children.empty());
  EXPECT_EQ(deep->consumed_bytes, 69u);
  ASSERT_TRUE(deep->raw_bytes_hex);
  EXPECT_EQ(deep->raw_bytes_hex->size(), 138u);
  // Reads from the same place as the call above; had that call moved the reader, the childless
  // 19-byte record would be read and this would succeed.
  EXPECT_FALSE(read_scene_debug_node(at, 31, "p", {}, false));
}

// ---------------------------------------------------------------------------
// Metadata block

TEST(SceneMetadata, PayloadLengths) {
  // The last float of the bounds ends at byte 95, yet 95 bytes are refused and 96 are accepted
  // below.
  auto short_one = read_scene_metadata(Bytes(95, 0));
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "VKtu payload too short for metadata (95 bytes)");

  Bytes b(96, 0);
  // Min starts at 31, max at 43, sphere centre at 79, radius at 91; the second component of each
  // triple is left at zero.
  put_f32(b, 31, -1.0f);
  put_f32(b, 39, -3.0f);
  put_f32(b, 43, 4.0f);
  put_f32(b, 51, 6.5f);
  put_f32(b, 79, 7.0f);
  put_f32(b, 87, 9.0f);
  put_f32(b, 91, 10.0f);
  auto m = read_scene_metadata(b);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->bounds_min, (std::array<double, 3>{-1, 0, -3}));
  EXPECT_EQ(m->bounds_max, (std::array<double, 3>{4, 0, 6.5}));
  EXPECT_EQ(m->bounds_sphere, (std::array<double, 3>{7, 0, 9}));
  EXPECT_EQ(m->bounds_sphere_radius, 10.0);
  // The catalog offset is 135 even for a payload that ends before it, and a missing count byte
  // reads as 0.
  EXPECT_EQ(m->catalog_offset, 135);
  EXPECT_EQ(m->catalog_count, 0);
  EXPECT_TRUE(m->model_catalog.empty());
  EXPECT_EQ(m->placement_record_length, 0);
  EXPECT_EQ(m->placement_start_offset, -1);

  // The count byte is there but no whole id is: the claim of 7 is kept, the list stays empty.
  for (size_t len : {134u, 135u}) {
    Bytes c(len, 0);
    c[133] = 7;
    auto mc = read_scene_metadata(c);
    ASSERT_TRUE(mc) << mc.error();
    EXPECT_EQ(mc->catalog_count, 7);
    EXPECT_TRUE(mc->model_catalog.empty());
  }
  Bytes c(133, 0);
  auto mc = read_scene_metadata(c);
  ASSERT_TRUE(mc);
  EXPECT_EQ(mc->catalog_count, 0);
}

TEST(SceneMetadata, CatalogCountBeyondThePayload) {
  Bytes b(135, 0);
  // 200 has its top bit set and stays 200, so the byte is read unsigned; taken as an int16
  // together with the next byte, the count would be negative.
  b[133] = 200;
  b[134] = 0x80;  // not part of the catalog count
  for (uint32_t i = 0; i < 10; ++i) put_u32(b, 135 + 4 * i, 100 + i);
  b.resize(178);  // ten whole ids and three bytes
  auto m = read_scene_metadata(b);
  ASSERT_TRUE(m) << m.error();
  EXPECT_EQ(m->catalog_count, 200);
  // 43 bytes follow the header, which makes ten ids and a rest of three bytes that is dropped.
  ASSERT_EQ(m->model_catalog.size(), 10u);
  EXPECT_EQ(m->model_catalog[9], 109u);
  // The scan would start at 175, past its limit of 109.
  EXPECT_EQ(m->placement_start_offset, -1);
  EXPECT_EQ(m->placement_record_length, 0);
}

// ---------------------------------------------------------------------------
// Placement records

struct Placement {
  // Unchanged, these values pass validation at 69, 75 and 88 bytes, so a refused record points to
  // what the test altered.
  uint16_t candidate_id = 0x0102;
  uint8_t visibility = 2;
  uint16_t catalog_index = 0;
  uint32_t raw_color = 0xAABBCCDD;
  std::array<float, 3> min{-10, -10, -10};
  std::array<float, 3> max{10, 10, 10};
  std::array<float, 3> sphere{0, 0, 0};
  float radius = 5;
  std::array<float, 3> position{1, 2, 3};
  std::array<int16_t, 4> quat{0, 0, 0, 32767};
  float uniform_scale = 1.0f;
  uint16_t animation_offset = 0x0304;
  std::array<int16_t, 4> anim{-1, -1, -1, -1};
  std::array<uint8_t, 4> blend{5, 6, 7, 8};
  uint8_t billboard = 2;
};

// Fields up to the quaternion, which ends at 69, sit at the same place in each length. 75 adds the
// scale at 69 and the animation offset at 73; 88 adds four ids at 75, four bytes at 83 and the
// billboard byte at 87. Since longer forms only append, one 88-byte record can be read at the
// shorter lengths too. The buffer is grown to fit, and bytes outside the record are left alone.
void write_placement(Bytes& b, size_t o, uint32_t len, const Placement& p) {
  grow(b, o + len);
  put_u16(b, o, p.candidate_id);
  put_u8(b, o + 2, p.visibility);
  put_u16(b, o + 3, p.catalog_index);
  put_u32(b, o + 5, p.raw_color);
  for (size_t i = 0; i < 3; ++i) {
    put_f32(b, o + 9 + 4 * i, p.min[i]);
    put_f32(b, o + 21 + 4 * i, p.max[i]);
    put_f32(b, o + 33 + 4 * i, p.sphere[i]);
    put_f32(b, o + 49 + 4 * i, p.position[i]);
  }
  put_f32(b, o + 45, p.radius);
  for (size_t i = 0; i < 4; ++i) put_i16(b, o + 61 + 2 * i, p.quat[i]);
  if (len >= 75) {
    put_f32(b, o + 69, p.uniform_scale);
    put_u16(b, o + 73, p.animation_offset);
  }
  if (len == 88) {
    for (size_t i = 0; i < 4; ++i) put_i16(b, o + 75 + 2 * i, p.anim[i]);
    for (size_t i = 0; i < 4; ++i) put_u8(b, o + 83 + i, p.blend[i]);
    put_u8(b, o + 87, p.billboard);
  }
}

Bytes placement_bytes(uint32_t len, const Placement& p) {
  Bytes b;
  write_placement(b, 0, len, p);
  return b;
}

// One good id, then the two kinds that are refused: 0, and a value that is negative as int32. An
// index of 3 is past the end.
const std::vector<uint32_t> kCatalog = {5, 0, 0x80000000u};

bool valid(uint32_t len, const Placement& p) {
  return read_placement_candidate(placement_bytes(len, p), 0, len, kCatalog).has_value();
}

TEST(ScenePlacement, FieldsOfEachLength) {
  Placement p;
  p.anim = {7, -2, 300, -32768};
  Bytes b = placement_bytes(88, p);
  auto r88 = read_placement_candidate(b, 0, 88, kCatalog);
  ASSERT_TRUE(r88);
  EXPECT_EQ(r88->offset, 0);
  EXPECT_EQ(r88->record_length, 88);
  EXPECT_EQ(r88->candidate_id, 0x0102u);
  EXPECT_EQ(r88->visibility_code, 2u);
  EXPECT_STREQ(r88->visibility_name, "Standard");
  EXPECT_EQ(r88->model_id, 5);
  EXPECT_EQ(r88->raw_color, 0xAABBCCDDu);
  EXPECT_EQ(r88->bounds.min, (std::array<double, 3>{-10, -10, -10}));
  EXPECT_EQ(r88->bounds.sphere_radius, 5.0);
  EXPECT_EQ(r88->position, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(r88->rotation, (std::array<double, 4>{0, 0, 0, 1}));
  EXPECT_EQ(r88->uniform_scale, 1.0);
  EXPECT_EQ(r88->animation_offset, 0x0304u);
  EXPECT_EQ(r88->anim_color_id, 7);
  EXPECT_EQ(r88->anim_texture_transform_id, -2);
  EXPECT_EQ(r88->anim_texture_id, 300);
  EXPECT_EQ(r88->anim_unknown, -32768);
  EXPECT_EQ(r88->source_blending, 5u);
  EXPECT_EQ(r88->destination_blending, 6u);
  EXPECT_EQ(r88->render_flag_a, 7u);
  EXPECT_EQ(r88->render_flag_b, 8u);
  EXPECT_TRUE(r88->billboard);

  p.uniform_scale = 2.5f;
  // Reading the 88 bytes at length 75 keeps scale and animation offset; what lies from 75 on is
  // ignored and reported as -1, 0 or false.
  auto r75 = read_placement_candidate(placement_bytes(88, p), 0, 75, kCatalog);
  ASSERT_TRUE(r75);
  EXPECT_EQ(r75->uniform_scale, 2.5);
  EXPECT_EQ(r75->animation_offset, 0x0304u);
  EXPECT_EQ(r75->anim_color_id, -1);
  EXPECT_EQ(r75->source_blending, 0u);
  EXPECT_FALSE(r75->billboard);

  auto r69 = read_placement_candidate(placement_bytes(88, p), 0, 69, kCatalog);
  ASSERT_TRUE(r69);
  EXPECT_EQ(r69->uniform_scale, 1.0);
  EXPECT_EQ(r69->animation_offset, 0u);
  EXPECT_EQ(r69->anim_unknown, -1);

  // Offsets are kept; the record must fit in the bytes.
  Bytes shifted(7, 0);
  append(shifted, placement_bytes(75, p));
  // The buffer has 7 + 75 = 82 bytes, so length 75 just fits at offset 7 and length 88 would need
  // 95.
  EXPECT_EQ(read_placement_candidate(shifted, 7, 75, kCatalog)->offset, 7);
  EXPECT_FALSE(read_placement_candidate(shifted, 7, 88, kCatalog));
  EXPECT_FALSE(read_placement_candidate(shifted, 1000, 69, kCatalog));
  EXPECT_FALSE(read_placement_candidate(shifted, 7, 69, {}));
}

TEST(ScenePlacement, ValidationBounds) {
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    uint32_t len;
    bool want;
    void (*edit)(Placement&);
  };
  // Several limits are tested from both sides. The position may lie outside the box by a margin
  // that depends on the width along that axis: 15 for a width of 20, so 25 passes and 25.01 does
  // not, and 1.0 for a flat box. Quaternion length must lie between 0.01 and 1.5: 295 / 32767 is
  // 0.009, 328 / 32767 just over 0.01. The scale excludes 0.0001f but includes 100, and at length
  // 69 it is not part of the record.
  const Case cases[] = {
      {"defaults", 88, true, [](Placement&) {}},
      {"visibility 4", 88, true, [](Placement& p) { p.visibility = 4; }},
      {"visibility 5", 88, true, [](Placement& p) { p.visibility = 5; }},
      {"visibility 6", 88, false, [](Placement& p) { p.visibility = 6; }},
      {"catalog index at the end", 88, false, [](Placement& p) { p.catalog_index = 3; }},
      {"model id 0", 88, false, [](Placement& p) { p.catalog_index = 1; }},
      {"model id negative", 88, false, [](Placement& p) { p.catalog_index = 2; }},
      {"min not finite", 88, false, [](Placement& p) { p.min[1] = -inf; }},
      {"max not finite", 88, false, [](Placement& p) { p.max[2] = nan; }},
      {"min above max", 88, false, [](Placement& p) { p.min[2] = 11; }},
      {"centre not finite", 88, false, [](Placement& p) { p.sphere[0] = nan; }},
      {"radius negative", 88, false, [](Placement& p) { p.radius = -1; }},
      {"radius minus zero", 88, true, [](Placement& p) { p.radius = -0.0f; }},
      {"radius infinite", 88, false, [](Placement& p) { p.radius = inf; }},
      {"radius above 5000", 88, false, [](Placement& p) { p.radius = 5000.5f; }},
      {"radius 5000", 88, true, [](Placement& p) { p.radius = 5000; }},
      {"min below -5000", 88, false,
       [](Placement& p) { p.min[0] = -5001; p.position[0] = -5000; }},
      {"centre outside box", 88, false, [](Placement& p) { p.sphere[1] = 10.5f; }},
      {"position not finite", 88, false, [](Placement& p) { p.position[0] = nan; }},
      {"position at the margin", 88, true, [](Placement& p) { p.position[0] = 25; }},
      {"position past the margin", 88, false, [](Placement& p) { p.position[0] = 25.01f; }},
      {"flat box, 1.0 outside", 88, true,
       [](Placement& p) { p.min[1] = p.max[1] = 2; p.sphere[1] = 2; p.position[1] = 3; }},
      {"flat box, 1.01 outside", 88, false,
       [](Placement& p) { p.min[1] = p.max[1] = 2; p.sphere[1] = 2; p.position[1] = 3.01f; }},
      {"flat box, 1.0 below", 88, true,
       [](Placement& p) { p.min[0] = p.max[0] = 0; p.sphere[0] = 0; p.position[0] = -1; }},
      {"quaternion 0.009", 88, false, [](Placement& p) { p.quat = {0, 0, 0, 295}; }},
      {"quaternion 0.01", 88, true, [](Placement& p) { p.quat = {0, 0, 0, 328}; }},
      {"quaternion 1.51", 88, false, [](Placement& p) { p.quat = {24739, 24739, 24739, 24739}; }},
      {"quaternion 1.5", 88, true, [](Placement& p) { p.quat = {24575, 24575, 24575, 24575}; }},
      {"scale 100", 88, true, [](Placement& p) { p.uniform_scale = 100; }},
      {"scale above 100", 88, false,
       [](Placement& p) { p.uniform_scale = std::nextafter(100.0f, 200.0f); }},
      {"scale 0.0001", 88, false, [](Placement& p) { p.uniform_scale = 0.0001f; }},
      {"scale above 0.0001", 88, true,
       [](Placement& p) { p.uniform_scale = std::nextafter(0.0001f, 1.0f); }},
      {"scale 0", 88, false, [](Placement& p) { p.uniform_scale = 0; }},
      {"scale NaN", 75, false, [](Placement& p) { p.uniform_scale = nan; }},
      {"scale ignored at 69", 69, true, [](Placement& p) { p.uniform_scale = nan; }},
  };
  for (const Case& c : cases) {
    Placement p;
    c.edit(p);
    EXPECT_EQ(valid(c.len, p), c.want) << c.what;
  }
}

TEST(ScenePlacement, VisibilityNames) {
  const char* want[] = {"Grouping", "Floor", "Standard", "MapVFX", "Unknown", "Unknown"};
  // Being accepted and having a real name are separate things: 4 and 5 pass as Unknown, while 6
  // has no name and is refused as a record.
  for (uint8_t code = 0; code < 6; ++code) {
    Placement p;
    p.visibility = code;
    auto r = read_placement_candidate(placement_bytes(69, p), 0, 69, kCatalog);
    ASSERT_TRUE(r) << int(code);
    EXPECT_STREQ(r->visibility_name, want[code]);
  }
  EXPECT_EQ(visibility_name(6), nullptr);
}

// ---------------------------------------------------------------------------
// Placement scan

// A payload with a one-id catalog, no objects, and room up to `len`.
Bytes scan_payload(size_t len) {
  // With one id the header takes 141 bytes, and a smaller len would cut into it. The zeros added
  // behind it are not valid records, because a zero quaternion is too short.
  Bytes b = header({5}, 0);
  b.resize(len, 0);
  return b;
}
// 135 + 4, directly behind the one id; the object count occupies the same two bytes.
constexpr size_t kScanStart = 139;

struct Found {
  int32_t offset;
  int32_t length;
  bool operator==(const Found&) const = default;
};
std::vector<Found> found(const PlacementScan& s) {
  std::vector<Found> out;
  for (const auto& p : s.placements) out.push_back({p.offset, p.record_length});
  return out;
}

TEST(ScenePlacementScan, ChainsOfTwoAndThree) {
  const std::vector<uint32_t> cat = {5};
  Placement p;
  // Two records alone: scores 2 and 1, no run.
  Bytes two = scan_payload(200 + 138);
  write_placement(two, 200, 69, p);
  write_placement(two, 269, 69, p);
  PlacementScan s2 = scan_placements(two, kScanStart, cat);
  EXPECT_TRUE(s2.placements.empty());
  EXPECT_EQ(s2.start_offset, -1);
  EXPECT_EQ(s2.record_length, 0);

  // Three make a run of three.
  Bytes three = scan_payload(200 + 207);
  for (size_t i = 0; i < 3; ++i) write_placement(three, 200 + 69 * i, 69, p);
  PlacementScan s3 = scan_placements(three, kScanStart, cat);
  // 407 bytes give a limit of 338, exactly where the third record starts. The search does not
  // start at the limit itself, but a chain begun earlier may still take in a record there.
  EXPECT_EQ(found(s3), (std::vector<Found>{{200, 69}, {269, 69}, {338, 69}}));
  EXPECT_EQ(s3.start_offset, 200);
  EXPECT_EQ(s3.record_length, 69);

  // The same bytes through both exports' readers.
  auto m = read_scene_metadata(three);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->placement_start_offset, 200);
  EXPECT_EQ(m->placement_record_length, 69);
  auto wm = read_scene_with_metadata(three);
  ASSERT_TRUE(wm) << wm.error();
  ASSERT_TRUE(wm->metadata && wm->placements);
  EXPECT_EQ(wm->placements->size(), 3u);
  EXPECT_EQ(wm->metadata->placement_start_offset, 200);
  EXPECT_EQ(wm->metadata->model_catalog, cat);

  // An empty catalog makes every candidate invalid.
  EXPECT_TRUE(scan_placements(three, kScanStart, {}).placements.empty());
  // A start at or past the limit scans nothing.
  EXPECT_TRUE(scan_placements(three, three.size() - 69, cat).placements.empty());
  // Records before the start are not seen; the chain's tail is too short.
  EXPECT_TRUE(scan_placements(three, 201, cat).placements.empty());
}

TEST(ScenePlacementScan, LongerRecordsWinOnScoreTiesKeepTheShorter) {
  const size_t p0 = 200;
  Bytes b = scan_payload(p0 + 264);
  Placement p;
  for (size_t i = 0; i < 3; ++i) write_placement(b, p0 + 88 * i, 88, p);
  // The 69- and 75-byte readings of each record are valid too.
  for (uint32_t len : PLACEMENT_RECORD_LENGTHS) {
    EXPECT_TRUE(read_placement_candidate(b, p0, len, std::vector<uint32_t>{5})) << len;
  }
  // Each record in a run picks its own length. At 200 and 288 the 88-byte reading leads on to
  // another record and scores higher; at 376 no reading has a successor, so the tie goes to 69.
  // record_length reports the first record's length.
  PlacementScan s = scan_placements(b, kScanStart, std::vector<uint32_t>{5});
  EXPECT_EQ(found(s), (std::vector<Found>{{200, 88}, {288, 88}, {376, 69}}));
  EXPECT_EQ(s.start_offset, 200);
  EXPECT_EQ(s.record_length, 88);
}

TEST(ScenePlacementScan, LaterPositionWinsAndSearchResumesPastTheRun) {
  // A mostly zero 69-byte pattern that reads as a valid record both at its
  // start and 10 bytes in: the quaternion w of the first reading (+67) and
  // the quaternion z of the second one (+6 of the next period).
  const size_t p0 = 300;
  const std::vector<uint32_t> cat = {5};
  Bytes b = scan_payload(p0 + 69 * 5 + 200 + 207);
  // Each 0xFF 0x7F pair is the int16 32767, enough for a unit quaternion. The zeros around it also
  // pass: index 0 names id 5, and box, centre and position coincide.
  for (size_t k = 0; k < 5; ++k) {
    size_t o = p0 + 69 * k;
    b[o + 6] = 0xFF;
    b[o + 7] = 0x7F;
    // The fifth period lacks w, so the readings from p0 stop at four and tie with those from p0 +
    // 10.
    if (k < 4) {
      b[o + 67] = 0xFF;
      b[o + 68] = 0x7F;
    }
  }
  // Break readings that would otherwise chain into the pattern from before
  // it or from 14 bytes in.
  size_t o5 = p0 + 69 * 4;
  for (size_t i = 10; i < 14; i += 2) {
    b[o5 + i] = 0xFF;
    b[o5 + i + 1] = 0x7F;
  }
  for (size_t i = p0 - 60; i < p0 - 50; ++i) b[i] = 0xFF;
  // A separate chain after the run.
  const size_t later = p0 + 69 * 5 + 200;
  for (size_t i = 0; i < 3; ++i) write_placement(b, later + 69 * i, 69, Placement{});

  // Both p and p + 10 start chains of four.
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_TRUE(read_placement_candidate(b, p0 + 69 * k, 69, cat)) << k;
    EXPECT_TRUE(read_placement_candidate(b, p0 + 10 + 69 * k, 69, cat)) << k;
  }
  // On the tie the later start, 310, is taken over 300. The run covers 310 to 586, and the search
  // continues behind it to find the chain at 300 + 345 + 200 = 845. Both runs end up in one list,
  // but start_offset names the first.
  PlacementScan s = scan_placements(b, kScanStart, cat);
  const int32_t q = static_cast<int32_t>(p0 + 10);
  const int32_t l = static_cast<int32_t>(later);
  EXPECT_EQ(found(s), (std::vector<Found>{{q, 69},
                                          {q + 69, 69},
                                          {q + 138, 69},
                                          {q + 207, 69},
                                          {l, 69},
                                          {l + 69, 69},
                                          {l + 138, 69}}));
  EXPECT_EQ(s.start_offset, q);
  EXPECT_EQ(s.record_length, 69);
}

TEST(ScenePlacementScan, BestStartWithinSixtyFourBytes) {
  // Readings at p (three records) and at p + 64, p + 62 and p + 66 (four
  // each) of a mostly zero 69-byte pattern; p + 66 lies past the window.
  const size_t p0 = 300;
  const std::vector<uint32_t> cat = {5};
  Bytes b = scan_payload(p0 + 69 * 6 + 100);
  for (size_t k = 0; k <= 4; ++k) {
    size_t o = p0 + 69 * k;
    if (k <= 2) {  // quaternion x of the readings at p
      b[o + 61] = 0xFF;
      b[o + 62] = 0x7F;
    }
    if (k >= 1) {  // quaternion y of the readings at p + 64
      // The same pair serves three readings: it is y for p0 + 64, z for p0 + 62 and x for p0 + 66,
      // each looking into the following period.
      b[o + 58] = 0xFF;
      b[o + 59] = 0x7F;
    }
  }
  // Visibility is read at +2 and 6 is refused, so readings that start at p0 - 6 and p0 - 4 drop
  // out.
  b[p0 - 4] = 6;  // no chain of three before p
  b[p0 - 2] = 6;
  for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(read_placement_candidate(b, p0 + 69 * k, 69, cat));
  // From the fourth period on, the quaternion of this reading is zero and the record is refused.
  EXPECT_FALSE(read_placement_candidate(b, p0 + 69 * 3, 69, cat));
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_TRUE(read_placement_candidate(b, p0 + 64 + 69 * k, 69, cat));
    EXPECT_TRUE(read_placement_candidate(b, p0 + 66 + 69 * k, 69, cat));
  }
  // Four records beat the three at p0, and between p0 + 62 and p0 + 64 the later start wins.
  PlacementScan s = scan_placements(b, kScanStart, cat);
  const int32_t q = static_cast<int32_t>(p0 + 64);
  EXPECT_EQ(found(s), (std::vector<Found>{{q, 69}, {q + 69, 69}, {q + 138, 69}, {q + 207, 69}}));
  EXPECT_EQ(s.start_offset, q);
}

TEST(ScenePlacementScan, StartsRightAfterTheCatalogRead) {
  // A chain of three placement records laid at the first byte after the
  // catalog is found; the same chain one byte earlier is not, its tail alone
  // being two records. The object count (0) is the first record's candidateId.
  for (uint16_t count : {1, 10, 200}) {
    const std::vector<uint32_t> ids(count, 5);
    const size_t start = 135 + 4 * size_t{count};
    for (int shift : {0, -1}) {
      Bytes b = header(ids, 0);
      Placement p;
      p.candidate_id = 0;
      p.visibility = 0;  // the object count's high byte when shifted
      // Adding -1 to the unsigned start wraps round to start - 1. Whichever the shift, zeros land
      // on the object count, so the tree stays empty and the payload parses.
      for (size_t i = 0; i < 3; ++i) write_placement(b, start + shift + 69 * i, 69, p);
      const int32_t want = shift == 0 ? static_cast<int32_t>(start) : -1;
      auto m = read_scene_metadata(b);
      ASSERT_TRUE(m) << m.error();
      EXPECT_EQ(m->model_catalog.size(), count);
      EXPECT_EQ(m->placement_start_offset, want) << count << " shift " << shift;
      auto wm = read_scene_with_metadata(b);
      ASSERT_TRUE(wm) << wm.error();
      EXPECT_TRUE(wm->objects.empty());
      EXPECT_EQ(wm->placements->size(), shift == 0 ? 3u : 0u) << count << " shift " << shift;
      EXPECT_EQ(wm->metadata->placement_start_offset, want);
    }
  }
}

TEST(ScenePlacementScan, WithMetadataKeepsTheTree) {
  // Object tree and placements are independent readings of the bytes.
  Bytes b = scene_of({5}, {Rec{.inter_type = 1}}, 1);
  // The object record ends at 210 and the chain starts at 223, so the scan from 139 has to cross
  // the record first.
  size_t at = b.size() + 13;
  for (size_t i = 0; i < 3; ++i) write_placement(b, at + 75 * i, 75, Placement{});
  auto r = read_scene_with_metadata(b);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->objects.size(), 1u);
  ASSERT_TRUE(r->placements);
  ASSERT_EQ(r->placements->size(), 3u);
  EXPECT_EQ((*r->placements)[0].offset, static_cast<int32_t>(at));
  EXPECT_EQ(r->metadata->placement_record_length, 75);
  EXPECT_EQ(r->metadata->catalog_count, 1);

  // Without a run both parts are still present, the list empty.
  auto none = read_scene_with_metadata(scene_of({5}, {}, 0));
  ASSERT_TRUE(none);
  ASSERT_TRUE(none->placements && none->metadata);
  EXPECT_TRUE(none->placements->empty());
  EXPECT_EQ(none->metadata->placement_start_offset, -1);

  // The metadata view would accept 135 bytes, but here the tree view's minimum decides and its
  // message is returned.
  auto short_one = read_scene_with_metadata(Bytes(135, 0));
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "scene data too short (135 bytes)");
}

}  // namespace

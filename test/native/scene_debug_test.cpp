/*
 * Builds scene payloads byte by byte with the helpers from scene_payloads.h, runs read_scene_debug
 * on them and compares the returned nodes with values worked out from the layout. Records go in as
 * a flat preorder list, so the nesting comes from the child counts alone. Where the debug view and
 * the tree view should differ, the same bytes are also passed to err_of. The depth test calls
 * read_scene_debug_node directly as well, on a SceneReader moved to one record.
 */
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
// Debug view

TEST(SceneDebug, PathsCountsAndModelIds) {
  // The first record claims two children, so the second and third records become 0/0 and 0/1, and
  // the fourth hangs under 0/1.
  std::vector<Rec> preorder = {
      {.inter_type = 1, .model_index = 0, .children = 2},
      {.inter_type = 0, .model_index = 1},
      {.inter_type = 1, .model_index = -1, .children = 1},
      {.inter_type = 0, .model_index = 2},  // equal to the number of ids
  };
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
  // A stored index of -1 is widened to 4294967295. Neither that nor index 2 has an entry in the
  // two-id list, so both give model_id -1.
  EXPECT_EQ(top.children[1].model_index, 4294967295u);
  EXPECT_EQ(top.children[1].model_id, -1);
  EXPECT_EQ(leaf.model_id, -1);
  // The subtree is counted in: 69 + 19 + 69 + 19 = 176 bytes.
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
  // 88 bytes at two hex digits each; byte 67 starts at digit 134.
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
  // The record holds 1, 2, 3 from +47 on. position_three keeps that order, raw_position_file has
  // the last two swapped.
  EXPECT_EQ(a.raw_position_file, (std::array<double, 3>{1, 3, 2}));
  EXPECT_EQ(a.position_three, (std::array<double, 3>{1, 2, 3}));
  EXPECT_EQ(a.raw_quat_i16, (std::array<int32_t, 4>{0, 0, 3, 4}));
  EXPECT_EQ(a.quat_decoded_before_normalize[3], 4 / 32767.0);
  // (0, 0, 3, 4) has length 5, so the common factor 1/32767 drops out and 0.6 and 0.8 remain.
  expect_near4(a.quat_normalized, {0, 0, 0.6, 0.8});
  EXPECT_EQ(a.extra_offset67, (std::array<int32_t, 4>{0, 0, 0, 0}));
  EXPECT_TRUE(std::isnan(a.extra_as_float));
  EXPECT_STREQ(a.extra_meaning, "none");
  EXPECT_EQ(a.computed_scale, 1.0);
  expect_near4(a.computed_rotation, a.quat_normalized);

  const SceneDebugNode& b = d->objects[1];
  EXPECT_STREQ(b.extra_meaning, "interType2Rotation");
  EXPECT_EQ(b.extra_as_float, 0.5);
  expect_near4(b.computed_rotation, {0, std::sin(0.25), 0, std::cos(0.25)});
  EXPECT_EQ(b.computed_scale, 1.0);

  const SceneDebugNode& c = d->objects[2];
  EXPECT_STREQ(c.extra_meaning, "interType3Scale");
  EXPECT_EQ(c.computed_scale, -3.25);
  EXPECT_EQ(c.extra_as_float, -3.25);
  // -3.25f is 0xC0500000, so the four bytes from +67 on are 0, 0, 80, 192.
  uint32_t bits = std::bit_cast<uint32_t>(-3.25f);
  EXPECT_EQ(c.extra_offset67, (std::array<int32_t, 4>{int32_t(bits & 255), int32_t((bits >> 8) & 255),
                                                      int32_t((bits >> 16) & 255), int32_t(bits >> 24)}));

  const SceneDebugNode& z = d->objects[3];
  // A 19-byte record has no room for position or quaternion; zeros and the identity stand in, and
  // the raw view shows 1 for w, not 32767.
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
  // With 67 bytes kept the debug view stops at the first single byte (68), while the tree view
  // asks for the whole float (71). With 74 kept both get past the float and stop at the child
  // count, which ends at 75.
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
  // 31 chained records, the one at depth 31 and its two children: 31 + 1 + 2 = 34.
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
  // Fails only if the call above left the reader on the 69-byte record: from the 19-byte record
  // behind it, which claims no children, the read would succeed.
  EXPECT_FALSE(read_scene_debug_node(at, 31, "p", {}, false));
}

}  // namespace

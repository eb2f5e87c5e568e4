/*
 * Checks two readings of a scene payload: the metadata block with its model catalog, and the
 * placement records found by scanning the bytes behind that catalog. write_placement lays out a
 * record of 69, 75 or 88 bytes; the tests pass such records one at a time to
 * read_placement_candidate, or place chains of them in a payload from scan_payload and compare
 * what scan_placements returns. The scan tests depend on the acceptance limits that the
 * single-record tests pin down. Some of them repeat the check through read_scene_metadata and
 * read_scene_with_metadata, which must report the same start.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "parsers/scene/scene.h"
#include "scene_payloads.h"

namespace {

using namespace vk::scene;
using namespace vk::scene::payloads;

// ---------------------------------------------------------------------------
// Metadata block

TEST(SceneMetadata, PayloadLengths) {
  // The radius float ends at byte 95, but 95 bytes are still refused; 96 is the shortest payload
  // accepted here.
  auto short_one = read_scene_metadata(Bytes(95, 0));
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "VKtu payload too short for metadata (95 bytes)");

  // Bounds: min at 31, max at 43, sphere centre at 79, radius at 91. The middle component of each
  // triple stays zero.
  Bytes b(96, 0);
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
  // The offset is reported as 135 even though this payload ends at 96. Byte 133, which holds the
  // count, is absent and reads as 0.
  EXPECT_EQ(m->catalog_offset, 135);
  EXPECT_EQ(m->catalog_count, 0);
  EXPECT_TRUE(m->model_catalog.empty());
  EXPECT_EQ(m->placement_record_length, 0);
  EXPECT_EQ(m->placement_start_offset, -1);

  // Byte 133 is present but no id follows it: the claimed count of 7 is kept while the catalog
  // stays empty.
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
  b[133] = 200;
  b[134] = 0x80;  // not part of the catalog count
  for (uint32_t i = 0; i < 10; ++i) put_u32(b, 135 + 4 * i, 100 + i);
  b.resize(178);  // ten whole ids and three bytes
  auto m = read_scene_metadata(b);
  ASSERT_TRUE(m) << m.error();
  // The count is reported as claimed, the list holds what fits: (178 - 135) / 4 gives ten ids, the
  // last being 100 + 9. The three leftover bytes form no id.
  EXPECT_EQ(m->catalog_count, 200);
  ASSERT_EQ(m->model_catalog.size(), 10u);
  EXPECT_EQ(m->model_catalog[9], 109u);
  // The scan would start at 175, past its limit of 109.
  EXPECT_EQ(m->placement_start_offset, -1);
  EXPECT_EQ(m->placement_record_length, 0);
}

// ---------------------------------------------------------------------------
// Placement records

struct Placement {
  // The defaults describe a record that passes validation at each of the three lengths, so a test
  // can change what it is about and leave the rest alone.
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

// Layout shared by the three lengths: id at 0, visibility at 2, catalog index at 3, colour at 5,
// min at 9, max at 21, sphere centre at 33, radius at 45, position at 49, quaternion at 61 to 68.
// Longer records only append fields, which is why the head of an 88-byte record also reads as a
// 69- or 75-byte one. The buffer grows when needed, and bytes outside the record stay as they
// were.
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

// Index 0 is the usable entry. Index 1 holds id 0 and index 2 an id that is negative as int32;
// both are refused, as is index 3, past the end.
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
  // The same 88 bytes read as a 75-byte record: scale and animation offset come from the bytes,
  // the fields from 75 on take their defaults (-1, 0, false).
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
  // 7 + 75 = 82 bytes are present: a 75-byte reading fits exactly, an 88-byte one would need 95.
  EXPECT_EQ(read_placement_candidate(shifted, 7, 75, kCatalog)->offset, 7);
  EXPECT_FALSE(read_placement_candidate(shifted, 7, 88, kCatalog));
  EXPECT_FALSE(read_placement_candidate(shifted, 1000, 69, kCatalog));
  EXPECT_FALSE(read_placement_candidate(shifted, 7, 69, {}));
}

TEST(ScenePlacement, ValidationBounds) {
  // constexpr lets the lambdas below use both values without a capture, and only captureless
  // lambdas convert to the function pointer in Case.
  constexpr float nan = std::numeric_limits<float>::quiet_NaN();
  constexpr float inf = std::numeric_limits<float>::infinity();
  struct Case {
    const char* what;
    uint32_t len;
    bool want;
    void (*edit)(Placement&);
  };
  // The margin for the position depends on the box along that axis: with -10 to 10 a position of
  // 25 passes, 15 beyond the edge, while a box of zero width allows 1.0. Four equal quaternion
  // components c have length 2 * c / 32767, so 24575 gives just under 1.5 and 24739 about 1.51. A
  // radius of -0.0 passes because it does not compare below zero. The scale limit is exclusive at
  // 0.0001f and inclusive at 100.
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
  // Codes 4 and 5 are accepted although their name is Unknown; 6 has no name at all and gets
  // nullptr.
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
  // The header ends at 141, so len must be at least that or resize would cut it. The zero fill
  // does not read as placements by itself: a zero quaternion has length 0, below the 0.01 limit.
  Bytes b = header({5}, 0);
  b.resize(len, 0);
  return b;
}
// 135 + 4: the first byte behind the single catalog id, where the object count is also stored.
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
  // The payload is 407 bytes, so the scan's limit is 407 - 69 = 338. The third record sits exactly
  // there: no search starts at it, but the chain from 200 still reaches it.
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
  // At 200 the 88-byte reading has two more records behind it and beats the shorter ones. The last
  // record has nothing behind it, so its three readings tie and 69 is kept: lengths may differ
  // within a run, and record_length gives that of the first.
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
  // 0xFF 0x7F is 32767 in little-endian order, one full quaternion component. The zeros around it
  // give catalog index 0, visibility 0 and a zero-size box.
  for (size_t k = 0; k < 5; ++k) {
    size_t o = p0 + 69 * k;
    b[o + 6] = 0xFF;
    b[o + 7] = 0x7F;
    // Left out in the fifth period, so the chain from p0 ends after four records, level with the
    // one from p0 + 10.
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
  // Equal scores go to the later start, so the run begins at 310 and not 300. Its last record ends
  // at 310 + 4 * 69 = 586; the search goes on behind it and adds the chain at 845, while
  // start_offset stays with the first run.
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
      // Byte 58 of the next period is quaternion x for a reading at p0 + 66, y at p0 + 64 and z at
      // p0 + 62, so one pair of bytes makes the three valid.
      b[o + 58] = 0xFF;
      b[o + 59] = 0x7F;
    }
  }
  // 6 is a refused visibility code, read at +2, which rules out readings starting at p0 - 6 and p0
  // - 4.
  b[p0 - 4] = 6;  // no chain of three before p
  b[p0 - 2] = 6;
  for (size_t k = 0; k < 3; ++k) EXPECT_TRUE(read_placement_candidate(b, p0 + 69 * k, 69, cat));
  EXPECT_FALSE(read_placement_candidate(b, p0 + 69 * 3, 69, cat));
  for (size_t k = 0; k < 4; ++k) {
    EXPECT_TRUE(read_placement_candidate(b, p0 + 64 + 69 * k, 69, cat));
    EXPECT_TRUE(read_placement_candidate(b, p0 + 66 + 69 * k, 69, cat));
  }
  // p0 + 62 scores four as well, but p0 + 64 is later and still inside the window.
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
      // start + shift is unsigned; adding -1 wraps round and gives start - 1. In both cases the
      // object count bytes stay zero, so the tree view reads no objects.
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
  // 13 bytes of gap; the scan starts at 139 and has to pass over the object record to reach the
  // chain at 223.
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

  // 135 bytes are enough for the metadata view alone, but the combined reader applies the tree
  // view's length limit.
  auto short_one = read_scene_with_metadata(Bytes(135, 0));
  ASSERT_FALSE(short_one);
  EXPECT_EQ(short_one.error(), "scene data too short (135 bytes)");
}

}  // namespace

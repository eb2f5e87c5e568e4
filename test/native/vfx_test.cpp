/*
 * Checks the codec for VFX entries in both directions: bytes to record, record to bytes, and the
 * round trip through both. The builders lay out a 24-byte header, then one 192-byte record per
 * object, then one keyframe group per object, and the tests join these parts and compare fields,
 * bytes or error text. Group sizes depend on the eight counts in the matching object record, so a
 * test passes the same counts to both builders unless it wants a broken entry. Writing tests parse
 * a built entry first, edit the record and then inspect the output at fixed offsets.
 */
#include "parsers/vfx/vfx.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "byte_builder.h"

namespace {

using vk::vfx::VfxEntry;
using vk::vfx::read_vfx_entry;
using vk::vfx::write_vfx_entry;
using Bytes = std::vector<uint8_t>;

// --- payload builder -------------------------------------------------------
// Writes fields at explicit offsets so the tests state the layout on their
// own instead of borrowing it from the codec.

using Buf = vk::test::ByteBuilder;

// Makes 24 bytes, with the object count at offset 12 and unk_id2 at 18. Nothing ties object_count
// to the records that follow, which lets tests promise objects that are absent.
Bytes header(uint16_t object_count, int32_t vfx_id = -7, uint16_t unk_id2 = 0xFFFF) {
  Buf h;
  h.u32(static_cast<uint32_t>(vfx_id)).u32(0x11111111).u32(0x22222222).u16(object_count).u32(0x33333333)
      .u16(unk_id2).u32(0x44444444);
  return h.b;
}

// Eleven floats, a u16 and a byte make 47 bytes. All three configuration builders give this
// length, so the fields after the configuration sit at the same offsets for every kind. The
// parameter is the last byte, at offset 46, where the tests place a signed zero.
Bytes normal_config(uint8_t plane_parabola = 0x40) {
  Buf c;
  c.f32(1.5f).f32(0.1f).f32(-2.0f).f32(3.0f).f32(4.25f).f32(5).f32(6).f32(7).f32(8.5f).f32(-9).f32(10);
  c.u16(0xBEEF).u8(plane_parabola);
  return c.b;
}

// A float, one byte and 42 padding bytes come to 47. The padding counts from 200 to 241, so a
// shifted or shortened copy shows at its ends.
Bytes targeted_config() {
  Buf c;
  c.f32(-0.5f).u8(9);
  for (int i = 0; i < 42; ++i) c.u8(static_cast<uint8_t>(200 + i));
  return c.b;
}

// Thirteen u16 values, thirteen single bytes and four more u16 values give 26 + 13 + 8 = 47 bytes.
// The parameter is the very first value, so its high byte is at offset 1 of the configuration.
Bytes randomness_config(uint16_t first_offset = 0x4000) {
  Buf c;
  c.u16(first_offset).u16(0x7FFF).u16(0xFFFF);      // emittersOffset
  c.u16(1).u16(0x8001).u16(0x2000).u16(0);          // emittersRotation
  c.u16(3).u16(4).u16(5);                           // emittersDistance
  c.u16(6).u16(7).u16(8);                           // emittersVector
  c.u8(1).u8(2).u8(3).u8(4).u8(5).u8(6).u8(7).u8(8).u8(9);  // the three byte lists
  c.u8(10).u8(11).u8(12).u8(13);                    // gravity .. rate
  c.u16(100).u16(200).u16(300).u16(65535);
  return c.b;
}

// 192 bytes. counts[k] is the k-th track's keyframe count.
Bytes object_record(uint8_t type, const Bytes& config, std::array<uint32_t, 8> counts, uint8_t interp = 2) {
  // Offsets inside the record: type at 4, configuration at 25, animation ticks at 72,
  // interpolation at 89, and the track table at 96. Eight table entries of 12 bytes, a count and
  // two addresses, bring it to 192.
  Buf o;
  o.u32(0xFFFFFFFF).u8(type).u8(1).u8(2).u8(3).u32(0xA0).u32(0xB0).u32(static_cast<uint32_t>(-5)).u32(6).u8(7);
  o.raw(config);
  o.u16(10).u16(11).u16(12).u16(13).u32(static_cast<uint32_t>(-14)).u32(15).u8(16).u8(interp);
  o.u8(17).u8(18).u8(19).u8(20).u8(21).u8(22);
  for (size_t k = 0; k < 8; ++k) o.u32(counts[k]).u32(0xDEAD0000u + static_cast<uint32_t>(k)).u32(0xFFFFFFF0u);
  return o.b;
}

// A patch group whose keyframes are distinct and exactly representable.
Bytes patch_group(std::array<uint32_t, 8> counts, float seed) {
  // Bytes per keyframe value in each track. Tracks 3 and 4 hold a colour and an integer, and the
  // others hold floats: 16 bytes means four numbers, 12 means three.
  static const int widths[8] = {16, 12, 12, 4, 4, 16, 12, 12};
  Buf g;
  for (size_t k = 0; k < 8; ++k) {
    // All timestamps of a track come before its values, and a track with a zero count adds
    // nothing. Keyframe j of track k gets the time j * 10 + k, so the third one of track 2 is 22.
    for (uint32_t j = 0; j < counts[k]; ++j) g.u16(static_cast<uint16_t>(j * 10 + k));
    for (uint32_t j = 0; j < counts[k]; ++j) {
      if (k == 3) {
        g.u8(static_cast<uint8_t>(j)).u8(static_cast<uint8_t>(j + 1)).u8(static_cast<uint8_t>(j + 2)).u8(255);
      } else if (k == 4) {
        g.u32(static_cast<uint32_t>(-static_cast<int32_t>(j) - 1));
      } else {
        // Steps of 0.25 are exact in a float, so tests can compare with plain literals. With seed
        // 1, track 0 and keyframe 1 the numbers start at 1 + 0 + 0.25 * 4 = 2. A three-number
        // track leaves the fourth step unused, so its next keyframe still starts a whole 1 higher.
        for (int c = 0; c < widths[k] / 4; ++c) g.f32(seed + static_cast<float>(k) + 0.25f * static_cast<float>(j * 4 + c));
      }
    }
  }
  return g.b;
}

Bytes concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Success returns a marker that no expected message equals, so input that parses by mistake
// appears as an ordinary mismatch.
std::string read_error(const Bytes& b) {
  auto r = read_vfx_entry(b);
  return r ? std::string("<parsed>") : r.error();
}

// --- unit values ----------------------------------------------------------

TEST(VfxUnit, Decode) {
  // The top bit is the sign and the low seven bits are a magnitude over 127, so 0x81 is -1/127.
  // The division is done in float and then widened, which is why the expected literal differs from
  // the double nearest to 1/127.
  struct Case { uint8_t b; double want; } cases8[] = {
      {0x00, 0.0}, {0x80, 0.0}, {0x7F, 1.0}, {0xFF, -1.0},
      {0x01, 0.007874015718698502}, {0x81, -0.007874015718698502},
  };
  for (const auto& c : cases8) {
    double got = vk::vfx::decode_unit8(c.b);
    EXPECT_EQ(got, c.want) << "unit8 " << int(c.b);
    // Comparing with 0.0 also succeeds for -0.0, so the sign has to be tested on its own. The
    // pattern 0x80 must come out as positive zero.
    EXPECT_FALSE(std::signbit(got) && got == 0.0) << "unit8 " << int(c.b) << " gave -0";
  }
  struct Case16 { uint16_t w; double want; } cases16[] = {
      {0x0000, 0.0}, {0x8000, 0.0}, {0x7FFF, 1.0}, {0xFFFF, -1.0},
      {0x4000, static_cast<double>(16384.0f / 32767.0f)},
  };
  for (const auto& c : cases16) {
    double got = vk::vfx::decode_unit16(c.w);
    EXPECT_EQ(got, c.want) << "unit16 " << c.w;
    EXPECT_FALSE(std::signbit(got) && got == 0.0) << "unit16 " << c.w << " gave -0";
  }
}

TEST(VfxUnit, Encode) {
  // The magnitude is scaled by 127 and rounded: 0.5 gives 63.5 and so 64, or 0x40, and -0.5 gives
  // the same magnitude with the sign bit, 0xC0. Values above 1 are not clamped: 1.5 gives 190.5
  // and so 191, or 0xBF.
  struct Case { double v; uint8_t want; } cases8[] = {
      {0.5, 0x40}, {-0.5, 0xC0}, {1.0, 0x7F}, {-1.0, 0xFF}, {-0.0, 0x00}, {NAN, 0x00},
      {1.5, 0xBF}, {2.0, 0xFE}, {0.0, 0x00}, {INFINITY, 0xFF}, {-INFINITY, 0x80},
  };
  for (const auto& c : cases8) EXPECT_EQ(vk::vfx::encode_unit8(c.v), c.want) << "unit8 " << c.v;
  // 1.5 wraps into the sign bit and reads back as -63/127.
  EXPECT_EQ(vk::vfx::decode_unit8(vk::vfx::encode_unit8(1.5)), static_cast<double>(-63.0f / 127.0f));

  struct Case16 { double v; uint16_t want; } cases16[] = {
      {0.5, 0x4000}, {-0.5, 0xC000}, {1.0, 0x7FFF}, {-1.0, 0xFFFF}, {NAN, 0}, {-0.0, 0},
  };
  for (const auto& c : cases16) EXPECT_EQ(vk::vfx::encode_unit16(c.v), c.want) << "unit16 " << c.v;
  // Every stored unit value other than the signed zero survives decode+encode.
  for (int b = 0; b < 256; ++b) {
    // 0x80 decodes to positive zero, which encodes as 0x00, so this pattern can't return. The same
    // holds for 0x8000 in the loop below.
    if (b == 0x80) continue;
    EXPECT_EQ(vk::vfx::encode_unit8(vk::vfx::decode_unit8(static_cast<uint8_t>(b))), b);
  }
  for (uint32_t w = 0; w < 65536; ++w) {
    if (w == 0x8000) continue;
    ASSERT_EQ(vk::vfx::encode_unit16(vk::vfx::decode_unit16(static_cast<uint16_t>(w))), w);
  }
}

// --- reading ----------------------------------------------------------------

TEST(VfxRead, HeaderOnly) {
  Bytes b = header(0, -7, 0xFFFF);
  auto e = read_vfx_entry(b);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->header.vfx_id, -7);
  EXPECT_EQ(e->header.unk1, 0x11111111u);
  EXPECT_EQ(e->header.unk2, 0x22222222u);
  EXPECT_EQ(e->header.object_count, 0u);
  EXPECT_EQ(e->header.unk3, 0x33333333u);
  // The 16-bit 0xFFFF is read as signed and widened to -1, while object_count is unsigned and can
  // reach 65535.
  EXPECT_EQ(e->header.unk_id2, -1);
  EXPECT_EQ(e->header.unk4, 0x44444444u);
  EXPECT_TRUE(e->objects.empty());
  EXPECT_TRUE(e->patches.empty());

  // Parsing ends where the object count says it does, so surplus bytes neither fail nor change the
  // record.
  Bytes trailing = concat({b, Bytes{1, 2, 3, 4, 5}});
  auto t = read_vfx_entry(trailing);
  ASSERT_TRUE(t);
  EXPECT_EQ(*t, *e);
}

TEST(VfxRead, ObjectFieldsAndTracks) {
  // Most tracks have more than one keyframe, and neighbouring counts mostly differ, so using
  // another track's count would shift the later values.
  std::array<uint32_t, 8> counts = {2, 1, 3, 2, 2, 1, 2, 1};
  Bytes b = concat({header(1), object_record(0, normal_config(0x80), counts, 3), patch_group(counts, 1.0f)});
  auto e = read_vfx_entry(b);
  ASSERT_TRUE(e) << e.error();
  ASSERT_EQ(e->objects.size(), 1u);
  const auto& o = e->objects[0];
  EXPECT_EQ(o.ft, 4294967295u);
  EXPECT_EQ(o.object_type, "Normal");
  EXPECT_EQ(o.camera_lock, 1u);
  EXPECT_EQ(o.only_on_hit, 2u);
  EXPECT_EQ(o.split_damage, 3u);
  EXPECT_EQ(o.source_blending, 0xA0u);
  EXPECT_EQ(o.destination_blending, 0xB0u);
  EXPECT_EQ(o.model1_id, -5);
  EXPECT_EQ(o.model2_id, 6);
  EXPECT_EQ(o.on_target, 7u);
  EXPECT_EQ(o.animation_ticks_info, (vk::vfx::VfxAnimationHeader{10, 11, 12, 13}));
  EXPECT_EQ(o.anim_offset, -14);
  EXPECT_EQ(o.anim_duration, 15u);
  EXPECT_EQ(o.flag0, 16u);
  EXPECT_EQ(o.interpolation, "OnlyLast");
  EXPECT_EQ(o.follow_previous_object, 17u);
  EXPECT_EQ(o.has_depth_test, 18u);
  EXPECT_EQ(o.has_transform, 19u);
  EXPECT_EQ(o.flag2, 20u);
  EXPECT_EQ(o.flag3, 21u);
  EXPECT_EQ(o.has_texture_transform, 22u);
  // The count and both addresses are kept as stored. The last digit of the first address is the
  // track number, which shows that each field was filled from its own table entry.
  EXPECT_EQ(o.patch_rotation_count, (vk::vfx::VfxPatchCount{2, 0xDEAD0000u, 0xFFFFFFF0u}));
  EXPECT_EQ(o.patch_texture_translate_count, (vk::vfx::VfxPatchCount{1, 0xDEAD0007u, 0xFFFFFFF0u}));

  const auto& cfg = o.configuration;
  EXPECT_EQ(cfg.kind, "Normal");
  ASSERT_TRUE(cfg.normal);
  EXPECT_FALSE(cfg.targeted);
  EXPECT_FALSE(cfg.randomness);
  EXPECT_EQ(cfg.normal->origin_height, 1.5);
  // The stored float 0.1f is widened to double, which is not the double 0.1, so the expected value
  // takes the same route.
  EXPECT_EQ(cfg.normal->origin_offset, (std::vector<double>{static_cast<double>(0.1f), -2, 3}));
  EXPECT_EQ(cfg.normal->target_height, 4.25);
  EXPECT_EQ(cfg.normal->target_offset, (std::vector<double>{5, 6, 7}));
  EXPECT_EQ(cfg.normal->distance_offset, 8.5);
  EXPECT_EQ(cfg.normal->travel_speed, -9);
  EXPECT_EQ(cfg.normal->height_parabola, 10);
  EXPECT_EQ(cfg.normal->unk1, 0xBEEFu);
  // The configuration was built with 0x80 in this byte. The comparison alone would accept -0.0,
  // hence the sign check after it.
  EXPECT_EQ(cfg.normal->plane_parabola, 0.0);
  EXPECT_FALSE(std::signbit(cfg.normal->plane_parabola));

  ASSERT_EQ(e->patches.size(), 1u);
  const auto& p = e->patches[0];
  EXPECT_EQ(p.rotation.timestamps, (std::vector<uint32_t>{0, 10}));
  // Two keyframes of four numbers are kept as one flat list, not as nested quadruples. With seed 1
  // the second keyframe begins at 2.
  EXPECT_EQ(p.rotation.rotations, (std::vector<double>{1, 1.25, 1.5, 1.75, 2, 2.25, 2.5, 2.75}));
  EXPECT_EQ(p.scale.scales, (std::vector<double>{2, 2.25, 2.5}));
  EXPECT_EQ(p.translation.timestamps, (std::vector<uint32_t>{2, 12, 22}));
  EXPECT_EQ(p.translation.translations.size(), 9u);
  EXPECT_EQ(p.color.colors, (std::vector<vk::vfx::VfxColor>{{0, 1, 2, 255}, {1, 2, 3, 255}}));
  EXPECT_EQ(p.texture.textures, (std::vector<int32_t>{-1, -2}));
  EXPECT_EQ(p.texture_rotation.texture_rotations, (std::vector<double>{6, 6.25, 6.5, 6.75}));
  EXPECT_EQ(p.texture_scale.texture_scales.size(), 6u);
  EXPECT_EQ(p.texture_translation.timestamps, (std::vector<uint32_t>{7}));
  EXPECT_EQ(p.texture_translation.texture_translations, (std::vector<double>{8, 8.25, 8.5}));

  // Bytes after the last group are not part of the entry.
  auto more = read_vfx_entry(concat({b, Bytes(9, 0xEE)}));
  ASSERT_TRUE(more) << more.error();
  EXPECT_EQ(*more, *e);
}

// Only the member that matches the kind may be set. Both objects have zero counts, yet each still
// gets its own empty group, so objects and patches stay parallel by index.
TEST(VfxRead, TargetedAndRandomnessConfigurations) {
  std::array<uint32_t, 8> none{};
  Bytes b = concat({header(2), object_record(1, targeted_config(), none, 0),
                    object_record(2, randomness_config(), none, 1)});
  auto e = read_vfx_entry(b);
  ASSERT_TRUE(e) << e.error();
  ASSERT_EQ(e->objects.size(), 2u);
  ASSERT_EQ(e->patches.size(), 2u);

  const auto& t = e->objects[0].configuration;
  EXPECT_EQ(e->objects[0].interpolation, "RunOnce");
  EXPECT_EQ(t.kind, "Targeted");
  ASSERT_TRUE(t.targeted);
  EXPECT_FALSE(t.normal);
  EXPECT_FALSE(t.randomness);
  EXPECT_EQ(t.targeted->origin_height, -0.5);
  EXPECT_EQ(t.targeted->follow_entity_height, 9u);
  ASSERT_EQ(t.targeted->padding_bytes.size(), 42u);
  EXPECT_EQ(t.targeted->padding_bytes.front(), 200u);
  EXPECT_EQ(t.targeted->padding_bytes.back(), 241u);

  const auto& r = e->objects[1].configuration;
  EXPECT_EQ(e->objects[1].interpolation, "RunOnceAndToFirst");
  EXPECT_EQ(r.kind, "Randomness");
  ASSERT_TRUE(r.randomness);
  EXPECT_FALSE(r.normal);
  EXPECT_FALSE(r.targeted);
  const auto& rr = *r.randomness;
  // 0x4000 is 16384 / 32767 in float precision, 0x7FFF is exactly 1, and 0xFFFF is the same
  // magnitude with the sign bit, so -1.
  EXPECT_EQ(rr.emitters_offset, (std::vector<double>{static_cast<double>(16384.0f / 32767.0f), 1, -1}));
  EXPECT_EQ(rr.emitters_rotation, (std::vector<double>{static_cast<double>(1.0f / 32767.0f),
                                                       static_cast<double>(-1.0f / 32767.0f),
                                                       static_cast<double>(8192.0f / 32767.0f), 0}));
  EXPECT_EQ(rr.emitters_count, (std::vector<uint32_t>{1, 2, 3}));
  EXPECT_EQ(rr.particles_rotation, (std::vector<uint32_t>{4, 5, 6}));
  EXPECT_EQ(rr.particles_scale, (std::vector<uint32_t>{7, 8, 9}));
  EXPECT_EQ(rr.gravity, 10u);
  EXPECT_EQ(rr.first_tick_intensity, 11u);
  EXPECT_EQ(rr.intensity, 12u);
  EXPECT_EQ(rr.rate, 13u);
  EXPECT_EQ(rr.tick_delay_min, 100u);
  EXPECT_EQ(rr.tick_delay_max, 200u);
  EXPECT_EQ(rr.particle_lifespan_min, 300u);
  EXPECT_EQ(rr.particle_lifespan_max, 65535u);
}

TEST(VfxRead, EmptyGroupTakesNoBytes) {
  std::array<uint32_t, 8> none{};
  std::array<uint32_t, 8> one = {1, 0, 0, 0, 0, 0, 0, 0};
  // Both object records come before the first group. The group of object 0 is empty, so the bytes
  // right after the records belong to object 1, and a reader that expected something for the empty
  // group would misread them.
  Bytes b = concat({header(2), object_record(0, normal_config(), none), object_record(0, normal_config(), one),
                    patch_group(one, 3.0f)});
  auto e = read_vfx_entry(b);
  ASSERT_TRUE(e) << e.error();
  EXPECT_TRUE(e->patches[0].rotation.timestamps.empty());
  EXPECT_TRUE(e->patches[0].rotation.rotations.empty());
  EXPECT_EQ(e->patches[1].rotation.rotations, (std::vector<double>{3, 3.25, 3.5, 3.75}));
}

TEST(VfxRead, AddressesPlayNoPart) {
  std::array<uint32_t, 8> counts = {1, 1, 1, 1, 1, 1, 1, 1};
  Bytes a = concat({header(1), object_record(0, normal_config(), counts), patch_group(counts, 0)});
  Bytes b = a;
  for (size_t k = 0; k < 8; ++k) {
    // Skips the 24-byte header, the 96 bytes ahead of the track table, k entries of 12 bytes and
    // the 4-byte count. For track 3 that is 160, and the 8 bytes from there are its two addresses.
    size_t at = 24 + 96 + 12 * k + 4;
    for (size_t i = 0; i < 8; ++i) b[at + i] = static_cast<uint8_t>(0x5A + i + k);
  }
  auto ea = read_vfx_entry(a), eb = read_vfx_entry(b);
  ASSERT_TRUE(ea && eb);
  // Keyframes are found by walking forward from the counts, so changed addresses leave them equal.
  // The next check confirms that the addresses did change in the record.
  EXPECT_EQ(ea->patches, eb->patches);
  EXPECT_NE(ea->objects[0].patch_color_count.timestamps_address, eb->objects[0].patch_color_count.timestamps_address);
}

TEST(VfxRead, Failures) {
  std::array<uint32_t, 8> none{};
  std::array<uint32_t, 8> rot5 = {5, 0, 0, 0, 0, 0, 0, 0};
  std::array<uint32_t, 8> huge = {4294967295u, 0, 0, 0, 0, 0, 0, 0};
  std::array<uint32_t, 8> three_colors = {0, 0, 0, 3, 0, 0, 0, 0};
  // 24 + 192 = 216 bytes, ending just before the rotation group it promises. Three timestamps then
  // take the data to 222, where the fourth read fails.
  Bytes one_normal_rot5 = concat({header(1), object_record(0, normal_config(), rot5)});
  Buf three_ts;
  three_ts.u16(1).u16(2).u16(3);
  Bytes truncated_rotation = concat({one_normal_rot5, three_ts.b});  // group starts at 216

  // Ends on the type byte itself. The unknown type must be reported at once, because reading one
  // more field first would give a length error instead.
  Bytes type3 = concat({header(1), Bytes{0, 0, 0, 0, 3}});
  Bytes targeted60 = concat({header(1), object_record(1, targeted_config(), none)});
  // The configuration starts at 49, and its float and byte take it to 54. The 42 padding bytes are
  // read in one piece, so the error names 42 bytes although 6 remain.
  targeted60.resize(60);
  Bytes interp255 = concat({header(1), object_record(0, normal_config(), none, 255)});
  Bytes values_cut = concat({one_normal_rot5, patch_group(rot5, 0)});
  // The full entry is 216 + 10 + 80 = 306 bytes, so 303 are left. The last float starts at 302,
  // which is the new size minus 1.
  values_cut.resize(values_cut.size() - 3);  // the last f32 loses 3 bytes

  // Messages pin the position and width of the first read that doesn't fit. The count of 2^32-1
  // must reach such a read instead of failing on a huge reservation: 7 bytes hold three
  // timestamps, and the fourth finds one byte. Colours are read a byte at a time, so 5 bytes give
  // one whole colour and one channel before the failure at 227.
  struct Case { const char* name; Bytes bytes; std::string want; } cases[] = {
      {"empty", {}, "vfx-reader: read 4 bytes at pos 0, buf len 0"},
      {"23 bytes", Bytes(23, 0), "vfx-reader: read 4 bytes at pos 20, buf len 23"},
      {"header without its object", header(1), "vfx-reader: read 4 bytes at pos 24, buf len 24"},
      {"type 3 at the very end", type3, "vfx: unknown VfxObjectType 3"},
      {"interpolation 255", interp255, "vfx: unknown VfxObjectInterpolationType 255"},
      {"targeted in 60 bytes", targeted60, "vfx-reader: read 42 bytes at pos 54, buf len 60"},
      {"rotation cut after 3 timestamps", truncated_rotation,
       "vfx-reader: read 2 bytes at pos 222, buf len 222"},
      {"rotation values cut", values_cut,
       "vfx-reader: read 4 bytes at pos " + std::to_string(values_cut.size() - 1) + ", buf len " +
           std::to_string(values_cut.size())},
      {"rotation count 2^32-1", concat({header(1), object_record(0, normal_config(), huge), Bytes(7, 0)}),
       "vfx-reader: read 2 bytes at pos 222, buf len 223"},
      {"colours cut", concat({header(1), object_record(0, normal_config(), three_colors), Bytes(6 + 5, 0)}),
       "vfx-reader: read 1 bytes at pos 227, buf len 227"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_error(c.bytes), c.want) << c.name;
}

TEST(VfxRead, HugeObjectCountInShortPayload) {
  // The promised 65535 objects must lead to the ordinary read error at the first missing record.
  EXPECT_EQ(read_error(header(65535)), "vfx-reader: read 4 bytes at pos 24, buf len 24");
}

// --- writing ----------------------------------------------------------------

// Entries of all three kinds with keyframes in every track re-encode byte for
// byte, also with a header only.
TEST(VfxRoundtrip, ByteExact) {
  // Counts differ between the groups, and the fourth object has none, so an empty group is covered
  // next to full ones. The fourth object also has a different first offset from the third, which
  // keeps the two records apart.
  std::array<uint32_t, 8> a = {3, 2, 1, 4, 2, 1, 5, 2};
  std::array<uint32_t, 8> b = {1, 1, 1, 1, 1, 1, 1, 1};
  std::array<uint32_t, 8> c = {20, 10, 30, 5, 7, 12, 9, 11};
  std::array<uint32_t, 8> none{};
  Bytes full = concat({header(4), object_record(0, normal_config(), a, 0), object_record(1, targeted_config(), b, 1),
                       object_record(2, randomness_config(), c, 2), object_record(2, randomness_config(0x1234), none, 3),
                       patch_group(a, 0.5f), patch_group(b, -3.0f), patch_group(c, 100.0f), patch_group(none, 0)});
  for (const Bytes& input : {full, header(0)}) {
    auto e = read_vfx_entry(input);
    ASSERT_TRUE(e) << e.error();
    auto out = write_vfx_entry(*e);
    ASSERT_TRUE(out) << out.error();
    EXPECT_EQ(*out, input);
    auto v = vk::vfx::verify_vfx_entry_roundtrip(input);
    EXPECT_TRUE(v.ok);
    EXPECT_EQ(v.size_bytes, input.size());
    // -1 means that no difference was found. It can't be confused with offset 0.
    EXPECT_EQ(v.first_diff_byte, -1);
  }
}

// What the record cannot carry: the signed zero unit values, a signalling
// NaN, and bytes after the last group.
TEST(VfxRoundtrip, NotReproducible) {
  std::array<uint32_t, 8> none{};
  Bytes normal = concat({header(1), object_record(0, normal_config(0x80), none)});
  Bytes random = concat({header(1), object_record(2, randomness_config(0x8000), none)});
  Bytes snan = concat({header(1), object_record(0, normal_config(), none)});
  const uint8_t snan_bytes[4] = {0x01, 0x00, 0x80, 0x7F};  // originHeight
  // Offset 49 is 24 + 25, the first float of the configuration. The bytes form 0x7F800001, a NaN
  // whose quiet bit is clear. Conversion between float and double sets that bit, which lies in the
  // third byte, so the first difference is expected at 49 + 2.
  std::copy(snan_bytes, snan_bytes + 4, snan.begin() + 49);
  Bytes trailing = concat({header(0), Bytes{9}});
  Bytes bad = {1, 2, 3};

  // For entries that parse, the offset is where the rewritten bytes first differ: 0x8000 is stored
  // as 00 80, so only its second byte changes. Zero is also the answer for a mere length
  // difference and for input that doesn't parse, so 0 together with a false ok doesn't prove that
  // byte 0 differs.
  struct Case { const char* name; Bytes bytes; int32_t diff; } cases[] = {
      {"unit8 0x80", normal, 24 + 25 + 46},
      {"unit16 0x8000", random, 24 + 25 + 1},
      {"signalling NaN", snan, 49 + 2},
      {"trailing bytes", trailing, 0},
      {"unparseable", bad, 0},
      {"empty", {}, 0},
  };
  for (const auto& c : cases) {
    auto v = vk::vfx::verify_vfx_entry_roundtrip(c.bytes);
    EXPECT_FALSE(v.ok) << c.name;
    EXPECT_EQ(v.size_bytes, c.bytes.size()) << c.name;
    EXPECT_EQ(v.first_diff_byte, c.diff) << c.name;
  }
}

VfxEntry parsed(const Bytes& b) {
  auto e = read_vfx_entry(b);
  // A fatal assertion needs a function that returns void, so this records the failure and hands
  // back an empty entry for the caller to go on with.
  EXPECT_TRUE(e) << e.error();
  return e ? *e : VfxEntry{};
}

VfxEntry two_normal_objects() {
  // Each group has one rotation, two colours and one texture translation: 18 + 12 + 14 = 44 bytes.
  // The groups differ only in their float seed, so tests can tell them apart.
  std::array<uint32_t, 8> counts = {1, 0, 0, 2, 0, 0, 0, 1};
  return parsed(concat({header(2), object_record(0, normal_config(), counts), object_record(0, normal_config(), counts),
                        patch_group(counts, 0), patch_group(counts, 1)}));
}

Bytes write_ok(const VfxEntry& e) {
  auto out = write_vfx_entry(e);
  EXPECT_TRUE(out) << out.error();
  return out ? *out : Bytes{};
}

constexpr size_t kObj0 = 24;
// The configuration starts 25 bytes into the object record, at 49 in the file.
constexpr size_t kCfg0 = kObj0 + 25;

TEST(VfxWrite, CountsComeFromTheLists) {
  VfxEntry e = two_normal_objects();
  // The stored count is wrong on purpose. The writer must take it from the object list, which
  // holds 2.
  e.header.object_count = 7;
  Bytes out = write_ok(e);
  EXPECT_EQ(out[12] | (out[13] << 8), 2);

  // Counts follow the timestamps of the group, not the stored field.
  VfxEntry grown = two_normal_objects();
  grown.objects[0].patch_rotation_count.count = 99;
  grown.patches[0].rotation.timestamps.push_back(5);
  // One more timestamp needs four more numbers, as a rotation keyframe has four. The group then
  // has two keyframes, so 2 is written in place of the stored 99.
  grown.patches[0].rotation.rotations.insert(grown.patches[0].rotation.rotations.end(), {1, 2, 3, 4});
  auto back = read_vfx_entry(write_ok(grown));
  ASSERT_TRUE(back) << back.error();
  EXPECT_EQ(back->objects[0].patch_rotation_count.count, 2u);
  EXPECT_EQ(back->patches[0], grown.patches[0]);

  // Without groups the stored counts are kept and no keyframes follow.
  VfxEntry bare = two_normal_objects();
  // An empty patch list is the one case here where the stored counts matter, as there are no
  // timestamps to take them from. The output then promises keyframes that do not follow it.
  bare.patches.clear();
  Bytes b = write_ok(bare);
  EXPECT_EQ(b.size(), 24u + 2 * 192);
  EXPECT_EQ(b[kObj0 + 96], 1);          // rotation count of object 0
  // The colour track is number 3 in the table, so its count lies 3 * 12 = 36 bytes after the
  // rotation count.
  EXPECT_EQ(b[kObj0 + 96 + 36], 2);     // color count

  // A third group is written after the second.
  VfxEntry three = two_normal_objects();
  three.patches.emplace_back();
  three.patches[2].texture.timestamps = {7};
  three.patches[2].texture.textures = {-9};
  Bytes t = write_ok(three);
  Bytes two = write_ok(two_normal_objects());
  // The extra group has no object, so no count in the output describes it. It adds a 2-byte
  // timestamp and a 4-byte integer, -9 being F7 FF FF FF, and the bytes before it, object count
  // included, stay as they were.
  ASSERT_EQ(t.size(), two.size() + 6);
  EXPECT_TRUE(std::equal(two.begin(), two.end(), t.begin()));
  Bytes tail(t.end() - 6, t.end());
  EXPECT_EQ(tail, (Bytes{7, 0, 0xF7, 0xFF, 0xFF, 0xFF}));
}

TEST(VfxWrite, NarrowsToLowBits) {
  VfxEntry e = two_normal_objects();
  auto& o = e.objects[0];
  // Out-of-range numbers lose their high bits without an error: 300 is 256 + 44, so the byte
  // becomes 44. The other edits do the same at other widths, such as 65536 + 3 becoming 3 in a
  // timestamp.
  o.camera_lock = 300;
  o.configuration.normal->unk1 = 65536 + 17;
  // One number too few for the three floats. The missing third is written as 0, at 4 + 2 * 4 = 12
  // bytes into the configuration.
  o.configuration.normal->origin_offset = {1, 2};
  o.animation_ticks_info.speed = 0x12345;
  e.header.unk_id2 = 0x7FFF0005;
  e.patches[0].rotation.timestamps[0] = 65536 + 3;
  e.patches[0].color.colors[0] = {256, 257, 511, 1000};
  Bytes out = write_ok(e);
  EXPECT_EQ(out[18], 5);
  EXPECT_EQ(out[19], 0);
  EXPECT_EQ(out[kObj0 + 5], 44);
  EXPECT_EQ(out[kCfg0 + 44] | (out[kCfg0 + 45] << 8), 17);
  float third;
  // Copied out because offset 61 is not aligned for a float.
  std::memcpy(&third, out.data() + kCfg0 + 12, 4);
  EXPECT_EQ(third, 0.0f);
  EXPECT_EQ(out[kObj0 + 78] | (out[kObj0 + 79] << 8), 0x2345);
  const size_t group0 = 24 + 2 * 192;
  EXPECT_EQ(out[group0], 3);
  EXPECT_EQ(out[group0 + 1], 0);
  // Passes the rotation track, one timestamp of 2 bytes and 16 bytes of values, and then the two
  // colour timestamps. The scale and translation tracks between them are empty and take no space.
  const size_t color0 = group0 + 2 + 16 + 2 * 2;
  EXPECT_EQ((Bytes(out.begin() + color0, out.begin() + color0 + 4)), (Bytes{0, 1, 255, 0xE8}));
}

TEST(VfxWrite, PaddingBytesPaddedOrCut) {
  std::array<uint32_t, 8> none{};
  VfxEntry e = parsed(concat({header(1), object_record(1, targeted_config(), none)}));
  // Covers a list that is too long, an empty one and a short one. The field is always 42 bytes on
  // disk, so 50 entries are cut and the others are filled up with zeros.
  for (size_t len : {size_t{50}, size_t{0}, size_t{3}}) {
    e.objects[0].configuration.targeted->padding_bytes.assign(len, 0);
    // Adding 256 puts each value beyond a byte, so only its low 8 bits, equal to i, should reach
    // the output.
    for (size_t i = 0; i < len; ++i) e.objects[0].configuration.targeted->padding_bytes[i] = static_cast<uint32_t>(i + 256);
    Bytes out = write_ok(e);
    ASSERT_EQ(out.size(), 24u + 192) << len;
    for (size_t i = 0; i < 42; ++i) {
      EXPECT_EQ(out[kCfg0 + 5 + i], i < len ? static_cast<uint8_t>(i) : 0) << len << " at " << i;
    }
    EXPECT_EQ(out[kObj0 + 72], 10) << "animationTicksInfo follows the 42 bytes";
  }
}

TEST(VfxWrite, LayoutFollowsKind) {
  std::array<uint32_t, 8> none{};
  VfxEntry e = parsed(concat({header(1), object_record(0, normal_config(), none)}));
  VfxEntry r = parsed(concat({header(1), object_record(2, randomness_config(), none)}));
  // The object type stays Normal while the configuration kind changes. The type byte must still be
  // 0, with the randomness layout after it, and the normal member left in place must be ignored.
  e.objects[0].configuration.kind = "Randomness";
  e.objects[0].configuration.randomness = r.objects[0].configuration.randomness;
  Bytes out = write_ok(e);
  Bytes want = concat({header(1), object_record(0, randomness_config(), none)});
  EXPECT_EQ(out, want);

  // Short emitter lists are filled with an encoded 0.
  e.objects[0].configuration.randomness->emitters_rotation = {1.0};
  out = write_ok(e);
  // The rotation list starts 6 bytes in, after three u16 offsets. The given 1.0 is 0x7FFF, low
  // byte first, and the three missing values fill offsets 8 to 13.
  EXPECT_EQ(out[kCfg0 + 6], 0xFF);
  EXPECT_EQ(out[kCfg0 + 7], 0x7F);
  for (size_t i = 8; i < 14; ++i) EXPECT_EQ(out[kCfg0 + i], 0) << i;
}

TEST(VfxWrite, Failures) {
  // Each edit works on a fresh valid entry, so the returned error stems from that edit alone.
  auto with = [](auto edit) {
    VfxEntry e = two_normal_objects();
    edit(e);
    auto out = write_vfx_entry(e);
    return out ? std::string("<written>") : out.error();
  };
  // Names must match exactly, including case. The selected kind must have its member: switching to
  // Targeted or Randomness fails here because the parsed objects carry only normal. Where two
  // names are wrong, the type is reported, as it lies at offset 4 and the interpolation at 89,
  // whatever the order of the edits. The last case drops one of three numbers in group 1, leaving
  // 2.
  struct Case { const char* name; std::string got; std::string want; } cases[] = {
      {"object type", with([](VfxEntry& e) { e.objects[1].object_type = "normal"; }), "vfx: unknown object_type 'normal'"},
      {"interpolation", with([](VfxEntry& e) { e.objects[0].interpolation = "Once"; }), "vfx: unknown interpolation 'Once'"},
      {"kind", with([](VfxEntry& e) { e.objects[0].configuration.kind = "Aimed"; }),
       "vfx: unknown configuration kind 'Aimed'"},
      {"normal absent", with([](VfxEntry& e) { e.objects[0].configuration.normal.reset(); }),
       "VfxConfiguration kind=Normal but normal is None"},
      {"targeted absent", with([](VfxEntry& e) { e.objects[0].configuration.kind = "Targeted"; }),
       "VfxConfiguration kind=Targeted but targeted is None"},
      {"randomness absent", with([](VfxEntry& e) { e.objects[0].configuration.kind = "Randomness"; }),
       "VfxConfiguration kind=Randomness but randomness is None"},
      {"first in file order wins", with([](VfxEntry& e) {
         e.objects[0].interpolation = "Later";
         e.objects[0].object_type = "Sooner";
       }),
       "vfx: unknown object_type 'Sooner'"},
      {"incomplete keyframe", with([](VfxEntry& e) { e.patches[1].texture_translation.texture_translations.pop_back(); }),
       "vfx: textureTranslations of patch group 1 holds 2 numbers, not a whole number of keyframes of 3"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;

  // Values that disagree with the timestamps are written whole, as given.
  EXPECT_EQ(with([](VfxEntry& e) { e.patches[0].rotation.rotations.insert(e.patches[0].rotation.rotations.end(), {1, 2, 3, 4}); }),
            "<written>");
}

}  // namespace

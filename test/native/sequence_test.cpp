/*
 * Builds small binary payloads by hand, passes them to the sequence parsers and compares the
 * frames, or the exact error text, with values worked out in advance. Colour and texture sequences
 * share one layout, a 10-byte head followed by 6-byte frames, so one table checks the lengths of
 * both. Transform sequences have a 24-byte head, then offset frames, then an optional scale stream
 * whose place depends on where the offset frames end. Error texts carry offsets and sizes, so a
 * change to the order of the parser's length checks shows up here as well as a change of wording.
 */
#include "parsers/sequence/sequence.h"

#include <gtest/gtest.h>

#include <bit>
#include <string>
#include <vector>

#include "byte_builder.h"

namespace {

using namespace vk::sequence;

using Bytes = vk::test::ByteBuilder;

// Eight bytes that nobody reads (no tag is checked), then the frame count.
Bytes frame_table(uint16_t count) {
  // Gives the 10-byte minimum head. The count is only a claim: callers append 6 bytes per frame
  // themselves, or leave them out to provoke a truncation error.
  Bytes b;
  b.fill(8, 0xA5).u16(count);
  return b;
}

// A template because the parsers return different result types. A success turns into the text
// "<parsed>", so a payload that should have failed shows as a string mismatch and error() is not
// called on a result that holds a value.
template <class R>
std::string error_of(const R& r) {
  return r ? "<parsed>" : r.error();
}

// The size needed is 10 + 6 * count: 16 for one frame, 22 for two, and 65535 * 6 + 10 = 393220 for
// the largest count. The pairs 21/22 and 9/10 pin both limits to the byte.
TEST(FrameTableSequences, LengthChecks) {
  struct Case {
    size_t len;
    uint16_t count;
    const char* color_error;  // nullptr: parses
    const char* texture_error;
  } cases[] = {
      {0, 0, "VKed payload too short: 0 bytes (min 10)", "VKes payload too short: 0 bytes (min 10)"},
      {9, 0, "VKed payload too short: 9 bytes (min 10)", "VKes payload too short: 9 bytes (min 10)"},
      {10, 0, nullptr, nullptr},
      {10, 1, "VKed frame table truncated: need 16 bytes, have 10",
       "VKes frame table truncated: need 16 bytes, have 10"},
      {21, 2, "VKed frame table truncated: need 22 bytes, have 21",
       "VKes frame table truncated: need 22 bytes, have 21"},
      {22, 2, nullptr, nullptr},
      {30, 2, nullptr, nullptr},  // bytes after the table are ignored
      {100, 65535, "VKed frame table truncated: need 393220 bytes, have 100",
       "VKes frame table truncated: need 393220 bytes, have 100"},
  };
  for (const auto& c : cases) {
    Bytes b = frame_table(c.count);
    // Lengths under 10 cut into the head itself, so the parser has to report the short payload
    // before it looks at the count.
    b.resize(c.len);
    auto color = read_color_sequence(b.b);
    auto texture = read_texture_sequence(b.b);
    // Both messages of a case are null or set together, so testing one of them decides for both
    // parsers.
    if (c.color_error) {
      EXPECT_EQ(error_of(color), c.color_error) << c.len;
      EXPECT_EQ(error_of(texture), c.texture_error) << c.len;
    } else {
      ASSERT_TRUE(color.has_value()) << error_of(color);
      ASSERT_TRUE(texture.has_value()) << error_of(texture);
      EXPECT_EQ(color->frames.size(), c.count);
      EXPECT_EQ(texture->frames.size(), c.count);
    }
  }
}

// A frame is a 16-bit time and a 32-bit colour, both with the low byte first, so the bytes 0 1 0 0
// read as 256. The times run 0, 10, 65535, 7: a parser that sorted by time would move the last
// colour away from index 3.
TEST(ColorSequence, FramesInFileOrder) {
  Bytes b = frame_table(4);
  b.u16(0).u8(1).u8(0).u8(0).u8(0);
  b.u16(10).u8(0).u8(1).u8(0).u8(0);
  b.u16(65535).u32(0xFFFFFFFFu);
  b.u16(7).u32(0x11223344u);
  auto r = read_color_sequence(b.b);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->frames.size(), 4u);
  EXPECT_EQ(r->frames[0].time, 0u);
  EXPECT_EQ(r->frames[0].color, 1u);
  EXPECT_EQ(r->frames[1].time, 10u);
  EXPECT_EQ(r->frames[1].color, 256u);
  EXPECT_EQ(r->frames[2].time, 65535u);
  EXPECT_EQ(r->frames[2].color, 4294967295u);
  EXPECT_EQ(r->frames[3].color, 0x11223344u);
}

// The scale is stored in 256ths, so 128 gives 0.5 and 1 gives 0.00390625, while a stored 0 means
// 1.0 and not a vanished texture. Division by 256 is exact in a double, which is why the results
// are compared without a tolerance.
TEST(TextureSequence, ScaleAndTextureId) {
  struct Case {
    uint16_t scale;
    double expect;
  } cases[] = {{0, 1.0}, {128, 0.5}, {256, 1.0}, {512, 2.0}, {1, 0.00390625}, {65535, 65535 / 256.0}};
  Bytes b = frame_table(std::size(cases));
  uint16_t t = 0;
  for (const auto& c : cases) b.u16(t++).u16(65535).u16(c.scale);
  auto r = read_texture_sequence(b.b);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->frames.size(), std::size(cases));
  for (size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(r->frames[i].time, i);
    EXPECT_EQ(r->frames[i].texture_id, 65535);
    EXPECT_EQ(r->frames[i].scale, cases[i].expect) << cases[i].scale;
  }
}

// A VKem payload: 12 unread bytes, the stream words, then the raw rest.
Bytes transform_head(uint32_t offset_end, uint32_t scale_offset, uint32_t count) {
  // The three words sit at offsets 12, 16 and 20 and complete the 24-byte minimum, so the first
  // offset frame starts at 24.
  Bytes b;
  b.fill(12, 0x5A).u32(offset_end).u32(scale_offset).u32(count);
  return b;
}

TEST(TransformSequence, HeaderAndCounts) {
  EXPECT_EQ(error_of(read_texture_transform_sequence(std::vector<uint8_t>(23, 0))),
            "VKem payload too short: 23 bytes (min 24)");
  EXPECT_EQ(error_of(read_texture_transform_sequence({})), "VKem payload too short: 0 bytes (min 24)");

  // With no offset frames the stored words are still handed back unchanged. A scale offset of 77
  // lies outside these 24 bytes and is not an error; it just leads to no scale frames.
  auto empty = read_texture_transform_sequence(transform_head(0xDEADBEEF, 77, 0).b);
  ASSERT_TRUE(empty.has_value()) << empty.error();
  EXPECT_EQ(empty->offset_stream_end, 0xDEADBEEFu);
  EXPECT_EQ(empty->scale_stream_offset, 77u);
  EXPECT_TRUE(empty->offset_frames.empty());
  EXPECT_TRUE(empty->scale_frames.empty());

  EXPECT_EQ(error_of(read_texture_transform_sequence(transform_head(0, 0, 1025).b)),
            "VKem offset_frame_count suspiciously large: 1025");
  EXPECT_EQ(error_of(read_texture_transform_sequence(transform_head(0, 0, 0xFFFFFFFFu).b)),
            "VKem offset_frame_count suspiciously large: 4294967295");

  // 1024 is the inclusive limit: accepted when the bytes are there.
  Bytes full = transform_head(0, 0, 1024);
  // The first frame is 8 bytes, without a time, and the other 1023 are 10 bytes each, so the loop
  // starts at 1 and the payload ends at 24 + 8 + 10230 = 10262.
  full.f32(0.25f).f32(0.5f);
  for (uint16_t i = 1; i < 1024; ++i) full.u16(i).f32(i).f32(-static_cast<float>(i));
  auto big = read_texture_transform_sequence(full.b);
  ASSERT_TRUE(big.has_value()) << big.error();
  ASSERT_EQ(big->offset_frames.size(), 1024u);
  EXPECT_EQ(big->offset_frames[1023].time, 1023u);
  EXPECT_EQ(big->offset_frames[1023].v, -1023.0);
  EXPECT_TRUE(big->scale_frames.empty());  // the offset frames end the payload
}

TEST(TransformSequence, OffsetFrames) {
  Bytes b = transform_head(0, 0, 3);
  b.f32(0.1f).f32(0.2f);
  b.u16(5).f32(1.5f).f32(-2.5f);
  b.u16(65535).f32(3).f32(4);
  auto r = read_texture_transform_sequence(b.b);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->offset_frames.size(), 3u);
  EXPECT_EQ(r->offset_frames[0].time, 0u);  // the first frame has no time field
  // Compared with the float widened to double, because 0.1f and the double 0.1 are different
  // numbers.
  EXPECT_EQ(r->offset_frames[0].u, static_cast<double>(0.1f));
  EXPECT_EQ(r->offset_frames[0].v, static_cast<double>(0.2f));
  EXPECT_EQ(r->offset_frames[1].time, 5u);
  EXPECT_EQ(r->offset_frames[1].u, 1.5);
  EXPECT_EQ(r->offset_frames[1].v, -2.5);
  EXPECT_EQ(r->offset_frames[2].time, 65535u);
  EXPECT_TRUE(r->scale_frames.empty());  // nothing is left after the frames

  // Frames start at 24, 32 and 42. The message names the start and full size of the frame that
  // does not fit: with 41 bytes, 9 of the second frame's 10 are there, and the error still says 10
  // bytes at 32.
  struct Case {
    uint32_t count;
    size_t len;
    const char* message;
  } cases[] = {
      {1, 31, "sequence-parser: need 8 bytes at offset 24, buf=31"},
      {2, 32, "sequence-parser: need 10 bytes at offset 32, buf=32"},
      {2, 41, "sequence-parser: need 10 bytes at offset 32, buf=41"},
      {3, 51, "sequence-parser: need 10 bytes at offset 42, buf=51"},
  };
  for (const auto& c : cases) {
    Bytes cut = transform_head(0, 0, c.count);
    cut.resize(c.len);
    EXPECT_EQ(error_of(read_texture_transform_sequence(cut.b)), c.message);
  }
}

// N = 2: the offset frames end at 42.
Bytes two_offset_frames(uint32_t scale_offset) {
  // 24 bytes of head, 8 for the first frame and 10 for the second make 42, which is deliberately
  // not a multiple of four.
  Bytes b = transform_head(42, scale_offset, 2);
  b.f32(1).f32(2).u16(3).f32(4).f32(5);
  return b;
}

TEST(TransformSequence, ScaleStreamLocation) {
  // Distinct oversized counts at 44 and 48 show where the count was read.
  struct Case {
    uint32_t scale_offset;
    const char* message;
  } cases[] = {
      {48, "VKem scale_frame_count suspiciously large: 2222"},
      {0, "VKem scale_frame_count suspiciously large: 1111"},
      {100, "VKem scale_frame_count suspiciously large: 1111"},
      {58, "VKem scale_frame_count suspiciously large: 1111"},     // 58 + 4 > 60
      {56, "VKem scale_frame_count suspiciously large: 3333"},     // 56 + 4 = 60 fits
      {0xFFFFFFFFu, "VKem scale_frame_count suspiciously large: 1111"},  // no overflow
  };
  for (const auto& c : cases) {
    Bytes b = two_offset_frames(c.scale_offset);
    // The resize has to come first, since the counts are patched into positions the 42-byte
    // payload does not reach yet.
    b.resize(60).put_u32(44, 1111).put_u32(48, 2222).put_u32(56, 3333);
    EXPECT_EQ(error_of(read_texture_transform_sequence(b.b)), c.message) << c.scale_offset;
  }

  // Read at 44 (aligned up from 42): one frame filling the rest exactly.
  Bytes aligned = two_offset_frames(0);
  // The two filler bytes are not zero on purpose: a count read at 42 without aligning would be
  // 0x0001FFFF = 131071 and be refused. The sizes add up to 42 + 2 + 4 + 12 = 60.
  aligned.u16(0xFFFF).u32(1).f32(0.5f).f32(1.5f).f32(2.5f);
  ASSERT_EQ(aligned.b.size(), 60u);
  auto r = read_texture_transform_sequence(aligned.b);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->offset_frames.size(), 2u);
  ASSERT_EQ(r->scale_frames.size(), 1u);
  EXPECT_EQ(r->scale_frames[0].time, 0u);
  EXPECT_EQ(r->scale_frames[0].sx, 0.5);
  EXPECT_EQ(r->scale_frames[0].sy, 1.5);
  EXPECT_EQ(r->scale_frames[0].sz, 2.5);

  // 43 bytes: one byte after 42, so no alignment and no scale stream.
  Bytes short_tail = two_offset_frames(0);
  short_tail.u8(0xFF);
  ASSERT_EQ(short_tail.b.size(), 43u);
  r = read_texture_transform_sequence(short_tail.b);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->offset_frames.size(), 2u);
  EXPECT_TRUE(r->scale_frames.empty());

  // An aligned end stays where it is; a stored offset before it is ignored.
  Bytes at32 = transform_head(0, 0, 1);
  // 24 + 8 = 32 is already a multiple of four, so the zero count written there is the one that is
  // read.
  at32.f32(1).f32(2).u32(0);
  r = read_texture_transform_sequence(at32.b);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_TRUE(r->scale_frames.empty());
}

// The stored offset wins if it is not before p and leaves room for a 4-byte count; it need not be
// aligned, as 42 shows. Otherwise p is rounded up to a multiple of four, or kept when that would
// pass len. Reaching len exactly is allowed, as in 44 of 44. Adding 4 to 0xFFFFFFFC in 32 bits
// would wrap to 0 and seem to fit, so the last case guards the width of that sum.
TEST(TransformSequence, LocateScaleStreamRules) {
  struct Case {
    size_t p;
    uint32_t offset;
    size_t len;
    size_t expect;
  } cases[] = {
      {42, 48, 60, 48}, {42, 42, 60, 42}, {42, 0, 60, 44},  {42, 100, 60, 44}, {42, 58, 60, 44},
      {42, 0, 43, 42},  {42, 0, 44, 44},  {41, 0, 43, 41} /* 44 is past the end */, {32, 0, 60, 32},
      {24, 0xFFFFFFFCu, 60, 24},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(locate_scale_stream(c.p, c.offset, c.len), c.expect) << c.p << " " << c.offset << " " << c.len;
  }
}

TEST(TransformSequence, ScaleFrames) {
  // Without offset frames the scale count sits at 24 and its frames start at 28. The first takes
  // 12 bytes, having no time, and later ones take 14, so the second starts at 40.
  Bytes b = transform_head(0, 24, 0);
  b.u32(3);
  b.f32(1).f32(2).f32(3);
  b.u16(10).f32(4).f32(5).f32(6);
  b.u16(20).f32(7).f32(8).f32(9);
  b.fill(3, 0xCC);  // ignored
  auto r = read_texture_transform_sequence(b.b);
  ASSERT_TRUE(r.has_value()) << r.error();
  ASSERT_EQ(r->scale_frames.size(), 3u);
  EXPECT_EQ(r->scale_frames[0].time, 0u);
  EXPECT_EQ(r->scale_frames[0].sz, 3.0);
  EXPECT_EQ(r->scale_frames[1].time, 10u);
  EXPECT_EQ(r->scale_frames[1].sx, 4.0);
  EXPECT_EQ(r->scale_frames[2].time, 20u);
  EXPECT_EQ(r->scale_frames[2].sy, 8.0);

  // The oversized count comes with no frame bytes at all, which shows that the limit is tested
  // before the length.
  struct Case {
    uint32_t count;
    size_t len;
    const char* message;
  } cases[] = {
      {1025, 28, "VKem scale_frame_count suspiciously large: 1025"},
      {1, 39, "sequence-parser: need 12 bytes at offset 28, buf=39"},
      {2, 53, "sequence-parser: need 14 bytes at offset 40, buf=53"},
  };
  for (const auto& c : cases) {
    Bytes cut = transform_head(0, 24, 0);
    cut.u32(c.count).resize(c.len);
    EXPECT_EQ(error_of(read_texture_transform_sequence(cut.b)), c.message);
  }
  Bytes max = transform_head(0, 24, 0);
  max.u32(1024).f32(0).f32(0).f32(0);
  for (int i = 1; i < 1024; ++i) max.u16(static_cast<uint16_t>(i)).f32(1).f32(2).f32(3);
  r = read_texture_transform_sequence(max.b);
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->scale_frames.size(), 1024u);
}

TEST(SequenceReader, NeedMessages) {
  const std::vector<uint8_t> bytes(5, 0);
  // Starting at 2 of 5 bytes leaves exactly 3. After the 16-bit read one byte remains, and the
  // failed reads must leave the position at 4.
  SequenceReader r(bytes, 2);
  EXPECT_TRUE(r.need(3).has_value());
  EXPECT_EQ(r.need(4).error(), "sequence-parser: need 4 bytes at offset 2, buf=5");
  EXPECT_EQ(r.pos(), 2u);  // a requirement never moves
  EXPECT_TRUE(r.read<uint16_t>().has_value());
  EXPECT_EQ(r.read<uint32_t>().error(), "sequence-parser: need 4 bytes at offset 4, buf=5");
  EXPECT_EQ(r.read<float>().error(), "sequence-parser: need 4 bytes at offset 4, buf=5");
  EXPECT_EQ(r.pos(), 4u);
}

}  // namespace

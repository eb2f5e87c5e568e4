/*
 * Exercises the core helpers: status and error conversion, SHA-256, inflate, the round-trip
 * comparison, byte cursors, reserving memory, and little-endian loads and stores. Failures come
 * back as values, either an error, false or nullopt, and the tests check those as closely as the
 * successes. The inflate tests share a fixture buffer and compress it with zlib itself, so the
 * decoder is measured against streams from an independent writer. The cursor tests supply their
 * own message type, which makes the position and length in each failure easy to read.
 */
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "core/bytes.h"
#include "core/digest.h"
#include "core/le.h"
#include "core/roundtrip.h"
#include "core/status.h"

namespace vk {
namespace {

std::vector<uint8_t> bytes_of(std::string_view s) { return {s.begin(), s.end()}; }

// Produces a zlib stream, with its two-byte header and Adler-32 trailer, not bare deflate data.
std::vector<uint8_t> deflate(const std::vector<uint8_t>& src, int level) {
  // len goes in as the capacity and comes back as the bytes written, hence the resize after the
  // call.
  uLongf len = compressBound(src.size());
  std::vector<uint8_t> out(len);
  EXPECT_EQ(compress2(out.data(), &len, src.data(), src.size(), level), Z_OK);
  out.resize(len);
  return out;
}

TEST(Status, NamesAsJavaScriptSeesThem) {
  EXPECT_EQ(status_name(Status::InvalidArg), "InvalidArg");
  EXPECT_EQ(status_name(Status::DetachableArraybufferExpected), "DetachableArraybufferExpected");
  EXPECT_EQ(status_name(Status::NoExternalBuffersAllowed), "NoExternalBuffersAllowed");
  EXPECT_EQ(status_name(Status::Unknown), "Unknown");
  EXPECT_EQ(status_from_raw(9), Status::GenericFailure);
  // Raw values that match no status, including zero and negatives, fall back to Unknown.
  EXPECT_EQ(status_from_raw(23), Status::Unknown);
  EXPECT_EQ(status_from_raw(0), Status::Unknown);
  EXPECT_EQ(status_from_raw(-1), Status::Unknown);
}

// Plain text gets GenericFailure with the text as its reason, while an Error keeps the status it
// already had.
TEST(Status, CodecMessagesBecomeGenericFailuresAndErrorsPassThrough) {
  const Error from_text = to_error(std::string("model-parser: read 4 bytes at 9, buffer length 10"));
  EXPECT_EQ(from_text.status, Status::GenericFailure);
  EXPECT_EQ(from_text.reason, "model-parser: read 4 bytes at 9, buffer length 10");
  const Error kept = to_error(new_error(Status::InvalidArg, "not a Buffer"));
  EXPECT_EQ(kept.status, Status::InvalidArg);
  EXPECT_EQ(kept.reason, "not a Buffer");

  auto failed = to_error_result(std::expected<int, std::string>(std::unexpect, "bad"));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().status, Status::GenericFailure);
  EXPECT_EQ(failed.error().reason, "bad");
  EXPECT_EQ(to_error_result(std::expected<int, std::string>(7)).value(), 7);
  // A void result takes the same path, and Closing must survive rather than turn into
  // GenericFailure.
  auto passed = to_error_result(std::expected<void, Error>(std::unexpect, new_error(Status::Closing, "x")));
  ASSERT_FALSE(passed);
  EXPECT_EQ(passed.error().status, Status::Closing);
  EXPECT_TRUE(to_error_result(std::expected<void, std::string>()).has_value());
}

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(sha256_hex_of({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex_of(bytes_of("abc")), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

// GoogleTest builds a new fixture object for each test, so a test cannot disturb the source bytes
// of another.
class InflateTest : public ::testing::Test {
 protected:
  std::vector<uint8_t> source_ = [] {
    std::vector<uint8_t> s;
    // Repeatable data that is not one plain cycle: at i = 40 it is 280 ^ 1 = 281, stored as 25.
    for (int i = 0; i < 20000; ++i) s.push_back(static_cast<uint8_t>((i * 7) ^ (i >> 5)));
    return s;
  }();
};

TEST_F(InflateTest, RoundTripsEveryLevel) {
  // Level 0 writes stored blocks, so the uncompressed path is covered as well.
  for (int level : {0, 1, 6, 9}) {
    auto z = deflate(source_, level);
    auto out = inflate_bytes(z);
    ASSERT_TRUE(out) << level;
    EXPECT_EQ(*out, source_) << level;
  }
}

TEST_F(InflateTest, TruncatedGivesPrefixAndTrailingBytesAreIgnored) {
  auto z = deflate(source_, 6);
  for (size_t cut = 0; cut <= z.size(); cut += 97) {
    auto out = inflate_bytes(std::span(z).first(cut));
    ASSERT_TRUE(out) << cut;
    // Has to come before std::equal, which would read past source_ if the output were longer.
    ASSERT_LE(out->size(), source_.size());
    EXPECT_TRUE(std::equal(out->begin(), out->end(), source_.begin())) << cut;
  }
  // The trailer is four bytes, so dropping two leaves the data whole and only the checksum
  // incomplete. That still counts as truncation, not corruption.
  auto within_trailer = inflate_bytes(std::span(z).first(z.size() - 2));
  ASSERT_TRUE(within_trailer);
  EXPECT_EQ(*within_trailer, source_);
  auto longer = z;
  longer.insert(longer.end(), {1, 2, 3, 4, 5});
  auto out = inflate_bytes(longer);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, source_);
}

TEST_F(InflateTest, CorruptInputs) {
  auto z = deflate(source_, 6);
  auto bad_adler = z;
  ASSERT_GT(bad_adler.size(), 6u);
  bad_adler[bad_adler.size() - 1] = static_cast<uint8_t>(bad_adler[bad_adler.size() - 1] ^ 1);
  // A zlib header read as a big-endian 16-bit number must be a multiple of 31. 0x789d leaves 1 and
  // the start of "hello" leaves 3; 0x78bb passes, but its 0x20 bit asks for a preset dictionary.
  std::vector<std::vector<uint8_t>> cases = {bad_adler, bytes_of("hello"), {0x78, 0x9d}, {0x78, 0xbb, 0, 0, 0, 1}};
  for (const auto& c : cases) {
    auto out = inflate_bytes(c);
    ASSERT_FALSE(out);
    EXPECT_EQ(out.error(), "inflate: corrupt deflate stream");
  }
}

TEST(Inflate, EmptyInputIsEmpty) {
  auto out = inflate_bytes({});
  ASSERT_TRUE(out);
  EXPECT_TRUE(out->empty());
}

TEST(Roundtrip, Rule) {
  using Enc = std::expected<std::vector<uint8_t>, std::string>;
  // diff is -1 on a match and otherwise the first differing index. It is 0 when one side is merely
  // a prefix of the other, and when encoding failed, so 0 alone does not prove that the first
  // bytes differ.
  struct Case {
    std::vector<uint8_t> input;
    Enc output;
    bool ok;
    int32_t diff;
  } cases[] = {
      {{1, 2, 3}, Enc{std::vector<uint8_t>{1, 2, 3}}, true, -1},
      {{}, Enc{std::vector<uint8_t>{}}, true, -1},
      {{1, 2, 3}, Enc{std::vector<uint8_t>{1, 9, 3}}, false, 1},
      {{1, 2, 3}, Enc{std::vector<uint8_t>{1, 2}}, false, 0},
      {{1, 2}, Enc{std::vector<uint8_t>{1, 2, 3}}, false, 0},
      {{5, 2}, Enc{std::vector<uint8_t>{1, 2, 3}}, false, 0},
      {{1, 2, 7}, Enc{std::vector<uint8_t>{1, 2, 3, 4}}, false, 2},
      {{1, 2, 3}, Enc{std::unexpect, "bad"}, false, 0},
  };
  for (const auto& c : cases) {
    auto r = compare_roundtrip(c.input, c.output);
    EXPECT_EQ(r.ok, c.ok);
    EXPECT_EQ(r.first_diff_byte, c.diff);
    // The size reported is the input's, even when the output is longer, shorter or an error.
    EXPECT_EQ(r.size_bytes, c.input.size());
  }
}

TEST(ByteCursor, TakesAllOrNothing) {
  std::vector<uint8_t> b = {0x01, 0x02, 0x03, 0x04, 0x05};
  ByteCursor c(b);
  // The unchecked read relies on the caller having asked can() first.
  ASSERT_TRUE(c.can(4));
  EXPECT_EQ(c.u32_unchecked(), 0x04030201u);
  std::span<const uint8_t> out;
  EXPECT_FALSE(c.take(2, out));
  EXPECT_EQ(c.pos(), 4u);
  EXPECT_TRUE(c.take(1, out));
  EXPECT_EQ(out[0], 0x05);
  EXPECT_EQ(c.remaining(), 0u);
  // The end itself, 5, is a valid position; one past it is not.
  EXPECT_FALSE(c.seek(6));
  EXPECT_TRUE(c.seek(5));
}

// Cursor calls this to word a short read. The result reads as bytes wanted, @ position, / buffer
// length.
struct TestMessages {
  static std::string short_read(size_t wanted, size_t at, size_t len) {
    return std::to_string(wanted) + "@" + std::to_string(at) + "/" + std::to_string(len);
  }
};

TEST(Cursor, FailsWithTheFormatsMessageWithoutMoving) {
  const std::vector<uint8_t> b = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07};
  Cursor<TestMessages> c(b, 1);
  EXPECT_EQ(c.read<uint16_t>().value(), 0x0302);
  EXPECT_EQ(c.read<uint32_t>().value(), 0x07060504u);
  EXPECT_EQ(c.read<uint8_t>().error(), "1@7/7");
  EXPECT_EQ(c.take(1).error(), "1@7/7");
  EXPECT_EQ(c.skip(1).error(), "1@7/7");
  EXPECT_EQ(c.pos(), 7u);
  // Needing zero bytes succeeds even at the very end.
  EXPECT_TRUE(c.need(0).has_value());

  Cursor<TestMessages> from(b, 2);
  EXPECT_EQ(from.take(2).value()[1], 0x04);
  EXPECT_EQ(from.read<int32_t>().error(), "4@4/7");
  EXPECT_EQ(from.pos(), 4u);
  // Peeks never move, and name the bytes wanted from the position itself.
  EXPECT_EQ(from.peek<int16_t>(1).value(), 0x0706);
  // Offset 2 plus a 2-byte value wants 4 bytes from position 4, where 3 are left.
  EXPECT_EQ(from.peek<int16_t>(2).error(), "4@4/7");
  EXPECT_EQ(from.peek<uint8_t>(9).error(), "10@4/7");
  EXPECT_EQ(from.pos(), 4u);

  Cursor<TestMessages> past(b, 99);  // a start past the end stands at the end
  EXPECT_EQ(past.pos(), 7u);
}

TEST(Cursor, RunChecksNameTheFirstReadPastTheEnd) {
  const std::vector<uint8_t> b(11, 0);
  Cursor<TestMessages> c(b, 1);
  EXPECT_TRUE(c.need_run(5, 2).has_value());
  // From position 1, five 2-byte reads use up the buffer and the sixth would start at 11. In the
  // next check 4-byte reads start at 1, 5 and 9, and the third finds only 2 bytes.
  EXPECT_EQ(c.need_run(6, 2).error(), "2@11/11");
  EXPECT_EQ(c.need_run(3, 4).error(), "4@9/11");
  // A count whose byte size would overflow still fails at the first read
  // that does not fit.
  EXPECT_EQ(c.need_run(SIZE_MAX, 4).error(), "4@9/11");
  EXPECT_EQ(c.pos(), 1u);
}

TEST(ReserveBytes, RefusesWhatCannotBeHad) {
  // Past the vector's size limit: refused before asking the allocator.
  EXPECT_FALSE(reserve_bytes(UINT64_MAX).has_value());
  auto small = reserve_bytes(8);
  ASSERT_TRUE(small.has_value());
  // Only capacity is reserved: the size stays 0, so callers append rather than index.
  EXPECT_TRUE(small->empty());
  EXPECT_GE(small->capacity(), 8u);
#if defined(__SANITIZE_ADDRESS__)
  // Leaves the test here; the checks above have already run.
  GTEST_SKIP() << "AddressSanitizer aborts on a failed allocation instead of throwing";
#else
  // Within the size limit but more than any address space holds: the
  // allocator's refusal becomes nullopt instead of an exception.
  EXPECT_FALSE(reserve_bytes(uint64_t{1} << 62).has_value());
#endif
}

TEST(LittleEndian, LoadsAndStores) {
  std::vector<uint8_t> out;
  store_u16le(out, 0xBEEF);
  store_i32le(out, -2);
  store_f32le(out, 1.5f);
  EXPECT_EQ(load_u16le(out.data()), 0xBEEF);
  EXPECT_EQ(load_i32le(out.data() + 2), -2);
  EXPECT_EQ(load_f32le(out.data() + 6), 1.5f);
  // Looks at a raw byte, because loads and stores that were both big-endian would still agree with
  // each other. The stores append, putting the values at offsets 0, 2 and 6.
  EXPECT_EQ(out[0], 0xEF);
}

}  // namespace
}  // namespace vk

/*
 * Checks the text archive code from single reads up to replacing an entry in a whole payload.
 * Payloads are laid out byte by byte with local helpers, so an error shared by reader and writer
 * cannot hide itself. Entries hold their text in one of two encodings, Line or Dat, chosen from
 * the name and a flag; each encoder also returns the text that decoding must give back. The upsert
 * tests rest on all of this, because an upsert parses, changes or adds one entry and writes
 * everything again.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "parsers/text/codec.h"
#include "parsers/text/text.h"
#include "parsers/text/upsert.h"

#include "byte_builder.h"

namespace vk::text {
namespace {

using test::Bytes;
using test::cat;
using test::f64_le;
using test::u32_le;
Bytes bytes(std::string_view s) { return test::bytes_of(s); }
// Ends the optional 12-byte trailer, behind an 8-byte time. The reader accepts a trailer only if
// these four bytes match.
const Bytes kTag = {0xEE, 0x3E, 0x32, 0x01};

// Fields in the order they are stored. The two lengths are missing because payload() derives them
// from name and blob; an entry takes 16 bytes plus those two.
struct RawEntry {
  uint32_t file_number;
  Bytes name;
  uint32_t is_dat;
  Bytes blob;
};

// A payload laid out by hand, independent of the writer under test.
Bytes payload(const std::vector<RawEntry>& entries, const Bytes& tail = {}) {
  // Count and lengths are taken from the vectors and so agree with the data. Tests that need a
  // wrong length patch the bytes afterwards or assemble them with cat(). The tail may be a trailer
  // or stray bytes.
  Bytes out = u32_le(static_cast<uint32_t>(entries.size()));
  for (const auto& e : entries) {
    out = cat({out, u32_le(e.file_number), u32_le(static_cast<uint32_t>(e.name.size())), e.name, u32_le(e.is_dat),
               u32_le(static_cast<uint32_t>(e.blob.size())), e.blob});
  }
  return cat({out, tail});
}

// The 23-byte example: one line entry {1, "a", 0, 01 02}.
const Bytes kExample = {0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00,
                        0x61, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02};

// XOR undoes itself, so this makes stored bytes from plain text for both encodings. Lengths and
// control bytes are stored without the key and have to be added outside this call.
Bytes xored(std::string_view s, uint8_t key) {
  Bytes out;
  for (char ch : s) out.push_back(static_cast<uint8_t>(ch) ^ key);
  return out;
}

// The text decoded into memory of the caller's, sized by decoded_entry_size,
// with a guard byte after it that must stay untouched.
Bytes decoded_into(EntryKind kind, const Bytes& blob) {
  // The size function and the decoder walk the blob separately and must agree. A decoder that
  // writes too much hits the guard byte; one that writes too little leaves 0xA5 in the result,
  // which the caller's comparison then finds.
  const size_t size = decoded_entry_size(kind, blob);
  Bytes out(size + 1, 0xA5);
  decode_entry_into(kind, blob, std::span<uint8_t>(out.data(), size));
  EXPECT_EQ(out.back(), 0xA5);
  out.pop_back();
  return out;
}

// What write_text_archive_into writes, sized by text_archive_size.
Bytes written_into(const TextArchiveRef& archive) {
  auto size = text_archive_size(archive);
  // An empty result cannot be mistaken for a written archive, since even one without entries takes
  // four bytes.
  if (!size) return {};
  Bytes out(*size + 1, 0xA5);
  write_text_archive_into(archive, std::span<uint8_t>(out.data(), *size));
  EXPECT_EQ(out.back(), 0xA5);
  out.pop_back();
  return out;
}

// ---------------------------------------------------------------------------
// Layout

TEST(TextArchiveFormat, WorkedExamplesReadAndWrite) {
  EXPECT_EQ(payload({{1, bytes("a"), 0, {1, 2}}}), kExample);  // the fixture builder agrees with the example

  auto parsed = read_text_archive(kExample, false);
  ASSERT_TRUE(parsed) << parsed.error();
  ASSERT_EQ(parsed->entries.size(), 1u);
  const auto& e = parsed->entries[0];
  EXPECT_EQ(e.file_number, 1u);
  EXPECT_EQ(e.name, "a");
  EXPECT_EQ(e.is_dat, 0u);
  EXPECT_EQ(e.raw_blob, (Bytes{1, 2}));
  EXPECT_FALSE(e.decoded.has_value());
  EXPECT_FALSE(parsed->ole_time.has_value());
  EXPECT_EQ(write_text_archive(*parsed).value(), kExample);

  // The presence of the time, not its value, decides whether a trailer is written: 0.0 still adds
  // 8 + 4 bytes to the 23. The bits are compared below because 0.0 == -0.0 would hide a changed
  // sign.
  TextArchive with_time = *parsed;
  with_time.ole_time = 0.0;
  Bytes expected35 = cat({kExample, Bytes(8, 0), kTag});
  ASSERT_EQ(expected35.size(), 35u);
  EXPECT_EQ(write_text_archive(with_time).value(), expected35);
  auto reparsed = read_text_archive(expected35, false);
  ASSERT_TRUE(reparsed);
  ASSERT_TRUE(reparsed->ole_time.has_value());
  EXPECT_EQ(std::bit_cast<uint64_t>(*reparsed->ole_time), 0u);

  const Bytes empty = {0, 0, 0, 0};
  auto none = read_text_archive(empty, true);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->entries.empty());
  EXPECT_FALSE(none->ole_time.has_value());
  EXPECT_EQ(write_text_archive(TextArchive{}).value(), empty);
}

TEST(TextArchiveFormat, ReaderFailures) {
  Bytes blob_overrun = kExample;
  // Offset 17 is the low byte of blob_size: 4 for the count, 4 for the file number, 4 for the name
  // length, 1 for the name and 4 for isDat.
  blob_overrun[17] = 9;  // blob_size 9 with 2 bytes left
  struct Case {
    const char* what;
    Bytes input;
    std::string message;
  };
  // A failed read names the position of the field itself, while an overrun names the position just
  // behind the length, such as 12 for a name length stored at 8. The largest blob_size also guards
  // the arithmetic: 20 + 4294967295 wraps to 19 in 32 bits and would look as if it fitted.
  const std::vector<Case> cases = {
      {"empty", {}, "text-archive: read u32 at pos 0 but buf len is 0"},
      {"short count", {1, 0}, "text-archive: read u32 at pos 0 but buf len is 2"},
      {"count 1, 6 bytes", {1, 0, 0, 0, 7, 0}, "text-archive: read u32 at pos 4 but buf len is 6"},
      {"name_len overrun", cat({u32_le(1), u32_le(1), u32_le(100)}), "text-archive: name_len 100 overruns buffer at pos 12"},
      {"isDat missing", cat({u32_le(1), u32_le(1), u32_le(1), bytes("a"), {0, 0}}),
       "text-archive: read u32 at pos 13 but buf len is 15"},
      {"blob overrun", blob_overrun, "text-archive: blob_size 9 overruns buffer at pos 21 (total 23)"},
      {"largest blob_size", cat({u32_le(1), u32_le(1), u32_le(0), u32_le(0), u32_le(0xFFFFFFFF)}),
       "text-archive: blob_size 4294967295 overruns buffer at pos 20 (total 20)"},
      {"second entry missing", cat({u32_le(2), Bytes(kExample.begin() + 4, kExample.end())}),
       "text-archive: read u32 at pos 23 but buf len is 23"},
      // A count no payload could hold fails at the first missing entry, with
      // no room reserved for the rest.
      {"huge count", u32_le(0xFFFFFFFF), "text-archive: read u32 at pos 4 but buf len is 4"},
  };
  for (const auto& c : cases) {
    auto r = read_text_archive(c.input, true);
    ASSERT_FALSE(r) << c.what;
    EXPECT_EQ(r.error(), c.message) << c.what;
    // The reader that returns views has to fail at the same place and with the same text as the
    // one that returns owned entries.
    auto ref = read_text_archive_ref(c.input);
    ASSERT_FALSE(ref) << c.what;
    EXPECT_EQ(ref.error(), c.message) << c.what;
  }
}

TEST(TextArchiveFormat, PrimitiveReads) {
  const Bytes b = {1, 2, 3, 4, 5, 6, 7};
  // Three bytes remain after the first read, too few for either type, and neither failed read may
  // move the position.
  TextArchiveReader cur(b);
  EXPECT_EQ(cur.read<uint32_t>().value(), 0x04030201u);
  EXPECT_EQ(cur.pos(), 4u);
  EXPECT_EQ(cur.read<uint32_t>().error(), "text-archive: read u32 at pos 4 but buf len is 7");
  EXPECT_EQ(cur.read<double>().error(), "text-archive: read f64 at pos 4 but buf len is 7");
  EXPECT_EQ(cur.pos(), 4u);
}

// A trailer counts only if exactly 12 bytes follow the last entry and the last four are the tag.
// Other tails are no error: the entries are still returned, the tail is dropped, and only the
// round trip reveals the loss.
TEST(TextArchiveFormat, TrailerRecognition) {
  struct Case {
    const char* what;
    Bytes tail;
    bool has_time;
    // -1 means identical. The dropped tails expect 0 although the 23 rewritten bytes equal the
    // start of the input, so 0 does not prove that byte 0 differs.
    int32_t first_diff;  // of the round trip
  };
  const std::vector<Case> cases = {
      {"none", {}, false, -1},
      {"12 bytes with tag", cat({f64_le(1.5), kTag}), true, -1},
      {"12 bytes, other tag", cat({f64_le(1.5), {0xEE, 0x3E, 0x32, 0x02}}), false, 0},
      {"13 bytes ending in tag", cat({{0}, f64_le(1.5), kTag}), false, 0},
      {"11 bytes", Bytes(11, 0), false, 0},
      {"24 bytes: two trailers", cat({f64_le(1.5), kTag, f64_le(1.5), kTag}), false, 0},
  };
  for (const auto& c : cases) {
    Bytes in = cat({kExample, c.tail});
    auto r = read_text_archive(in, false);
    ASSERT_TRUE(r) << c.what;
    EXPECT_EQ(r->ole_time.has_value(), c.has_time) << c.what;
    if (c.has_time) {
      EXPECT_EQ(*r->ole_time, 1.5) << c.what;
    }
    EXPECT_EQ(r->entries.size(), 1u) << c.what;
    RoundtripResult rt = check_text_archive_roundtrip(in);
    EXPECT_EQ(rt.ok, c.first_diff == -1) << c.what;
    EXPECT_EQ(rt.first_diff_byte, c.first_diff) << c.what;
    EXPECT_EQ(rt.size_bytes, in.size()) << c.what;
  }
}

// The patterns are a signalling NaN, a negative quiet NaN, -0.0, the smallest subnormal and
// infinity. Comparing them as doubles would fail for NaN and miss the sign of zero, hence the bit
// casts. Any arithmetic or conversion of the time on its way through could alter such bits.
TEST(TextArchiveFormat, OleTimeCarriedBitForBit) {
  for (uint64_t bits : {0x7FF4000000000001ull, 0xFFF8000000000000ull, 0x8000000000000000ull, 0x0000000000000001ull,
                        0x7FF0000000000000ull}) {
    Bytes tail(8);
    for (int i = 0; i < 8; ++i) tail[i] = uint8_t(bits >> (8 * i));
    // A zero count followed directly by the trailer: an archive without entries can still carry a
    // time.
    Bytes in = cat({{0, 0, 0, 0}, tail, kTag});
    auto r = read_text_archive(in, false);
    ASSERT_TRUE(r && r->ole_time);
    EXPECT_EQ(std::bit_cast<uint64_t>(*r->ole_time), bits);
    EXPECT_EQ(write_text_archive(*r).value(), in);
    EXPECT_TRUE(check_text_archive_roundtrip(in).ok);
  }
}

// 0xFF cannot occur in UTF-8, so the one-byte name becomes the three bytes of U+FFFD. The first
// difference is therefore the name length at offset 8, which goes from 1 to 3. size_bytes stays
// that of the input, 21, although 23 bytes are written.
TEST(TextArchiveFormat, IllFormedNameIsReplaced) {
  Bytes in = payload({{1, {0xFF}, 0, {}}});
  auto r = read_text_archive(in, false);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entries[0].name, "\xEF\xBF\xBD");
  Bytes out = write_text_archive(*r).value();
  EXPECT_EQ(out[8], 3);  // the name now takes three bytes
  RoundtripResult rt = check_text_archive_roundtrip(in);
  EXPECT_FALSE(rt.ok);
  EXPECT_EQ(rt.first_diff_byte, 8);
  EXPECT_EQ(rt.size_bytes, in.size());
}

// A payload that cannot be parsed reports a difference at 0 along with its own size. The first 20
// bytes of the example stop inside blob_size, which occupies 17 to 20.
TEST(TextArchiveFormat, RoundtripOfUnreadable) {
  RoundtripResult empty = check_text_archive_roundtrip({});
  EXPECT_FALSE(empty.ok);
  EXPECT_EQ(empty.size_bytes, 0u);
  EXPECT_EQ(empty.first_diff_byte, 0);
  RoundtripResult trunc = check_text_archive_roundtrip(std::span(kExample).first(20));
  EXPECT_FALSE(trunc.ok);
  EXPECT_EQ(trunc.size_bytes, 20u);
  EXPECT_EQ(trunc.first_diff_byte, 0);
}

// The decoded text is made longer than the raw blob, so a writer that used it would produce other
// bytes. An is_dat of 7 has to come out as 7 and not be reduced to 1.
TEST(TextArchiveFormat, WriterCarriesFieldsAndIgnoresDecoded) {
  TextArchive a;
  a.entries.push_back({7, "x.dat", 7, {9, 8, 7}, Bytes{1, 2, 3, 4, 5}});
  a.entries.push_back({0xFFFFFFFF, "", 0, {}, std::nullopt});
  Bytes expected = payload({{7, bytes("x.dat"), 7, {9, 8, 7}}, {0xFFFFFFFF, {}, 0, {}}});
  EXPECT_EQ(write_text_archive(a).value(), expected);

  TextArchiveRef ref;
  // The blobs in ref are views into a.entries, so a has to outlive ref and must not be changed
  // while ref is in use.
  for (const auto& e : a.entries) ref.entries.push_back({e.file_number, e.name, e.is_dat, e.raw_blob});
  EXPECT_EQ(write_text_archive(ref).value(), expected);
  EXPECT_EQ(written_into(ref), expected);
  // Even -0.0 counts as a time, so the computed size must grow by the 12 trailer bytes, from 44 to
  // 56.
  ref.ole_time = -0.0;
  EXPECT_EQ(written_into(ref), write_text_archive(ref).value());
  EXPECT_EQ(written_into(TextArchiveRef{}), u32_le(0));
}

TEST(TextArchiveFormat, WriterRejectsWhatThirtyTwoBitsCannotHold) {
  // The sizes are rejected before any blob byte is read, so the views may
  // claim more than the backing byte.
  static const uint8_t one = 0;
  TextArchiveRef big;
  // 1 << 32 is the first length beyond 4294967295. The size calculation and the writer must both
  // refuse it, since callers may size their memory with the one before using the other.
  big.entries.push_back({1, "a", 0, std::span<const uint8_t>(&one, size_t{1} << 32)});
  EXPECT_EQ(write_text_archive(big).error(), "text-archive: rawBlob of 4294967296 bytes does not fit a 32-bit length");
  EXPECT_EQ(text_archive_size(big).error(), "text-archive: rawBlob of 4294967296 bytes does not fit a 32-bit length");

}

TEST(TextArchiveFormat, WriterReportsAnUnallocatableTotal) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "AddressSanitizer aborts on a petabyte request instead of failing it";
#endif
  // One 4 GiB - 1 view repeated 2^20 times: a 4 PiB payload. Never read.
  static const uint8_t one = 0;
  TextArchiveRef huge;
  // Each blob has the largest length that 32 bits can hold, so the check per entry passes and only
  // the allocation of the total can fail. That failure has to come back as an error value, not as
  // an exception.
  huge.entries.assign(1 << 20, TextArchiveEntryRef{1, "a", 0, std::span<const uint8_t>(&one, 0xFFFFFFFFu)});
  EXPECT_EQ(write_text_archive(huge).error(), "text-archive: archive too large to allocate");
}

TEST(TextArchiveFormat, DecodeFlagUsesTheEntryKind) {
  // The same text in both encodings: the Line blob is a line count, a length and the characters,
  // the Dat blob a control byte, the characters and 0xFF. They decode to "hi\n" and "hi\r", so the
  // ending tells which decoder ran.
  const Bytes line_blob = cat({u32_le(1), u32_le(2), xored("hi", kLineKey)});
  const Bytes dat_blob = cat({{2}, xored("hi", kDatKey), {0xFF}});
  Bytes in = payload({{1, bytes("plain.txt"), 0, line_blob},
                      {2, bytes("UPPER.DAT"), 0, dat_blob},
                      {3, bytes("flagged"), 5, dat_blob},
                      {4, bytes("dat"), 0, line_blob}});
  auto r = read_text_archive(in, true);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->entries[0].decoded, bytes("hi\n"));
  EXPECT_EQ(r->entries[1].decoded, bytes("hi\r"));
  EXPECT_EQ(r->entries[2].decoded, bytes("hi\r"));
  EXPECT_EQ(r->entries[3].decoded, bytes("hi\n"));
  EXPECT_EQ(r->entries[0].raw_blob, line_blob);
  auto plain = read_text_archive(in, false);
  ASSERT_TRUE(plain);
  for (const auto& e : plain->entries) EXPECT_FALSE(e.decoded.has_value());
}

// Any non-zero flag makes an entry Dat, whatever its name. With flag 0 the name must end in
// ".dat", dot included, with only ASCII letters compared without case: "dat" alone, a trailing
// space or an accented letter leaves it Line.
TEST(TextArchiveFormat, EntryKind) {
  struct Case {
    std::string_view name;
    uint32_t is_dat;
    EntryKind kind;
  };
  const std::vector<Case> cases = {
      {"a.txt", 0, EntryKind::Line},   {"a.dat", 0, EntryKind::Dat},    {"A.DAT", 0, EntryKind::Dat},
      {"a.dAt", 0, EntryKind::Dat},    {".dat", 0, EntryKind::Dat},     {"dat", 0, EntryKind::Line},
      {"a.dat ", 0, EntryKind::Line},  {"a_dat", 0, EntryKind::Line},   {"a.txt", 1, EntryKind::Dat},
      {"", 7, EntryKind::Dat},         {"", 0, EntryKind::Line},        {"\xC3\xA9.dat", 0, EntryKind::Dat},
      {"a.d\xC3\xA1t", 0, EntryKind::Line},
  };
  for (const auto& c : cases) EXPECT_EQ(entry_kind(c.name, c.is_dat), c.kind) << c.name << " " << c.is_dat;
}

// The number of replacements matters, because names are later matched in this form. A broken
// sequence gives one U+FFFD for the longest part that could still have become valid: E2 82 gives
// one, but E0 80 80 gives three, since 80 can neither follow E0 nor start a sequence.
TEST(TextArchiveFormat, Utf8Replacement) {
  const std::string r = "\xEF\xBF\xBD";
  struct Case {
    Bytes in;
    std::string out;
  };
  const std::vector<Case> cases = {
      {bytes("plain"), "plain"},
      {{0xC3, 0xA9}, "\xC3\xA9"},
      {{0xF0, 0x9F, 0x98, 0x80}, "\xF0\x9F\x98\x80"},
      {{0x80}, r},
      {{0xC0, 0x80}, r + r},                       // overlong lead never starts a sequence
      {{0xE0, 0x80, 0x80}, r + r + r},             // E0 needs A0..BF next
      {{0xED, 0xA0, 0x80}, r + r + r},             // surrogate
      {{0xE2, 0x82}, r},                           // truncated: one maximal subpart
      {{0xE2, 0x82, 0x41}, r + "A"},               // the breaking byte starts afresh
      {{0xF4, 0x90, 0x80, 0x80}, r + r + r + r},   // above U+10FFFF
      {{0xF0, 0x9F, 0x98}, r},
      {{0xF5, 0x41}, r + "A"},
      {{0x41, 0xFF, 0xC3}, "A" + r + r},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_utf8_lossy(c.in), c.out);
}

// ---------------------------------------------------------------------------
// Codecs

TEST(LineCodec, Decoding) {
  // A blob is a 32-bit line count, then a length and the characters for each line; decoding adds
  // "\n" to each one. The count is only an upper bound. A line that is cut short is dropped whole,
  // without an error, and the lines before it are kept.
  struct Case {
    const char* what;
    Bytes blob;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"under 4 bytes", {1, 0, 0}, ""},
      {"zero lines", {0, 0, 0, 0}, ""},
      {"count 3, two lines", cat({u32_le(3), u32_le(2), xored("ab", kLineKey), u32_le(0)}), "ab\n\n"},
      {"count 1, two stored", cat({u32_le(1), u32_le(1), xored("a", kLineKey), u32_le(1), xored("b", kLineKey)}), "a\n"},
      {"line overruns", cat({u32_le(2), u32_le(1), xored("a", kLineKey), u32_le(5), xored("bc", kLineKey)}), "a\n"},
      {"cut length", cat({u32_le(2), u32_le(1), xored("a", kLineKey), {1, 0}}), "a\n"},
      {"CR stays", cat({u32_le(1), u32_le(3), xored("a\rb", kLineKey)}), "a\rb\n"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_line_entry(c.blob), bytes(c.text)) << c.what;
    EXPECT_EQ(decoded_into(EntryKind::Line, c.blob), bytes(c.text)) << c.what;
  }
}

// A final newline ends the last line and does not open another, so "a" and "a\n" give the same
// blob. That is why the encoder returns the expected text too: "a" comes back as "a\n", and
// comparing with the input would be wrong.
TEST(LineCodec, Encoding) {
  struct Case {
    std::string text;
    Bytes blob;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"", u32_le(0), ""},
      {"a", cat({u32_le(1), u32_le(1), xored("a", kLineKey)}), "a\n"},
      {"a\n", cat({u32_le(1), u32_le(1), xored("a", kLineKey)}), "a\n"},
      {"a\n\n", cat({u32_le(2), u32_le(1), xored("a", kLineKey), u32_le(0)}), "a\n\n"},
      {"\n", cat({u32_le(1), u32_le(0)}), "\n"},
      {"x\r\ny", cat({u32_le(2), u32_le(2), xored("x\r", kLineKey), u32_le(1), xored("y", kLineKey)}), "x\r\ny\n"},
  };
  for (const auto& c : cases) {
    auto enc = encode_line_entry(bytes(c.text));
    ASSERT_TRUE(enc);
    EXPECT_EQ(enc->blob, c.blob) << c.text;
    EXPECT_EQ(enc->expected, bytes(c.expected)) << c.text;
    EXPECT_EQ(decode_line_entry(enc->blob), enc->expected) << c.text;
    EXPECT_TRUE(verify_encoded_entry(EntryKind::Line, enc->blob, enc->expected)) << c.text;
  }
}

// There is one piece more than there are newlines, so empty input gives one empty piece and "a\n"
// gives two. The encoder's line count differs here: it stores one line for "a\n" and none for
// empty text.
TEST(LineCodec, SplitLines) {
  auto texts = [](std::string_view s) {
    const Bytes in = bytes(s);
    std::vector<std::string> out;
    for (auto piece : split_lines(in)) out.emplace_back(piece.begin(), piece.end());
    return out;
  };
  EXPECT_EQ(texts(""), (std::vector<std::string>{""}));
  EXPECT_EQ(texts("a"), (std::vector<std::string>{"a"}));
  EXPECT_EQ(texts("a\n"), (std::vector<std::string>{"a", ""}));
  EXPECT_EQ(texts("\n\n"), (std::vector<std::string>{"", "", ""}));
  EXPECT_EQ(texts("a\r\nb"), (std::vector<std::string>{"a\r", "b"}));
}

TEST(DatCodec, Decoding) {
  // The packed cases below are built from these codes, so the table is checked first. A packed
  // byte of e and t is 0x23.
  const uint8_t e = 2, t = 3;  // codes of 'e' and 't' in the table
  ASSERT_EQ(dat_nibble_table[e], 'e');
  ASSERT_EQ(dat_nibble_table[t], 't');
  ASSERT_EQ(dat_nibble_table[0], 0);
  // A control byte below 0x80 announces that many literal characters. 0x80 plus n announces n
  // packed ones, two codes per byte with the high half first, and 0xFF is a line end. Thus 0x82
  // 0x23 gives "et". A zero in the low half ends a run early, and the next byte is a new control
  // byte; a zero in the high half is an ordinary NUL character. Runs that promise too much simply
  // stop at the end of the blob.
  struct Case {
    const char* what;
    Bytes blob;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"line end", {0xFF}, "\r"},
      {"empty controls", cat({{0x00, 0x80}, {1}, xored("x", kDatKey)}), "x"},
      {"literal overruns", cat({{5}, xored("ab", kDatKey)}), "ab"},
      {"packed pair", {0x82, uint8_t(e << 4 | t)}, "et"},
      {"odd run ignores low nibble", {0x81, uint8_t(e << 4 | t)}, "e"},
      {"zero low code ends run", cat({{0x84, uint8_t(e << 4 | 0)}, {1}, xored("z", kDatKey)}), "ez"},
      {"zero high code is appended", {0x82, uint8_t(0 << 4 | t)}, std::string("\0t", 2)},
      {"run cut by the end", {0x86, uint8_t(e << 4 | t)}, "et"},
      {"control 0x7F", cat({{0x7F}, xored(std::string(127, 'q'), kDatKey)}), std::string(127, 'q')},
      {"control 0xFE of nothing", {0xFE}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_dat_entry(c.blob), bytes(c.text)) << c.what;
    EXPECT_EQ(decoded_into(EntryKind::Dat, c.blob), bytes(c.text)) << c.what;
  }
}

TEST(DatCodec, TableRules) {
  // Codes 1..15 are written by the encoder: each must stand for its own
  // non-zero character or packed text would not decode back.
  for (int a = 1; a < 16; ++a) {
    // The loop starts at 1 because code 0 in the low half of a packed byte ends the run, so the
    // encoder cannot use it for a character.
    EXPECT_NE(dat_nibble_table[a], 0) << a;
    for (int b = a + 1; b < 16; ++b) EXPECT_NE(dat_nibble_table[a], dat_nibble_table[b]) << a << " " << b;
  }
}

// Text is split at "\r" and each piece is closed by 0xFF. Within a piece, three or more packable
// characters in a row are packed and shorter runs stay literal: "eta" becomes 0x83 0x23 0x40 0xFF,
// with the unused last half set to 0. A NUL switches packing off for the rest of its piece.
TEST(DatCodec, Encoding) {
  auto lit = [](std::string_view s) { return cat({{uint8_t(s.size())}, xored(s, kDatKey)}); };
  const uint8_t sp = 1, e = 2, t = 3, a = 4;
  std::string packable127(127, 'e');
  // A packed run holds at most 126 characters, because 0x80 + 127 would be 0xFF, the line end. So
  // 127 become 0xFE with 63 full bytes, then a run of one. The minimum of three applies to the run
  // before it is split, which is why the single leftover is packed too.
  Bytes packed127 = {0xFE};
  packed127.insert(packed127.end(), 63, uint8_t(e << 4 | e));
  packed127 = cat({packed127, {0x81, uint8_t(e << 4)}, {0xFF}});
  std::string unpackable127(127, 'Q');
  // The encoder also stops literals at 126, although the decoder accepts a control byte of 0x7F.
  Bytes literal127 = cat({lit(std::string(126, 'Q')), lit("Q"), {0xFF}});

  struct Case {
    const char* what;
    std::string text;
    Bytes blob;
    std::string expected;
  };
  // Texts that contain a NUL are given with an explicit length, as a plain literal would end at
  // the NUL. Where the text does not end in "\r", the expected text has one added; empty text
  // stays empty and gives an empty blob.
  const std::vector<Case> cases = {
      {"empty", "", {}, ""},
      {"lone CR", "\r", {0xFF}, "\r"},
      {"no CR", "XY", cat({lit("XY"), {0xFF}}), "XY\r"},
      {"empty pieces", "\r\r", {0xFF, 0xFF}, "\r\r"},
      {"three packable", "eta", {0x83, uint8_t(e << 4 | t), uint8_t(a << 4), 0xFF}, "eta\r"},
      {"four packable", "e te", {0x84, uint8_t(e << 4 | sp), uint8_t(t << 4 | e), 0xFF}, "e te\r"},
      {"two packable stay literal", "XetY", cat({lit("XetY"), {0xFF}}), "XetY\r"},
      {"literal then run", "Xeta", cat({lit("X"), {0x83, uint8_t(e << 4 | t), uint8_t(a << 4)}, {0xFF}}), "Xeta\r"},
      {"run takes every packable after", "eteeeX",
       cat({{0x85, uint8_t(e << 4 | t), uint8_t(e << 4 | e), uint8_t(e << 4)}, lit("X"), {0xFF}}), "eteeeX\r"},
      {"127 packable", packable127, packed127, packable127 + "\r"},
      {"127 unpackable", unpackable127, literal127, unpackable127 + "\r"},
      {"NUL stops marking", std::string("eta\0eta", 7),
       cat({{0x83, uint8_t(e << 4 | t), uint8_t(a << 4)}, lit(std::string("\0eta", 4)), {0xFF}}),
       std::string("eta\0eta\r", 8)},
      {"marking starts afresh", std::string("\0eta\reta", 8),
       cat({lit(std::string("\0eta", 4)), {0xFF}, {0x83, uint8_t(e << 4 | t), uint8_t(a << 4)}, {0xFF}}),
       std::string("\0eta\reta\r", 9)},
      {"LF is an ordinary byte", "a\nb", cat({lit("a\nb"), {0xFF}}), "a\nb\r"},
  };
  for (const auto& c : cases) {
    auto enc = encode_dat_entry(bytes(c.text));
    ASSERT_TRUE(enc) << c.what;
    EXPECT_EQ(enc->blob, c.blob) << c.what;
    EXPECT_EQ(enc->expected, bytes(c.expected)) << c.what;
    EXPECT_EQ(decode_dat_entry(enc->blob), enc->expected) << c.what;
    EXPECT_TRUE(verify_encoded_entry(EntryKind::Dat, enc->blob, enc->expected)) << c.what;
  }
}

TEST(DatCodec, EveryByteValueSurvives) {
  // All 256 byte values in runs of every length around the thresholds.
  Bytes text;
  for (int len = 1; len <= 130; len += 3) {
    for (int v = 0; v < 256; v += 7) text.insert(text.end(), len % 5 + 1, uint8_t(v));
    // The stretch of one character grows from 1 to 130 and so crosses the 126-character limit of a
    // run. Odd lengths end in "\r", even ones in "X", which joins that part to the next within one
    // piece.
    text.insert(text.end(), len, 'e');
    text.push_back(len % 2 ? '\r' : 'X');
  }
  // "\r" splits the text for Dat but is ordinary for Line, and with no newline in it the Line
  // codec stores everything as one long line. No blob is written out here; the check is that
  // decoding gives the expected text.
  for (EntryKind kind : {EntryKind::Dat, EntryKind::Line}) {
    auto enc = encode_entry(kind, text);
    ASSERT_TRUE(enc);
    EXPECT_TRUE(verify_encoded_entry(kind, enc->blob, enc->expected));
  }
}

// Verification decodes the blob and compares the result with the expected text. The wrong codec, a
// missing last byte and a changed blob all give the same message, so it does not tell the causes
// apart.
TEST(EntryVerification, DetectsDifferences) {
  auto enc = encode_dat_entry(bytes("hello there")).value();
  const std::string msg = "text-archive: encoded entry failed decrypt verification";
  EXPECT_TRUE(verify_encoded_entry(EntryKind::Dat, enc.blob, enc.expected));
  EXPECT_EQ(verify_encoded_entry(EntryKind::Line, enc.blob, enc.expected).error(), msg);
  Bytes shorter(enc.expected.begin(), enc.expected.end() - 1);
  EXPECT_EQ(verify_encoded_entry(EntryKind::Dat, enc.blob, shorter).error(), msg);
  Bytes changed = enc.blob;
  // Byte 0 is a control byte; byte 1 is the first that holds stored text.
  changed[1] ^= 1;
  EXPECT_EQ(verify_encoded_entry(EntryKind::Dat, changed, enc.expected).error(), msg);
}

// ---------------------------------------------------------------------------
// Upsert

TextArchive parse(const Bytes& b, bool decode = false) {
  auto r = read_text_archive(b, decode);
  // A fatal ASSERT cannot be used in a function that returns a value, so a failed parse is
  // recorded here and the test carries on with an empty archive.
  EXPECT_TRUE(r) << (r ? "" : r.error());
  return r ? *r : TextArchive{};
}

TEST(Upsert, FileNumbers) {
  EXPECT_EQ(next_file_number({}).value(), 1u);
  // The new number is the highest plus one, not the last plus one or the entry count plus one: 5,
  // 9, 3 gives 10. An archive without entries starts at 1, and 0xFFFFFFFF leaves no number to
  // give.
  std::vector<TextArchiveEntryRef> some = {{5, "a", 0, {}}, {9, "b", 0, {}}, {3, "c", 0, {}}};
  EXPECT_EQ(next_file_number(some).value(), 10u);
  some.push_back({0xFFFFFFFF, "d", 0, {}});
  EXPECT_EQ(next_file_number(some).error(), "text-archive: file number overflow");
  EXPECT_EQ(file_number_overflow_error(), "text-archive: file number overflow");

  auto first = parse(upsert_text_archive_entry(Bytes{0, 0, 0, 0}, "new", 0, bytes("hi")).value(), true);
  ASSERT_EQ(first.entries.size(), 1u);
  EXPECT_EQ(first.entries[0].file_number, 1u);
  EXPECT_EQ(first.entries[0].decoded, bytes("hi\n"));

  Bytes two = payload({{5, bytes("a"), 0, {1}}, {9, bytes("b"), 1, {2}}});
  auto appended = parse(upsert_text_archive_entry(two, "c", 0, bytes("x")).value());
  ASSERT_EQ(appended.entries.size(), 3u);
  EXPECT_EQ(appended.entries[2].file_number, 10u);
  EXPECT_EQ(appended.entries[2].name, "c");
}

// The replaced entry keeps its position, name and file number, and takes over the new flag and
// blob. Blobs of the other entries are copied as raw bytes, so even contents that are no valid
// encoding, like the single bytes here, survive. A later entry of the same name is not touched,
// and the time is kept.
TEST(Upsert, ReplacesOnlyTheFirstOfTheName) {
  Bytes in = payload({{4, bytes("dup"), 1, {1}}, {8, bytes("other"), 0, {2}}, {6, bytes("dup"), 0, {3}}},
                     cat({f64_le(2.25), kTag}));
  auto out = parse(upsert_text_archive_entry(in, "dup", 0, bytes("new text")).value(), true);
  ASSERT_EQ(out.entries.size(), 3u);
  EXPECT_EQ(out.entries[0].file_number, 4u);
  EXPECT_EQ(out.entries[0].name, "dup");
  EXPECT_EQ(out.entries[0].is_dat, 0u);
  EXPECT_EQ(out.entries[0].decoded, bytes("new text\n"));
  EXPECT_EQ(out.entries[1].raw_blob, Bytes{2});
  EXPECT_EQ(out.entries[2].raw_blob, Bytes{3});
  EXPECT_EQ(out.entries[2].file_number, 6u);
  ASSERT_TRUE(out.ole_time);
  EXPECT_EQ(*out.ole_time, 2.25);
}

// A number is needed only for a new entry. Replacing "top" keeps 0xFFFFFFFF, so the same archive
// accepts one call and refuses the other.
TEST(Upsert, OverflowOnlyWhenAppending) {
  Bytes in = payload({{0xFFFFFFFF, bytes("top"), 0, {}}});
  EXPECT_EQ(upsert_text_archive_entry(in, "fresh", 0, bytes("x")).error(), "text-archive: file number overflow");
  auto replaced = parse(upsert_text_archive_entry(in, "top", 1, bytes("x")).value(), true);
  ASSERT_EQ(replaced.entries.size(), 1u);
  EXPECT_EQ(replaced.entries[0].file_number, 0xFFFFFFFFu);
  EXPECT_EQ(replaced.entries[0].is_dat, 1u);
  EXPECT_EQ(replaced.entries[0].decoded, bytes("x\r"));
}

// The flag is stored just as it was passed, even if the name alone makes the entry Dat. Reading
// applies the same rule to name and flag, so it picks the codec that was used for writing.
TEST(Upsert, KindFromNameOrFlag) {
  const Bytes empty = {0, 0, 0, 0};
  auto by_name = parse(upsert_text_archive_entry(empty, "MENU.DAT", 0, bytes("eta")).value(), true);
  EXPECT_EQ(by_name.entries[0].is_dat, 0u);
  EXPECT_EQ(by_name.entries[0].raw_blob, encode_dat_entry(bytes("eta"))->blob);
  EXPECT_EQ(by_name.entries[0].decoded, bytes("eta\r"));
  auto by_flag = parse(upsert_text_archive_entry(empty, "menu", 1, bytes("eta")).value(), true);
  EXPECT_EQ(by_flag.entries[0].raw_blob, encode_dat_entry(bytes("eta"))->blob);
  auto line = parse(upsert_text_archive_entry(empty, "menu", 0, bytes("eta")).value(), true);
  EXPECT_EQ(line.entries[0].raw_blob, encode_line_entry(bytes("eta"))->blob);
}

// The name is checked first, then the flag, then the archive; the first case breaks all three
// rules and must report the name. Only 0 and 1 are accepted here, although the reader takes any
// flag value it finds.
TEST(Upsert, FailuresInOrder) {
  const Bytes bad = {1, 0};
  const Bytes good = {0, 0, 0, 0};
  const std::string name_msg = "text-archive: entry name must be non-empty and contain no NUL";
  const std::string flag_msg = "text-archive: isDat must be exactly 0 or 1";
  struct Case {
    const Bytes* archive;
    std::string name;
    uint32_t is_dat;
    std::string message;
  };
  const std::vector<Case> cases = {
      {&bad, "", 2, name_msg},
      {&bad, std::string("a\0b", 3), 2, name_msg},
      {&good, std::string("\0", 1), 0, name_msg},
      {&bad, "a", 2, flag_msg},
      {&good, "a", 0xFFFFFFFF, flag_msg},
      {&bad, "a", 1, "text-archive: read u32 at pos 0 but buf len is 2"},
  };
  for (const auto& c : cases) {
    auto r = upsert_text_archive_entry(*c.archive, c.name, c.is_dat, bytes("x"));
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), c.message);
  }
}

// The stored name 61 FF is compared after replacement, so a caller finds it by the name the reader
// reports. File number 3 in the result shows that the entry was replaced and not added.
TEST(Upsert, MatchesIllFormedNamesByTheirParsedForm) {
  Bytes in = payload({{3, {0x61, 0xFF}, 0, {7}}}, Bytes{1, 2, 3});
  auto out = upsert_text_archive_entry(in, "a\xEF\xBF\xBD", 0, bytes("z"));
  ASSERT_TRUE(out);
  // The whole payload is rewritten: the name comes back as U+FFFD and the
  // stray tail is gone.
  Bytes expected = payload({{3, bytes("a\xEF\xBF\xBD"), 0, encode_line_entry(bytes("z"))->blob}});
  EXPECT_EQ(*out, expected);
}

// The new blob takes 9 bytes (count, length and one character) in place of 3, so an upsert that
// worked on the caller's buffer would show as a difference.
TEST(Upsert, LeavesTheInputAlone) {
  Bytes in = payload({{1, bytes("a"), 0, {1, 2, 3}}});
  const Bytes copy = in;
  ASSERT_TRUE(upsert_text_archive_entry(in, "a", 0, bytes("q")));
  EXPECT_EQ(in, copy);
}

}  // namespace
}  // namespace vk::text

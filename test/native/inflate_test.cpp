// Both inflate paths against one table of cases: whatever libdeflate could
// decode, the answer must be zlib's.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/deflate_check.h"
#include "core/digest.h"
#include "core/inflate.h"

namespace vk {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes deflate_with(const Bytes& src, int level, int window_bits = 15, int strategy = Z_DEFAULT_STRATEGY) {
  z_stream zs{};
  EXPECT_EQ(deflateInit2(&zs, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
  Bytes out(deflateBound(&zs, src.size()) + 16);
  zs.next_in = const_cast<Bytef*>(src.data());
  zs.avail_in = static_cast<uInt>(src.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  EXPECT_EQ(deflate(&zs, Z_FINISH), Z_STREAM_END);
  out.resize(zs.total_out);
  deflateEnd(&zs);
  return out;
}

// Game-like bytes: text records and little-endian float runs.
Bytes game_bytes(size_t n) {
  Bytes out;
  for (uint32_t i = 0; out.size() < n; ++i) {
    std::string line = "obj " + std::to_string(i) + " model props/rock_" + std::to_string(i % 23) + ".vmd pos " +
                       std::to_string(i * 37 % 4000) + "\n";
    out.insert(out.end(), line.begin(), line.end());
    float f = static_cast<float>(i) * 0.25f;
    uint8_t b[4];
    std::memcpy(b, &f, 4);
    out.insert(out.end(), b, b + 4);
  }
  out.resize(n);
  return out;
}

// Deflate bits by hand, for streams no compressor writes.
class BitWriter {
 public:
  void bits(uint32_t v, unsigned n) {  // least significant bit first
    for (unsigned i = 0; i < n; ++i) push((v >> i) & 1);
  }
  void code(uint32_t c, unsigned n) {  // a Huffman codeword, first bit first
    for (unsigned i = n; i-- > 0;) push((c >> i) & 1);
  }
  void fixed_literal(unsigned sym) {
    if (sym < 144) code(0x30 + sym, 8);
    else if (sym < 256) code(0x190 + sym - 144, 9);
    else if (sym < 280) code(sym - 256, 7);
    else code(0xc0 + sym - 280, 8);
  }
  void align() {
    while (nbits_ % 8) push(0);
  }
  // A zlib stream: header, these bits, and the checksum of `output`.
  Bytes zlib(const Bytes& output) const {
    Bytes out = {0x78, 0x9c};
    out.insert(out.end(), bytes_.begin(), bytes_.end());
    if (nbits_ % 8) out.push_back(cur_);
    uLong a = adler32(1, output.data(), static_cast<uInt>(output.size()));
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(a >> s));
    return out;
  }

 private:
  void push(unsigned bit) {
    cur_ |= static_cast<uint8_t>(bit << (nbits_ % 8));
    if (++nbits_ % 8 == 0) {
      bytes_.push_back(cur_);
      cur_ = 0;
    }
  }
  Bytes bytes_;
  uint8_t cur_ = 0;
  size_t nbits_ = 0;
};

// A stored block of `prefix` bytes 'a', then a fixed block with one match
// using the given codes (distance extra bits 0), checksummed as libdeflate
// decodes it: `libdeflate_size` bytes 'a' in all.
Bytes reserved_code_stream(unsigned prefix, unsigned length_code, unsigned distance_code, size_t libdeflate_size) {
  BitWriter w;
  w.bits(0, 1);
  w.bits(0, 2);
  w.align();
  w.bits(prefix, 16);
  w.bits(~prefix & 0xffff, 16);
  for (unsigned i = 0; i < prefix; ++i) w.bits('a', 8);
  w.bits(1, 1);
  w.bits(1, 2);
  w.fixed_literal(length_code);
  w.code(distance_code, 5);
  if (distance_code >= 4) w.bits(0, distance_code / 2 - 1);
  w.fixed_literal(256);
  return w.zlib(Bytes(libdeflate_size, 'a'));
}

// A dynamic block that declares more length or distance codes than zlib
// allows (those past the limit unused) and holds the single literal 'x'.
Bytes too_many_codes_stream(unsigned nlen, unsigned ndist) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(2, 2);
  w.bits(nlen - 257, 5);
  w.bits(ndist - 1, 5);
  w.bits(19 - 4, 4);
  // Code-length code: lengths 0..15 get 4 bits each (complete).
  static constexpr unsigned kOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};
  for (unsigned i = 0; i < 19; ++i) w.bits(kOrder[i] < 16 ? 4 : 0, 3);
  // Literal/length lengths: a complete code over the first 256 + 30 symbols
  // (226 of 8 bits, 60 of 9), 0 past them; distances: two of 1 bit, 0 past.
  std::vector<unsigned> lens;
  for (unsigned s = 0; s < nlen; ++s) lens.push_back(s < 226 ? 8 : s < 286 ? 9 : 0);
  for (unsigned s = 0; s < ndist; ++s) lens.push_back(s < 2 ? 1 : 0);
  for (unsigned l : lens) w.code(l, 4);  // the code for length l is l itself
  // Canonical codes: 8-bit symbols 0..225 are 0..225; 9-bit ones start at
  // (226 << 1).
  auto lit = [&](unsigned s) {
    if (s < 226) w.code(s, 8);
    else w.code((226u << 1) + (s - 226), 9);
  };
  lit('x');
  lit(256);
  return w.zlib(Bytes{'x'});
}

struct Case {
  const char* name;
  Bytes input;
  bool ok;
  Bytes output;  // the result, when ok
  std::string error;
};

std::vector<Case> cases() {
  const Bytes text = game_bytes(200000);
  const Bytes z6 = deflate_with(text, 6);
  std::vector<Case> out;
  out.push_back({"empty", {}, true, {}, ""});
  for (int level : {0, 1, 6, 9}) out.push_back({"level", deflate_with(text, level), true, text, ""});
  out.push_back({"fixed codes", deflate_with(text, 6, 15, Z_FIXED), true, text, ""});
  out.push_back({"huffman only", deflate_with(text, 6, 15, Z_HUFFMAN_ONLY), true, text, ""});
  out.push_back({"small window", deflate_with(text, 9, 9), true, text, ""});
  out.push_back({"empty stream", deflate_with({}, 6), true, {}, ""});
  Bytes trailing = z6;
  trailing.insert(trailing.end(), {1, 2, 3, 4, 5, 0x78, 0x9c});
  out.push_back({"trailing bytes", trailing, true, text, ""});
  // Cut in the header, in the first block, in the middle, in the checksum.
  for (size_t cut : {size_t{1}, size_t{2}, size_t{5}, z6.size() / 2, z6.size() - 3, z6.size() - 1}) {
    Bytes part(z6.begin(), z6.begin() + static_cast<ptrdiff_t>(cut));
    z_stream zs{};
    inflateInit(&zs);
    Bytes prefix(text.size());
    zs.next_in = part.data();
    zs.avail_in = static_cast<uInt>(part.size());
    zs.next_out = prefix.data();
    zs.avail_out = static_cast<uInt>(prefix.size());
    inflate(&zs, Z_SYNC_FLUSH);
    prefix.resize(zs.total_out);
    inflateEnd(&zs);
    if (cut >= z6.size() - 3) {
      EXPECT_EQ(prefix, text);  // only the checksum is missing
    }
    out.push_back({"cut", part, true, prefix, ""});
  }
  const std::string corrupt = "inflate: corrupt deflate stream";
  Bytes bad_check = z6;
  bad_check.back() ^= 1;
  out.push_back({"corrupt checksum", bad_check, false, {}, corrupt});
  out.push_back({"header check", {0x78, 0x9d, 0x03, 0x00}, false, {}, corrupt});
  out.push_back({"method", {0x77, 0x85, 0x03, 0x00}, false, {}, corrupt});
  out.push_back({"preset dictionary", {0x78, 0xbb, 0, 0, 0, 1}, false, {}, corrupt});
  out.push_back({"not zlib", {'h', 'e', 'l', 'l', 'o'}, false, {}, corrupt});
  Bytes bad_block = z6;
  bad_block[2] |= 0x06;  // block type 3
  out.push_back({"reserved block type", bad_block, false, {}, corrupt});
  // Streams libdeflate decodes and zlib refuses: the answer is zlib's.
  out.push_back({"length code 286", reserved_code_stream(1, 286, 0, 259), false, {}, corrupt});
  out.push_back({"length code 287", reserved_code_stream(1, 287, 0, 259), false, {}, corrupt});
  out.push_back({"distance code 30", reserved_code_stream(40000, 257, 30, 40003), false, {}, corrupt});
  out.push_back({"distance code 31", reserved_code_stream(60000, 257, 31, 60003), false, {}, corrupt});
  out.push_back({"the same with valid codes", reserved_code_stream(1, 285, 0, 259), true, Bytes(259, 'a'), ""});
  out.push_back({"287 length codes", too_many_codes_stream(287, 2), false, {}, corrupt});
  out.push_back({"31 distance codes", too_many_codes_stream(286, 31), false, {}, corrupt});
  out.push_back({"the same within limits", too_many_codes_stream(286, 30), true, Bytes{'x'}, ""});
  return out;
}

class InflatePaths : public ::testing::TestWithParam<InflatePath> {};

TEST_P(InflatePaths, EveryCaseGivesZlibsAnswer) {
  for (const Case& c : cases()) {
    SCOPED_TRACE(c.name);
    // The size guess changes nothing: none, exact, too small, too large.
    for (size_t guess : {size_t{0}, c.output.size(), size_t{1}, c.output.size() * 3 + 100}) {
      auto r = inflate_to_heap(c.input, guess, GetParam());
      EXPECT_EQ(r.has_value(), c.ok) << "guess " << guess << (r ? "" : ": " + r.error());
      if (r.has_value() != c.ok) continue;
      if (c.ok) {
        EXPECT_EQ(Bytes(r->bytes().begin(), r->bytes().end()), c.output) << "guess " << guess;
      } else {
        EXPECT_EQ(r.error(), c.error);
      }
    }
    // Into memory of a given size: only a result of exactly that size.
    for (size_t size : {c.output.size(), c.output.size() + 1, c.output.size() > 0 ? c.output.size() - 1 : 7}) {
      Bytes room(size, 0xee);
      if (inflate_into(c.input, room, GetParam())) {
        EXPECT_TRUE(c.ok && size == c.output.size()) << "size " << size;
        EXPECT_EQ(room, c.output);
      }
    }
    // A whole stream with a 32 KiB window always fills memory of its size.
    const bool whole = c.ok && c.input.size() >= 2 && (c.input[0] >> 4) == 7 && !c.output.empty() &&
                       std::string(c.name) != "cut";
    if (whole) {
      Bytes exact(c.output.size());
      EXPECT_TRUE(inflate_into(c.input, exact, GetParam()));
      EXPECT_EQ(exact, c.output);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Both, InflatePaths, ::testing::Values(InflatePath::Fastest, InflatePath::Zlib),
                         [](const auto& info) { return info.param == InflatePath::Zlib ? "Zlib" : "Fastest"; });

TEST(ConformanceCheck, TakesWhatZlibTakes) {
  const Bytes text = game_bytes(100000);
  EXPECT_TRUE(zlib_stream_is_conforming(deflate_with(text, 6)));
  EXPECT_TRUE(zlib_stream_is_conforming(deflate_with(text, 6, 15, Z_FIXED)));
  EXPECT_TRUE(zlib_stream_is_conforming(deflate_with(text, 0)));
  EXPECT_TRUE(zlib_stream_is_conforming(too_many_codes_stream(286, 30)));
  EXPECT_FALSE(zlib_stream_is_conforming(too_many_codes_stream(287, 2)));
  EXPECT_FALSE(zlib_stream_is_conforming(reserved_code_stream(1, 286, 0, 259)));
  EXPECT_TRUE(zlib_stream_is_conforming(reserved_code_stream(1, 285, 0, 259)));
  // A smaller window is zlib's to answer.
  EXPECT_FALSE(zlib_stream_is_conforming(deflate_with(text, 6, 9)));
  Bytes z = deflate_with(text, 6);
  EXPECT_FALSE(zlib_stream_is_conforming(std::span(z).first(z.size() - 1)));
}

TEST(InflateBytes, MatchesTheHeapResult) {
  const Bytes text = game_bytes(50000);
  auto v = inflate_bytes(deflate_with(text, 6));
  ASSERT_TRUE(v);
  EXPECT_EQ(*v, text);
}

}  // namespace
}  // namespace vk

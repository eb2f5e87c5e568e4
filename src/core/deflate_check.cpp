// A walk over a deflate stream that decodes every symbol but writes nothing.
// It mirrors zlib's own rules: at most 286 length and 30 distance codes, a
// complete code-length code, no repeat before the first length or past the
// last, an end-of-block code, complete literal/length and distance codes
// except zlib's one allowance (a single code one bit long, whose other bit
// pattern is invalid), and never the reserved codes 286, 287, 30 or 31.
//
// It runs beside a decoder that does the same decoding and writes the
// output too, so it is built for speed the same way: one table lookup gives
// a whole length or distance with its extra bits, or up to two literals.
#include "core/deflate_check.h"

#include <array>
#include <cstring>

namespace vk {
namespace {

constexpr unsigned kMaxBits = 15;
constexpr unsigned kLitBits = 11;
constexpr unsigned kDistBits = 10;

constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

// Table entries: the bits one lookup consumes (codeword and extra bits) and
// what they were. Kind 0 (the zero entry) sends the decoder to the
// bit-by-bit walk: a codeword longer than the table, a bit pattern without a
// symbol, a reserved code.
enum Kind : uint32_t { kSlow = 0, kLiteral = 1, kLength = 2, kEnd = 3, kDistance = 1 };
constexpr uint32_t entry(uint32_t bits, uint32_t kind) { return bits | kind << 8; }
constexpr uint32_t bits_of(uint32_t e) { return e & 0xff; }
constexpr uint32_t kind_of(uint32_t e) { return e >> 8; }

// LSB-first bit reader that never counts a bit past the end of the input.
struct Bits {
  const uint8_t* p;
  const uint8_t* end;
  uint64_t buf = 0;
  unsigned count = 0;

  // 56 or more bits; only while 8 input bytes remain.
  void refill_fast() {
    uint64_t w;
    std::memcpy(&w, p, 8);
    buf |= w << count;
    p += (63 - count) >> 3;
    count |= 56;
  }
  // At least 56 bits when 8 input bytes remain, else every bit left.
  void refill() {
    if (end - p >= 8) {
      refill_fast();
      return;
    }
    while (count <= 56 && p < end) {
      buf |= static_cast<uint64_t>(*p++) << count;
      count += 8;
    }
  }
  bool need(unsigned n) {
    if (count < n) refill();
    return count >= n;
  }
  uint32_t peek(unsigned n) const { return static_cast<uint32_t>(buf & ((uint64_t{1} << n) - 1)); }
  void drop(unsigned n) {
    buf >>= n;
    count -= n;
  }
  // Byte position after dropping to a byte boundary; the buffer is emptied.
  const uint8_t* align() {
    drop(count & 7);
    const uint8_t* at = p - (count >> 3);
    buf = 0;
    count = 0;
    p = at;
    return at;
  }
};

unsigned reverse_bits(unsigned code, unsigned len) {
  static constexpr auto kRev8 = [] {
    std::array<uint8_t, 256> t{};
    for (unsigned i = 0; i < 256; ++i) {
      unsigned r = 0;
      for (unsigned b = 0; b < 8; ++b) r |= ((i >> b) & 1u) << (7 - b);
      t[i] = static_cast<uint8_t>(r);
    }
    return t;
  }();
  const unsigned r16 = static_cast<unsigned>(kRev8[code & 0xff]) << 8 | kRev8[(code >> 8) & 0xff];
  return r16 >> (16 - len);
}

enum class Build { Complete, SingleOneBit, Empty, Bad };

// A canonical code's counts and symbols, for the bit-by-bit walk (as in
// the format's reference decoder).
struct Canonical {
  std::array<uint16_t, kMaxBits + 1> count;
  std::array<uint16_t, 288> symbol;
  unsigned max = 0;

  Build build(const uint8_t* lengths, unsigned n) {
    count.fill(0);
    for (unsigned s = 0; s < n; ++s) count[lengths[s]]++;
    count[0] = 0;
    int left = 1;
    max = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      left <<= 1;
      left -= count[len];
      if (left < 0) return Build::Bad;  // over-subscribed
      if (count[len]) max = len;
    }
    std::array<uint16_t, kMaxBits + 2> offs{};
    for (unsigned len = 1; len <= kMaxBits; ++len) offs[len + 1] = static_cast<uint16_t>(offs[len] + count[len]);
    for (unsigned s = 0; s < n; ++s) {
      if (lengths[s]) symbol[offs[lengths[s]]++] = static_cast<uint16_t>(s);
    }
    if (max == 0) return Build::Empty;
    if (left == 0) return Build::Complete;
    if (max == 1 && count[1] == 1) return Build::SingleOneBit;
    return Build::Bad;  // incomplete
  }

  // Calls fn(reversed codeword, length, symbol) for codewords up to `bits`
  // long, in canonical order.
  template <class F>
  void each_short(unsigned bits, F&& fn) const {
    unsigned code = 0, index = 0;
    for (unsigned len = 1; len <= bits; ++len) {
      for (unsigned k = 0; k < count[len]; ++k, ++index, ++code) {
        fn(reverse_bits(code, len), len, symbol[index]);
      }
      code <<= 1;
    }
  }

  // The next symbol, or -1 for a bit pattern without one or too few bits.
  int decode(Bits& in) const {
    in.need(kMaxBits);
    int code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxBits && len <= in.count; ++len) {
      code |= static_cast<int>((in.buf >> (len - 1)) & 1u);
      const int c = count[len];
      if (code - first < c) {
        in.drop(len);
        return symbol[static_cast<size_t>(index + code - first)];
      }
      index += c;
      first += c;
      first <<= 1;
      code <<= 1;
    }
    return -1;
  }
};

template <unsigned TableBits>
struct Table {
  std::array<uint32_t, 1u << TableBits> e;
  template <class Make>
  void fill(const Canonical& c, Make&& make) {
    e.fill(0);
    c.each_short(TableBits, [&](unsigned rev, unsigned len, unsigned sym) {
      const uint32_t v = make(len, sym);
      for (unsigned i = rev; i < (1u << TableBits); i += 1u << len) e[i] = v;
    });
  }
};

struct Codes {
  Canonical lit_code, dist_code;
  Table<kLitBits> lit;
  Table<kDistBits> dist;

  void make_tables() {
    lit.fill(lit_code, [](unsigned len, unsigned sym) -> uint32_t {
      if (sym < 256) return entry(len, kLiteral);
      if (sym == 256) return entry(len, kEnd);
      if (sym > 285) return 0;
      return entry(len + kLengthExtra[sym - 257], kLength);
    });
    // Two literals in one lookup where both codewords fit the table.
    for (uint32_t i = 0; i < lit.e.size(); ++i) {
      const uint32_t a = lit.e[i];
      if (kind_of(a) != kLiteral || bits_of(a) >= kLitBits) continue;
      const uint32_t b = lit.e[i >> bits_of(a)];
      if (kind_of(b) == kLiteral && bits_of(a) + bits_of(b) <= kLitBits) {
        lit.e[i] = entry(bits_of(a) + bits_of(b), kLiteral);
      }
    }
    dist.fill(dist_code, [](unsigned len, unsigned sym) -> uint32_t {
      if (sym > 29) return 0;
      return entry(len + kDistanceExtra[sym], kDistance);
    });
  }
};

const Codes& fixed_codes() {
  static const Codes codes = [] {
    Codes c;
    std::array<uint8_t, 288> l;
    for (unsigned s = 0; s < 144; ++s) l[s] = 8;
    for (unsigned s = 144; s < 256; ++s) l[s] = 9;
    for (unsigned s = 256; s < 280; ++s) l[s] = 7;
    for (unsigned s = 280; s < 288; ++s) l[s] = 8;
    c.lit_code.build(l.data(), 288);
    l.fill(5);
    c.dist_code.build(l.data(), 32);
    c.make_tables();
    return c;
  }();
  return codes;
}

// One symbol the tables did not cover, checked bit by bit: true when it
// is valid, and `*end` when it ended the block.
bool slow_symbol(Bits& in, const Codes& c, bool* end) {
  const int sym = c.lit_code.decode(in);
  if (sym < 0 || sym > 285) return false;
  if (sym < 256) return true;
  if (sym == 256) {
    *end = true;
    return true;
  }
  const unsigned extra = kLengthExtra[static_cast<size_t>(sym - 257)];
  if (!in.need(extra)) return false;
  in.drop(extra);
  // The distance may still come from the table.
  in.need(kMaxBits + 13);
  const uint32_t d = c.dist.e[in.peek(kDistBits)];
  if (d != 0 && bits_of(d) <= in.count) {
    in.drop(bits_of(d));
    return true;
  }
  const int ds = c.dist_code.decode(in);
  if (ds < 0 || ds > 29) return false;
  const unsigned dextra = kDistanceExtra[static_cast<size_t>(ds)];
  if (!in.need(dextra)) return false;
  in.drop(dextra);
  return true;
}

// Every symbol of one block, through its end-of-block code. The reader is
// worked on as a local copy: kept in registers, not written back per symbol.
bool symbols(Bits& reader, const Codes& c) {
  Bits in = reader;
  bool ok = false;
  const uint32_t* lit = c.lit.e.data();
  const uint32_t* dist = c.dist.e.data();
  for (;;) {
    if (in.end - in.p >= 8) {
      // 56 bits cover a literal pair (22), or a length (16) and its
      // distance (23).
      in.refill_fast();
      uint32_t e = lit[in.peek(kLitBits)];
      if (kind_of(e) == kLiteral) {
        in.drop(bits_of(e));
        e = lit[in.peek(kLitBits)];
        if (kind_of(e) != kLiteral) continue;
        in.drop(bits_of(e));
        continue;
      }
      if (kind_of(e) == kLength) {
        in.drop(bits_of(e));
        const uint32_t d = dist[in.peek(kDistBits)];
        if (d != 0) {
          in.drop(bits_of(d));
          continue;
        }
        const int ds = c.dist_code.decode(in);
        if (ds < 0 || ds > 29) break;
        in.drop(kDistanceExtra[static_cast<size_t>(ds)]);
        continue;
      }
      if (kind_of(e) == kEnd) {
        in.drop(bits_of(e));
        ok = true;
        break;
      }
    } else {
      in.refill();
      const uint32_t e = lit[in.peek(kLitBits)];
      if (e != 0 && bits_of(e) <= in.count) {
        if (kind_of(e) == kLiteral) {
          in.drop(bits_of(e));
          continue;
        }
        if (kind_of(e) == kEnd) {
          in.drop(bits_of(e));
          ok = true;
          break;
        }
      }
    }
    bool end = false;
    if (!slow_symbol(in, c, &end)) break;
    if (end) {
      ok = true;
      break;
    }
  }
  reader = in;
  return ok;
}

bool dynamic_codes(Bits& in, Codes& c) {
  if (!in.need(14)) return false;
  const unsigned nlen = in.peek(5) + 257;
  in.drop(5);
  const unsigned ndist = in.peek(5) + 1;
  in.drop(5);
  const unsigned ncode = in.peek(4) + 4;
  in.drop(4);
  if (nlen > 286 || ndist > 30) return false;
  std::array<uint8_t, 19> cl{};
  for (unsigned i = 0; i < ncode; ++i) {
    if (!in.need(3)) return false;
    cl[kCodeLengthOrder[i]] = static_cast<uint8_t>(in.peek(3));
    in.drop(3);
  }
  Canonical lens;
  if (lens.build(cl.data(), 19) != Build::Complete) return false;
  std::array<uint8_t, 286 + 30> l{};
  unsigned have = 0;
  while (have < nlen + ndist) {
    const int sym = lens.decode(in);
    if (sym < 0) return false;
    if (sym < 16) {
      l[have++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat = 0;
    if (sym == 16) {
      if (have == 0 || !in.need(2)) return false;
      value = l[have - 1];
      repeat = 3 + in.peek(2);
      in.drop(2);
    } else if (sym == 17) {
      if (!in.need(3)) return false;
      repeat = 3 + in.peek(3);
      in.drop(3);
    } else {
      if (!in.need(7)) return false;
      repeat = 11 + in.peek(7);
      in.drop(7);
    }
    if (have + repeat > nlen + ndist) return false;
    while (repeat--) l[have++] = value;
  }
  if (l[256] == 0) return false;
  const Build lb = c.lit_code.build(l.data(), nlen);
  if (lb != Build::Complete && lb != Build::SingleOneBit) return false;
  if (c.dist_code.build(l.data() + nlen, ndist) == Build::Bad) return false;
  c.make_tables();
  return true;
}

bool walk(Bits& in) {
  Codes dynamic;
  for (;;) {
    if (!in.need(3)) return false;
    const bool last = in.peek(1) != 0;
    const unsigned type = (in.peek(3) >> 1) & 3u;
    in.drop(3);
    if (type == 0) {
      const uint8_t* at = in.align();
      if (in.end - at < 4) return false;
      const unsigned len = at[0] | at[1] << 8;
      const unsigned nlen = at[2] | at[3] << 8;
      if (len != (~nlen & 0xffffu)) return false;
      at += 4;
      if (static_cast<size_t>(in.end - at) < len) return false;
      in.p = at + len;
    } else if (type == 1) {
      if (!symbols(in, fixed_codes())) return false;
    } else if (type == 2) {
      if (!dynamic_codes(in, dynamic) || !symbols(in, dynamic)) return false;
    } else {
      return false;
    }
    if (last) break;
  }
  const uint8_t* at = in.align();
  return in.end - at >= 4;
}

}  // namespace

bool zlib_stream_is_conforming(std::span<const uint8_t> in) {
  if (in.size() < 2) return false;
  const unsigned cmf = in[0], flg = in[1];
  if ((cmf * 256 + flg) % 31 != 0 || (cmf & 15) != 8 || (cmf >> 4) != 7 || (flg & 0x20) != 0) return false;
  Bits bits{in.data() + 2, in.data() + in.size()};
  return walk(bits);
}

}  // namespace vk

#include "parsers/text/codec.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "core/le.h"

namespace vk::text {

// Codes 1 to 15 are the packing codes: the space, the twelve most frequent
// lower-case letters of English text (e t a o i n s r h l d u) and the two
// digits that dominate counts, ids and quantities in game text ('0', '1').
// Code 0 is NUL, which no text packs: written as the low code of a packed
// byte it ends the run, which is also what lets an odd-length run leave its
// last low nibble zero.
namespace {
constexpr std::array<uint8_t, 16> kNibbles = {
    0x00, ' ', 'e', 't', 'a', 'o', 'i', 'n', 's', 'r', 'h', 'l', 'd', 'u', '0', '1',
};
}  // namespace

const std::array<uint8_t, 16> dat_nibble_table = kNibbles;

namespace {

constexpr size_t kMaxBlob = std::numeric_limits<uint32_t>::max();

// Packing code of every byte value, 0 for bytes that do not pack.
struct PackCodes {
  std::array<uint8_t, 256> code{};
  constexpr PackCodes() {
    for (uint8_t c = 1; c < 16; ++c) code[kNibbles[c]] = c;
  }
};
constexpr PackCodes kPack;

std::string too_large(size_t size) {
  return "text-archive: encoded entry of " + std::to_string(size) + " bytes does not fit a 32-bit length";
}

// Calls f(piece) for each piece of `text` between `sep` bytes, the same way
// split_lines cuts; with `drop_empty_last`, an empty last piece is skipped.
template <class F>
void for_each_piece(std::span<const uint8_t> text, uint8_t sep, bool drop_empty_last, F&& f) {
  const uint8_t* p = text.data();
  const uint8_t* end = p + text.size();
  while (true) {
    const uint8_t* hit =
        p == end ? nullptr : static_cast<const uint8_t*>(std::memchr(p, sep, static_cast<size_t>(end - p)));
    if (!hit) {
      if (!(drop_empty_last && p == end)) f(std::span<const uint8_t>(p, end));
      return;
    }
    f(std::span<const uint8_t>(p, hit));
    p = hit + 1;
  }
}

// What decoding gives back after cutting at `sep` and dropping an empty last
// piece: every piece followed by `sep`, which is the text itself when it is
// empty or already ends in `sep`, and the text plus one `sep` otherwise.
std::vector<uint8_t> expected_text(std::span<const uint8_t> text, uint8_t sep) {
  std::vector<uint8_t> out;
  bool add_sep = !text.empty() && text.back() != sep;
  out.reserve(text.size() + (add_sep ? 1 : 0));
  out.assign(text.begin(), text.end());
  if (add_sep) out.push_back(sep);
  return out;
}

void xor_into(uint8_t* dst, const uint8_t* src, size_t n, uint8_t key) {
  for (size_t i = 0; i < n; ++i) dst[i] = src[i] ^ key;
}

// Walks a line blob; with a destination, writes the text as well. Returns
// the text's length, so the decoder can size its output exactly first.
size_t walk_line_blob(std::span<const uint8_t> blob, uint8_t* dst) {
  if (blob.size() < 4) return 0;
  const uint32_t count = load_u32le(blob.data());
  size_t pos = 4;
  size_t out = 0;
  for (uint32_t line = 0; line < count && blob.size() - pos >= 4; ++line) {
    const uint32_t n = load_u32le(blob.data() + pos);
    pos += 4;
    if (n > blob.size() - pos) break;  // a line that does not fit ends the text
    if (dst) {
      xor_into(dst + out, blob.data() + pos, n, kLineKey);
      dst[out + n] = '\n';
    }
    out += static_cast<size_t>(n) + 1;
    pos += n;
  }
  return out;
}

// Walks a dat blob the same way.
size_t walk_dat_blob(std::span<const uint8_t> blob, uint8_t* dst) {
  const uint8_t* p = blob.data();
  const size_t len = blob.size();
  size_t pos = 0;
  size_t out = 0;
  while (pos < len) {
    const uint8_t control = p[pos++];
    if (control == kDatLineEnd) {
      if (dst) dst[out] = '\r';
      ++out;
    } else if (control < 0x80) {
      const size_t n = std::min<size_t>(control, len - pos);
      if (dst) xor_into(dst + out, p + pos, n, kDatKey);
      out += n;
      pos += n;
    } else {
      size_t n = control - 0x80u;
      while (n > 0 && pos < len) {
        const uint8_t packed = p[pos++];
        if (dst) dst[out] = dat_nibble_table[packed >> 4];
        ++out;
        if (n == 1) break;
        const uint8_t low = dat_nibble_table[packed & 0x0F];
        if (low == 0) break;  // the rest of the announced run is dropped
        if (dst) dst[out] = low;
        ++out;
        n -= 2;
      }
    }
  }
  return out;
}

void put_literals(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
  while (n > 0) {
    const size_t chunk = std::min(n, kDatMaxChunk);
    out.push_back(static_cast<uint8_t>(chunk));
    const size_t at = out.size();
    out.resize(at + chunk);
    xor_into(out.data() + at, p, chunk, kDatKey);
    p += chunk;
    n -= chunk;
  }
}

void put_packed(std::vector<uint8_t>& out, const uint8_t* p, size_t n) {
  while (n > 0) {
    const size_t chunk = std::min(n, kDatMaxChunk);
    out.push_back(static_cast<uint8_t>(0x80 + chunk));
    // Every chunk starts on a fresh byte; an odd one leaves its last low
    // nibble 0.
    for (size_t k = 0; k < chunk; k += 2) {
      uint8_t b = static_cast<uint8_t>(kPack.code[p[k]] << 4);
      if (k + 1 < chunk) b = static_cast<uint8_t>(b | kPack.code[p[k + 1]]);
      out.push_back(b);
    }
    p += chunk;
    n -= chunk;
  }
}

void encode_dat_piece(std::vector<uint8_t>& out, std::span<const uint8_t> piece) {
  const uint8_t* p = piece.data();
  const size_t n = piece.size();
  // Packing is marked only up to the first NUL: from there on the piece
  // travels as literals.
  const void* nul = n == 0 ? nullptr : std::memchr(p, 0, n);
  const size_t mark_end = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : n;
  auto packable = [&](size_t j) { return j < mark_end && kPack.code[p[j]] != 0; };

  size_t i = 0;
  while (i < n) {
    // A run starts only where three packable bytes stand in a row; shorter
    // groups stay in the surrounding literal stretch.
    size_t start = n;
    size_t streak = 0;
    for (size_t j = i; j < mark_end; ++j) {
      if (!packable(j)) {
        streak = 0;
      } else if (++streak == 3) {
        start = j - 2;
        break;
      }
    }
    put_literals(out, p + i, start - i);
    if (start == n) break;
    size_t end = start + 3;
    while (end < n && packable(end)) ++end;
    put_packed(out, p + start, end - start);
    i = end;
  }
  out.push_back(kDatLineEnd);
}

}  // namespace

std::vector<uint8_t> decode_line_entry(std::span<const uint8_t> blob) {
  std::vector<uint8_t> out(walk_line_blob(blob, nullptr));
  walk_line_blob(blob, out.data());
  return out;
}

std::vector<uint8_t> decode_dat_entry(std::span<const uint8_t> blob) {
  std::vector<uint8_t> out(walk_dat_blob(blob, nullptr));
  walk_dat_blob(blob, out.data());
  return out;
}

std::vector<uint8_t> decode_entry(EntryKind kind, std::span<const uint8_t> blob) {
  return kind == EntryKind::Dat ? decode_dat_entry(blob) : decode_line_entry(blob);
}

size_t decoded_entry_size(EntryKind kind, std::span<const uint8_t> blob) {
  return kind == EntryKind::Dat ? walk_dat_blob(blob, nullptr) : walk_line_blob(blob, nullptr);
}

void decode_entry_into(EntryKind kind, std::span<const uint8_t> blob, std::span<uint8_t> out) {
  if (out.empty()) return;
  if (kind == EntryKind::Dat) {
    walk_dat_blob(blob, out.data());
  } else {
    walk_line_blob(blob, out.data());
  }
}

std::vector<std::span<const uint8_t>> split_lines(std::span<const uint8_t> bytes) {
  std::vector<std::span<const uint8_t>> pieces;
  for_each_piece(bytes, '\n', false, [&](std::span<const uint8_t> piece) { pieces.push_back(piece); });
  return pieces;
}

std::expected<EncodedEntry, std::string> encode_line_entry(std::span<const uint8_t> text) {
  // The exact size is known up front: the pieces are the lines of
  // split_lines minus an empty last one.
  const size_t lf_count = static_cast<size_t>(std::count(text.begin(), text.end(), uint8_t{'\n'}));
  const size_t pieces = (text.empty() || text.back() == '\n') ? lf_count : lf_count + 1;
  const size_t text_bytes = text.size() - lf_count;
  if (text_bytes > kMaxBlob - 4 || pieces > (kMaxBlob - 4 - text_bytes) / 4) {
    return std::unexpected(too_large(text_bytes + 4 * pieces + 4));
  }
  EncodedEntry enc;
  enc.blob.resize(4 + 4 * pieces + text_bytes);
  uint8_t* dst = enc.blob.data();
  auto put_u32 = [&dst](uint32_t v) {
    for (int b = 0; b < 4; ++b) *dst++ = static_cast<uint8_t>(v >> (8 * b));
  };
  put_u32(static_cast<uint32_t>(pieces));
  for_each_piece(text, '\n', true, [&](std::span<const uint8_t> piece) {
    put_u32(static_cast<uint32_t>(piece.size()));
    xor_into(dst, piece.data(), piece.size(), kLineKey);
    dst += piece.size();
  });
  enc.expected = expected_text(text, '\n');
  return enc;
}

std::expected<EncodedEntry, std::string> encode_dat_entry(std::span<const uint8_t> text) {
  EncodedEntry enc;
  // Room for the common case (mostly literals, a few line ends) so the blob
  // rarely grows; packed runs only make it smaller.
  enc.blob.reserve(text.size() + text.size() / 64 + 16);
  for_each_piece(text, '\r', true, [&](std::span<const uint8_t> piece) { encode_dat_piece(enc.blob, piece); });
  if (enc.blob.size() > kMaxBlob) return std::unexpected(too_large(enc.blob.size()));
  enc.expected = expected_text(text, '\r');
  return enc;
}

std::expected<EncodedEntry, std::string> encode_entry(EntryKind kind, std::span<const uint8_t> text) {
  return kind == EntryKind::Dat ? encode_dat_entry(text) : encode_line_entry(text);
}

std::expected<void, std::string> verify_encoded_entry(EntryKind kind, std::span<const uint8_t> blob,
                                                      std::span<const uint8_t> expected) {
  std::vector<uint8_t> decoded = decode_entry(kind, blob);
  if (!std::ranges::equal(decoded, expected)) {
    return std::unexpected(std::string("text-archive: encoded entry failed decrypt verification"));
  }
  return {};
}

}  // namespace vk::text

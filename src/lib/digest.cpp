#include "lib/digest.h"

#include <openssl/sha.h>
#include <zlib.h>

#include <limits>
#include <new>

#include "lib/hex.h"

namespace vk {

std::string sha256_hex_of(std::span<const uint8_t> bytes) {
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(bytes.data(), bytes.size(), digest);
  return hex_of(digest);
}

namespace {

constexpr const char* kCorrupt = "inflate: corrupt deflate stream";
constexpr const char* kOutOfMemory = "inflate: out of memory";

// zlib's counters are 32-bit; feed it the input in pieces it can count.
constexpr size_t kMaxPiece = std::numeric_limits<uInt>::max();

struct InflateStream {
  z_stream zs{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&zs);
  }
};

}  // namespace

std::expected<std::vector<uint8_t>, std::string> inflate_bytes(std::span<const uint8_t> bytes, uint64_t max_bytes) {
  std::vector<uint8_t> out;
  if (bytes.empty()) return out;
  InflateStream s;
  int rc = inflateInit(&s.zs);
  if (rc == Z_MEM_ERROR) return std::unexpected(kOutOfMemory);
  if (rc != Z_OK) return std::unexpected(kCorrupt);
  s.open = true;

  size_t consumed = 0;
  size_t produced = 0;
  try {
    // Most game data compresses 2x to 8x; start there and double.
    size_t guess = bytes.size() < (std::numeric_limits<size_t>::max() / 4) ? bytes.size() * 4 : bytes.size();
    // One byte of room past the limit tells a stream that ends there from
    // one that goes on.
    const uint64_t cap = max_bytes < std::numeric_limits<size_t>::max() ? max_bytes + 1 : max_bytes;
    out.resize(static_cast<size_t>(std::min<uint64_t>(std::max<size_t>(guess, 1024), cap)));
    for (;;) {
      if (s.zs.avail_in == 0 && consumed < bytes.size()) {
        size_t piece = std::min(kMaxPiece, bytes.size() - consumed);
        s.zs.next_in = const_cast<Bytef*>(bytes.data() + consumed);
        s.zs.avail_in = static_cast<uInt>(piece);
        consumed += piece;
      }
      if (produced == out.size()) {
        if (produced > max_bytes) return std::unexpected(kOutOfMemory);
        out.resize(static_cast<size_t>(std::min<uint64_t>(out.size() * 2, cap)));
      }
      size_t room = std::min(kMaxPiece, out.size() - produced);
      s.zs.next_out = out.data() + produced;
      s.zs.avail_out = static_cast<uInt>(room);
      rc = inflate(&s.zs, Z_NO_FLUSH);
      produced += room - s.zs.avail_out;
      if (rc == Z_STREAM_END) break;
      if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR) return std::unexpected(kCorrupt);
      if (rc == Z_MEM_ERROR) return std::unexpected(kOutOfMemory);
      // Input exhausted before the stream ended: what was decoded so far is
      // the result.
      if (s.zs.avail_in == 0 && consumed == bytes.size() && s.zs.avail_out != 0) break;
    }
    if (produced > max_bytes) return std::unexpected(kOutOfMemory);
    out.resize(produced);
    out.shrink_to_fit();
  } catch (const std::bad_alloc&) {
    return std::unexpected(kOutOfMemory);
  }
  return out;
}

}  // namespace vk

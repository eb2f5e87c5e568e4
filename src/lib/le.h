// Little-endian loaders and the bounds-checked cursor every format builds on.
// Values are assembled byte by byte, never by casting bytes onto a struct, so
// host byte order and alignment never matter.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

namespace vk {

inline uint16_t load_u16le(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t load_u32le(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
inline uint64_t load_u64le(const uint8_t* p) {
  return static_cast<uint64_t>(load_u32le(p)) | (static_cast<uint64_t>(load_u32le(p + 4)) << 32);
}
inline int16_t load_i16le(const uint8_t* p) { return static_cast<int16_t>(load_u16le(p)); }
inline int32_t load_i32le(const uint8_t* p) { return static_cast<int32_t>(load_u32le(p)); }
inline float load_f32le(const uint8_t* p) { return std::bit_cast<float>(load_u32le(p)); }
inline double load_f64le(const uint8_t* p) { return std::bit_cast<double>(load_u64le(p)); }

inline void store_u16le(std::vector<uint8_t>& out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
inline void store_u32le(std::vector<uint8_t>& out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void store_u64le(std::vector<uint8_t>& out, uint64_t v) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
inline void store_i16le(std::vector<uint8_t>& out, int16_t v) { store_u16le(out, static_cast<uint16_t>(v)); }
inline void store_i32le(std::vector<uint8_t>& out, int32_t v) { store_u32le(out, static_cast<uint32_t>(v)); }
inline void store_f32le(std::vector<uint8_t>& out, float v) { store_u32le(out, std::bit_cast<uint32_t>(v)); }
inline void store_f64le(std::vector<uint8_t>& out, double v) { store_u64le(out, std::bit_cast<uint64_t>(v)); }

// A position over an immutable byte slice with the invariant pos <= len.
// `take` either yields all n bytes and advances, or fails without moving; the
// format's own reader turns a failure into its short-read message.
class ByteCursor {
 public:
  ByteCursor() = default;
  explicit ByteCursor(std::span<const uint8_t> bytes) : bytes_(bytes) {}

  size_t pos() const { return pos_; }
  size_t len() const { return bytes_.size(); }
  size_t remaining() const { return bytes_.size() - pos_; }
  bool can(size_t n) const { return n <= remaining(); }
  std::span<const uint8_t> bytes() const { return bytes_; }

  // Moves to an absolute position; false (and no move) past the end.
  bool seek(size_t p) {
    if (p > bytes_.size()) return false;
    pos_ = p;
    return true;
  }

  // Fails (returns false) when fewer than n bytes remain.
  bool take(size_t n, std::span<const uint8_t>& out) {
    if (!can(n)) return false;
    out = bytes_.subspan(pos_, n);
    pos_ += n;
    return true;
  }

  // Unchecked fixed-size readers: call only after can(sizeof(T)).
  uint8_t u8_unchecked() { return bytes_[pos_++]; }
  uint16_t u16_unchecked() { auto v = load_u16le(bytes_.data() + pos_); pos_ += 2; return v; }
  uint32_t u32_unchecked() { auto v = load_u32le(bytes_.data() + pos_); pos_ += 4; return v; }
  uint64_t u64_unchecked() { auto v = load_u64le(bytes_.data() + pos_); pos_ += 8; return v; }
  int16_t i16_unchecked() { return static_cast<int16_t>(u16_unchecked()); }
  int32_t i32_unchecked() { return static_cast<int32_t>(u32_unchecked()); }
  float f32_unchecked() { return std::bit_cast<float>(u32_unchecked()); }
  double f64_unchecked() { return std::bit_cast<double>(u64_unchecked()); }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

}  // namespace vk

// Little-endian loaders and the bounds-checked cursor every format builds on.
// Values are assembled byte by byte, never by casting bytes onto a struct, so
// host byte order and alignment never matter.
#pragma once

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <span>
#include <string>
#include <type_traits>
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

// The loader for T by its type: any 1-, 2-, 4- or 8-byte integer, float or
// double.
template <class T>
T load_le(const uint8_t* p) {
  static_assert(std::is_arithmetic_v<T>);
  if constexpr (std::is_same_v<T, float>) {
    return load_f32le(p);
  } else if constexpr (std::is_same_v<T, double>) {
    return load_f64le(p);
  } else if constexpr (sizeof(T) == 1) {
    return static_cast<T>(p[0]);
  } else if constexpr (sizeof(T) == 2) {
    return static_cast<T>(load_u16le(p));
  } else if constexpr (sizeof(T) == 4) {
    return static_cast<T>(load_u32le(p));
  } else {
    static_assert(sizeof(T) == 8);
    return static_cast<T>(load_u64le(p));
  }
}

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

  // Unchecked readers: call only after can(sizeof(T)) (or can(n)).
  template <class T>
  T unchecked() {
    const T v = load_le<T>(bytes_.data() + pos_);
    pos_ += sizeof(T);
    return v;
  }
  void skip_unchecked(size_t n) { pos_ += n; }
  uint8_t u8_unchecked() { return unchecked<uint8_t>(); }
  uint16_t u16_unchecked() { return unchecked<uint16_t>(); }
  uint32_t u32_unchecked() { return unchecked<uint32_t>(); }
  uint64_t u64_unchecked() { return unchecked<uint64_t>(); }
  int16_t i16_unchecked() { return unchecked<int16_t>(); }
  int32_t i32_unchecked() { return unchecked<int32_t>(); }
  float f32_unchecked() { return unchecked<float>(); }
  double f64_unchecked() { return unchecked<double>(); }

 private:
  std::span<const uint8_t> bytes_;
  size_t pos_ = 0;
};

// The cursor every format's reader is: a ByteCursor whose failures carry the
// format's own short-read message. `Messages` provides
//   static std::string short_read(size_t wanted, size_t at, size_t len);
// the text for a read of `wanted` bytes from position `at` of a payload of
// `len` bytes. Checked reads take all their bytes or fail without moving.
template <class Messages>
class Cursor {
 public:
  template <class T>
  using Result = std::expected<T, std::string>;

  Cursor() = default;
  // Starts at `start`, or at the end when the payload is shorter.
  explicit Cursor(std::span<const uint8_t> bytes, size_t start = 0) : cur_(bytes) {
    cur_.seek(std::min(start, bytes.size()));
  }

  size_t pos() const { return cur_.pos(); }
  size_t len() const { return cur_.len(); }
  size_t remaining() const { return cur_.remaining(); }
  std::span<const uint8_t> bytes() const { return cur_.bytes(); }
  // Moves to an absolute position; false (and no move) past the end.
  bool seek(size_t p) { return cur_.seek(p); }

  // The format's message for `wanted` bytes here, or at `at`.
  std::string short_read(size_t wanted) const { return short_read_at(wanted, pos()); }
  std::string short_read_at(size_t wanted, size_t at) const { return Messages::short_read(wanted, at, len()); }

  // Whether n bytes remain; never moves.
  Result<void> need(size_t n) const {
    if (!cur_.can(n)) return std::unexpected(short_read(n));
    return {};
  }

  // Whether n reads of `size` bytes each fit in what remains; never moves.
  // A run that does not fit fails with the message of its first read past
  // the end, exactly as reading the elements one by one would, so a whole
  // run can be checked once before anything is reserved for it.
  Result<void> need_run(size_t n, size_t size) const {
    const size_t fit = cur_.remaining() / size;
    if (fit >= n) return {};
    return std::unexpected(short_read_at(size, pos() + fit * size));
  }

  template <class T>
  Result<T> read() {
    if (!cur_.can(sizeof(T))) return std::unexpected(short_read(sizeof(T)));
    return cur_.unchecked<T>();
  }

  // The value `index` bytes ahead, without moving; a failure names the
  // index + sizeof(T) bytes wanted from here.
  template <class T>
  Result<T> peek(size_t index) const {
    if (index > cur_.remaining() || sizeof(T) > cur_.remaining() - index) {
      return std::unexpected(short_read(index + sizeof(T)));
    }
    return load_le<T>(cur_.bytes().data() + cur_.pos() + index);
  }

  Result<std::span<const uint8_t>> take(size_t n) {
    std::span<const uint8_t> out;
    if (!cur_.take(n, out)) return std::unexpected(short_read(n));
    return out;
  }

  Result<void> skip(size_t n) {
    if (!cur_.can(n)) return std::unexpected(short_read(n));
    cur_.skip_unchecked(n);
    return {};
  }

  // Unchecked forms, for runs that need or need_run has checked whole.
  template <class T>
  T read_unchecked() {
    return cur_.unchecked<T>();
  }
  std::span<const uint8_t> take_unchecked(size_t n) {
    const auto out = cur_.bytes().subspan(cur_.pos(), n);
    cur_.skip_unchecked(n);
    return out;
  }

 private:
  ByteCursor cur_;
};

}  // namespace vk

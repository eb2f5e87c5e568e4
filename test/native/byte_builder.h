// Little-endian payload builders shared by the native tests. They are
// written out byte by byte here, apart from the module's own loaders and
// stores, so that no test builds its fixture with the code it checks.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

namespace vk::test {

using Bytes = std::vector<uint8_t>;

// Pads b with zeros to at least `end` bytes.
inline void grow(Bytes& b, size_t end) {
  if (b.size() < end) b.resize(end, 0);
}

// The bits of a 1-, 2-, 4- or 8-byte arithmetic value.
template <class T>
auto bits_of(T v) {
  static_assert(std::is_arithmetic_v<T> && (sizeof(T) == 1 || sizeof(T) == 2 || sizeof(T) == 4 || sizeof(T) == 8));
  using Bits = std::conditional_t<sizeof(T) == 1, uint8_t,
                                  std::conditional_t<sizeof(T) == 2, uint16_t,
                                                     std::conditional_t<sizeof(T) == 4, uint32_t, uint64_t>>>;
  return std::bit_cast<Bits>(v);
}

// Appends v little-endian.
template <class T>
void append_le(Bytes& b, T v) {
  const auto bits = bits_of(v);
  for (size_t i = 0; i < sizeof(T); ++i) b.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Writes v little-endian at `at`, first growing b with zeros when it is
// shorter than at + sizeof(T).
template <class T>
void put_le(Bytes& b, size_t at, T v) {
  const auto bits = bits_of(v);
  grow(b, at + sizeof(T));
  for (size_t i = 0; i < sizeof(T); ++i) b[at + i] = static_cast<uint8_t>(bits >> (8 * i));
}

inline void put_u8(Bytes& b, size_t at, uint8_t v) { put_le(b, at, v); }
inline void put_u16(Bytes& b, size_t at, uint16_t v) { put_le(b, at, v); }
inline void put_i16(Bytes& b, size_t at, int16_t v) { put_le(b, at, v); }
inline void put_u32(Bytes& b, size_t at, uint32_t v) { put_le(b, at, v); }
inline void put_f32(Bytes& b, size_t at, float v) { put_le(b, at, v); }

// v's bytes, little-endian.
template <class T>
Bytes le_bytes(T v) {
  Bytes b;
  append_le(b, v);
  return b;
}

inline Bytes u16_le(uint16_t v) { return le_bytes(v); }
inline Bytes u32_le(uint32_t v) { return le_bytes(v); }
inline Bytes f64_le(double v) { return le_bytes(v); }

inline void append(Bytes& b, std::span<const uint8_t> more) {
  for (uint8_t x : more) b.push_back(x);
}

inline Bytes cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const auto& p : parts) append(out, p);
  return out;
}

inline Bytes bytes_of(std::string_view s) { return Bytes(s.begin(), s.end()); }

// Appends fields in file order: ByteBuilder().u16(w).u16(h).fill(4, 0).b
struct ByteBuilder {
  Bytes b;

  ByteBuilder& u8(uint8_t v) { return add(v); }
  ByteBuilder& i8(int8_t v) { return add(v); }
  ByteBuilder& u16(uint16_t v) { return add(v); }
  ByteBuilder& i16(int16_t v) { return add(v); }
  ByteBuilder& u32(uint32_t v) { return add(v); }
  ByteBuilder& i32(int32_t v) { return add(v); }
  ByteBuilder& f32(float v) { return add(v); }
  ByteBuilder& f64(double v) { return add(v); }
  ByteBuilder& fill(size_t n, uint8_t v) {
    b.insert(b.end(), n, v);
    return *this;
  }
  ByteBuilder& raw(std::span<const uint8_t> more) {
    append(b, more);
    return *this;
  }
  ByteBuilder& resize(size_t n) {
    b.resize(n, 0);
    return *this;
  }
  // Overwrites (or, past the end, appends) a field at `at`.
  ByteBuilder& put_u32(size_t at, uint32_t v) {
    put_le(b, at, v);
    return *this;
  }

 private:
  template <class T>
  ByteBuilder& add(T v) {
    append_le(b, v);
    return *this;
  }
};

}  // namespace vk::test

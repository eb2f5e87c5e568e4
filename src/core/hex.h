// Lower-case hexadecimal text of bytes.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vk {

inline constexpr char kHexDigits[] = "0123456789abcdef";

// Two digits a byte, high nibble first.
inline std::string hex_of(std::span<const uint8_t> bytes) {
  std::string s(2 * bytes.size(), '0');
  for (size_t i = 0; i < bytes.size(); ++i) {
    s[2 * i] = kHexDigits[bytes[i] >> 4];
    s[2 * i + 1] = kHexDigits[bytes[i] & 15];
  }
  return s;
}

}  // namespace vk

// The byte-exact re-encoding check shared by the two verification exports.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

namespace vk {

struct RoundtripResult {
  bool ok = false;
  uint32_t size_bytes = 0;
  int32_t first_diff_byte = 0;
};

// Compares the input with its re-encoding. A failed re-encoding is reported,
// never thrown: ok false with firstDiffByte 0. Equal bytes give -1; otherwise
// the first differing index within the common length, or 0 when only the
// lengths differ. Lengths and indices beyond 32 bits are cut to their low bits.
RoundtripResult compare_roundtrip(std::span<const uint8_t> input,
                                  const std::expected<std::vector<uint8_t>, std::string>& reencoded);

}  // namespace vk

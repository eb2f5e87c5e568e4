/*
 * Finds where the input and its re-encoding first part, in one scan over their common length.
 */
#include "core/roundtrip.h"

#include <algorithm>

namespace vk {

RoundtripResult compare_roundtrip(std::span<const uint8_t> input,
                                  const std::expected<std::vector<uint8_t>, std::string>& reencoded) {
  RoundtripResult r;
  r.size_bytes = static_cast<uint32_t>(input.size());
  if (!reencoded) return r;
  const std::vector<uint8_t>& out = *reencoded;
  // This three-iterator std::mismatch never checks the end of `out`, so the shorter length must
  // bound it.
  size_t common = std::min(input.size(), out.size());
  auto mismatch = std::mismatch(input.begin(), input.begin() + static_cast<std::ptrdiff_t>(common), out.begin());
  size_t at = static_cast<size_t>(mismatch.first - input.begin());
  // Input of 3 bytes against its first 2: `at` and `common` are both 2, neither branch runs, and
  // the defaults stand.
  if (at < common) {
    r.first_diff_byte = static_cast<int32_t>(static_cast<uint32_t>(at));
  } else if (input.size() == out.size()) {
    r.ok = true;
    r.first_diff_byte = -1;
  }
  return r;
}

}  // namespace vk

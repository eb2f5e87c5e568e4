// Output buffers whose size comes from a payload's dimensions.
#pragma once

#include <cstdint>
#include <exception>
#include <optional>
#include <vector>

namespace vk {

// The most bytes a result may have. The JavaScript layer passes the host's
// Buffer limit, so a result that could never become a Buffer is refused
// before any room is reserved for it; native callers have no such limit.
inline constexpr uint64_t kNoByteLimit = UINT64_MAX;

// An empty vector with room for `bytes` bytes, or nullopt when that much
// cannot be had (more than the address space, or the allocator refuses it):
// a refusal the codec can report instead of an exception.
inline std::optional<std::vector<uint8_t>> reserve_bytes(uint64_t bytes) {
  std::vector<uint8_t> out;
  if (bytes > out.max_size()) return std::nullopt;
  try {
    out.reserve(static_cast<size_t>(bytes));
  } catch (const std::exception&) {  // bad_alloc, or length_error past max_size
    return std::nullopt;
  }
  return out;
}

}  // namespace vk

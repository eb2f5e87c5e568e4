// SHA-256 and zlib inflation over byte slices. Pure: shared by the utility
// exports and the archive reader (core/inflate.h has the inflation itself).
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/bytes.h"

namespace vk {

// 64 lower-case hexadecimal digits of the SHA-256 digest.
std::string sha256_hex_of(std::span<const uint8_t> bytes);

// Decodes one zlib stream from the start of `bytes`. A stream cut short gives
// what was decoded so far; bytes after the stream are ignored. Failures are
// "inflate: corrupt deflate stream" and "inflate: out of memory" (also for an
// output of more than `max_bytes` bytes, refused before it is grown past them).
std::expected<std::vector<uint8_t>, std::string> inflate_bytes(std::span<const uint8_t> bytes,
                                                               uint64_t max_bytes = kNoByteLimit);

}  // namespace vk

// Putting one text into a text archive payload: encode it for the entry's
// kind, prove the blob decodes back, then replace the first entry of that name
// or append a new one. Pure code: no Node-API.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "parsers/text/text.h"

namespace vk::text {

// "text-archive: file number overflow"
std::string file_number_overflow_error();

// 1 for an empty list, else the largest file number plus one; fails when the
// largest is already 4294967295.
std::expected<uint32_t, std::string> next_file_number(std::span<const TextArchiveEntryRef> entries);

// The rewritten payload. Checks come in this order: name, isDat, parse,
// encoding and its verification, file number (only when appending).
std::expected<std::vector<uint8_t>, std::string> upsert_text_archive_entry(std::span<const uint8_t> archive,
                                                                          std::string_view name, uint32_t is_dat,
                                                                          std::span<const uint8_t> content,
                                                                          uint64_t max_bytes = kNoByteLimit);

}  // namespace vk::text

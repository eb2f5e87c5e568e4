#include "parsers/text/upsert.h"

#include <algorithm>
#include <limits>

#include "core/try.h"
#include "parsers/text/codec.h"

namespace vk::text {

std::string file_number_overflow_error() { return "text-archive: file number overflow"; }

std::expected<uint32_t, std::string> next_file_number(std::span<const TextArchiveEntryRef> entries) {
  if (entries.empty()) return 1;
  uint32_t largest = 0;
  for (const auto& e : entries) largest = std::max(largest, e.file_number);
  if (largest == std::numeric_limits<uint32_t>::max()) return std::unexpected(file_number_overflow_error());
  return largest + 1;
}

std::expected<std::vector<uint8_t>, std::string> upsert_text_archive_entry(std::span<const uint8_t> archive,
                                                                          std::string_view name, uint32_t is_dat,
                                                                          std::span<const uint8_t> content,
                                                                          uint64_t max_bytes) {
  if (name.empty() || name.find('\0') != std::string_view::npos) {
    return std::unexpected(std::string("text-archive: entry name must be non-empty and contain no NUL"));
  }
  if (is_dat > 1) return std::unexpected(std::string("text-archive: isDat must be exactly 0 or 1"));
  // Every other entry is written back from this parse, so the untouched blobs
  // stay borrowed from the input and are copied only once, into the output.
  VK_TRY(TextArchiveRef parsed, read_text_archive_ref(archive));
  const EntryKind kind = entry_kind(name, is_dat);
  VK_TRY(EncodedEntry encoded, encode_entry(kind, content));
  VK_TRY_VOID(verify_encoded_entry(kind, encoded.blob, encoded.expected));

  // Names compare as parsed, so a stored ill-formed name matches its
  // U+FFFD form.
  auto same = std::ranges::find_if(parsed.entries, [&](const TextArchiveEntryRef& e) { return e.name == name; });
  if (same != parsed.entries.end()) {
    same->is_dat = is_dat;
    same->raw_blob = encoded.blob;
  } else {
    VK_TRY(uint32_t file_number, next_file_number(parsed.entries));
    parsed.entries.push_back(TextArchiveEntryRef{file_number, std::string(name), is_dat, encoded.blob});
  }
  return write_text_archive(parsed, max_bytes);
}

}  // namespace vk::text

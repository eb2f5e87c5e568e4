// Text archives: a count, then named entries (file number, name, kind flag,
// encoded blob) back to back, then an optional 12-byte trailer holding the
// archive's OLE timestamp. Pure code: no Node-API.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/bytes.h"
#include "core/le.h"
#include "core/roundtrip.h"

namespace vk::text {

// The last four bytes of a trailer (EE 3E 32 01 on disk).
inline constexpr uint32_t kTrailerTag = 0x01323EEE;
inline constexpr size_t kTrailerSize = 12;
// fileNumber, name_len, isDat and blob_size: the least an entry can take.
inline constexpr size_t kMinEntrySize = 16;

struct TextArchiveEntry {
  uint32_t file_number = 0;
  std::string name;  // UTF-8; ill-formed stored bytes already replaced by U+FFFD
  uint32_t is_dat = 0;
  std::vector<uint8_t> raw_blob;
  std::optional<std::vector<uint8_t>> decoded;  // filled on request, never written
};

struct TextArchive {
  std::vector<TextArchiveEntry> entries;
  std::optional<double> ole_time;  // carried bit for bit, never interpreted
};

// The same archive with every blob borrowed from memory owned elsewhere (the
// input payload, or the caller's Buffers). Lets re-encoding and rewriting
// skip one copy of every blob.
struct TextArchiveEntryRef {
  uint32_t file_number = 0;
  std::string name;
  uint32_t is_dat = 0;
  std::span<const uint8_t> raw_blob;
};

struct TextArchiveRef {
  std::vector<TextArchiveEntryRef> entries;
  std::optional<double> ole_time;
};

enum class EntryKind { Line, Dat };

// Dat when the flag is non-zero or the name ends in ".dat" (ASCII case
// ignored); line otherwise.
EntryKind entry_kind(std::string_view name, uint32_t is_dat);

// UTF-8 with one U+FFFD for every maximal ill-formed subpart, exactly as the
// WHATWG decoder (and so Node's TextDecoder) does it.
std::string decode_utf8_lossy(std::span<const uint8_t> bytes);

struct TextArchiveMessages {
  // "text-archive: read u32 at pos {pos} but buf len is {len}" (f64 for the
  // 8-byte trailer time): the position where the read would start and the
  // payload's length.
  static std::string short_read(size_t wanted, size_t at, size_t len);
};
using TextArchiveReader = Cursor<TextArchiveMessages>;

// With `decode`, every entry's `decoded` holds its blob's text.
std::expected<TextArchive, std::string> read_text_archive(std::span<const uint8_t> bytes, bool decode);
// The same parse, with every blob left in `bytes`.
std::expected<TextArchiveRef, std::string> read_text_archive_ref(std::span<const uint8_t> bytes);

// Fails only for parts that the 32-bit fields cannot describe (a name or blob
// of 4 GiB or more, more than 2^32-1 entries) and for a payload of more than
// `max_bytes` bytes or one that cannot be allocated.
std::expected<std::vector<uint8_t>, std::string> write_text_archive(const TextArchive& archive,
                                                                    uint64_t max_bytes = kNoByteLimit);
std::expected<std::vector<uint8_t>, std::string> write_text_archive(const TextArchiveRef& archive,
                                                                    uint64_t max_bytes = kNoByteLimit);
// What a payload too large for memory (or for max_bytes) fails with.
inline constexpr std::string_view kTextArchiveTooLarge = "text-archive: archive too large to allocate";
// The same payload written into memory of the caller's: the exact size
// (failing as write_text_archive fails), then the bytes into `out`, which
// must hold that many.
std::expected<size_t, std::string> text_archive_size(const TextArchiveRef& archive,
                                                     uint64_t max_bytes = kNoByteLimit);
void write_text_archive_into(const TextArchiveRef& archive, std::span<uint8_t> out);

// Parse without decoding, then write: what the round-trip check compares.
std::expected<std::vector<uint8_t>, std::string> reencode_text_archive(std::span<const uint8_t> bytes);
RoundtripResult check_text_archive_roundtrip(std::span<const uint8_t> bytes);

}  // namespace vk::text

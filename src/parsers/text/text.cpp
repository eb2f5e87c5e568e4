#include "parsers/text/text.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>
#include <type_traits>

#include "core/try.h"
#include "core/unicode.h"
#include "parsers/text/codec.h"

namespace vk::text {

namespace {

constexpr size_t kMaxField = std::numeric_limits<uint32_t>::max();

char ascii_lower(char ch) { return (ch >= 'A' && ch <= 'Z') ? static_cast<char>(ch - 'A' + 'a') : ch; }

// Parses into either record shape: the owning one copies every blob (and may
// decode it), the borrowing one keeps a view into `bytes`.
template <class Archive>
std::expected<Archive, std::string> parse_archive(std::span<const uint8_t> bytes, bool decode) {
  constexpr bool kOwned = std::is_same_v<Archive, TextArchive>;
  TextArchiveReader cur(bytes);
  Archive out;
  VK_TRY(uint32_t count, cur.read<uint32_t>());
  // A count is only a claim: reserve no more entries than the bytes left
  // could hold, and let the first entry that does not fit end the parse.
  out.entries.reserve(std::min<size_t>(count, cur.remaining() / kMinEntrySize));
  for (uint32_t i = 0; i < count; ++i) {
    typename decltype(out.entries)::value_type entry;
    VK_TRY(entry.file_number, cur.read<uint32_t>());
    VK_TRY(uint32_t name_len, cur.read<uint32_t>());
    auto name = cur.take(name_len);
    if (!name) {
      return std::unexpected("text-archive: name_len " + std::to_string(name_len) + " overruns buffer at pos " +
                             std::to_string(cur.pos()));
    }
    entry.name = decode_utf8_lossy(*name);
    VK_TRY(entry.is_dat, cur.read<uint32_t>());
    VK_TRY(uint32_t blob_size, cur.read<uint32_t>());
    auto taken = cur.take(blob_size);
    if (!taken) {
      return std::unexpected("text-archive: blob_size " + std::to_string(blob_size) + " overruns buffer at pos " +
                             std::to_string(cur.pos()) + " (total " + std::to_string(cur.len()) + ")");
    }
    const std::span<const uint8_t> blob = *taken;
    if constexpr (kOwned) {
      entry.raw_blob.assign(blob.begin(), blob.end());
      if (decode) entry.decoded = decode_entry(entry_kind(entry.name, entry.is_dat), blob);
    } else {
      entry.raw_blob = blob;
    }
    out.entries.push_back(std::move(entry));
  }
  // Only an exact 12-byte tail ending in the tag is a trailer; anything else
  // after the last entry is ignored (and so lost on rewriting).
  if (cur.remaining() == kTrailerSize && load_u32le(bytes.data() + cur.pos() + 8) == kTrailerTag) {
    VK_TRY(double ole_time, cur.read<double>());
    out.ole_time = ole_time;
  }
  return out;
}

bool add_size(size_t& total, size_t n) {
  if (n > std::numeric_limits<size_t>::max() - total) return false;
  total += n;
  return true;
}

constexpr std::string_view kTooLarge = kTextArchiveTooLarge;

// The exact size of the payload, so the output is allocated once; the same
// pass rejects what the 32-bit length fields cannot describe.
template <class Archive>
std::expected<size_t, std::string> archive_size(const Archive& archive, uint64_t max_bytes) {
  if (archive.entries.size() > kMaxField) {
    return std::unexpected("text-archive: " + std::to_string(archive.entries.size()) +
                           " entries do not fit a 32-bit count");
  }
  size_t total = 4;
  bool fits = true;
  for (const auto& e : archive.entries) {
    if (e.name.size() > kMaxField) {
      return std::unexpected("text-archive: name of " + std::to_string(e.name.size()) +
                             " bytes does not fit a 32-bit length");
    }
    if (e.raw_blob.size() > kMaxField) {
      return std::unexpected("text-archive: rawBlob of " + std::to_string(e.raw_blob.size()) +
                             " bytes does not fit a 32-bit length");
    }
    fits = fits && add_size(total, kMinEntrySize) && add_size(total, e.name.size()) &&
           add_size(total, e.raw_blob.size());
  }
  if (archive.ole_time) fits = fits && add_size(total, kTrailerSize);
  // Borrowed blobs may repeat one large Buffer many times over, so the total
  // can exceed what memory holds; that must end in an error, not an abort.
  if (!fits || total > max_bytes) return std::unexpected(std::string(kTooLarge));
  return total;
}

uint8_t* put_u32(uint8_t* out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<uint8_t>(v >> (8 * i));
  return out + 4;
}

uint8_t* put_bytes(uint8_t* out, const void* p, size_t n) {
  if (n) std::memcpy(out, p, n);
  return out + n;
}

// `out` holds archive_size() bytes.
template <class Archive>
void write_archive_into(const Archive& archive, uint8_t* out) {
  out = put_u32(out, static_cast<uint32_t>(archive.entries.size()));
  for (const auto& e : archive.entries) {
    out = put_u32(out, e.file_number);
    out = put_u32(out, static_cast<uint32_t>(e.name.size()));
    out = put_bytes(out, e.name.data(), e.name.size());
    out = put_u32(out, e.is_dat);
    out = put_u32(out, static_cast<uint32_t>(e.raw_blob.size()));
    out = put_bytes(out, e.raw_blob.data(), e.raw_blob.size());
  }
  if (archive.ole_time) {
    const uint64_t bits = std::bit_cast<uint64_t>(*archive.ole_time);
    out = put_u32(out, static_cast<uint32_t>(bits));
    out = put_u32(out, static_cast<uint32_t>(bits >> 32));
    put_u32(out, kTrailerTag);
  }
}

template <class Archive>
std::expected<std::vector<uint8_t>, std::string> write_archive(const Archive& archive, uint64_t max_bytes) {
  VK_TRY(size_t total, archive_size(archive, max_bytes));
  std::vector<uint8_t> out;
  try {
    out.resize(total);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kTooLarge));
  } catch (const std::length_error&) {
    return std::unexpected(std::string(kTooLarge));
  }
  write_archive_into(archive, out.data());
  return out;
}

}  // namespace

EntryKind entry_kind(std::string_view name, uint32_t is_dat) {
  if (is_dat != 0) return EntryKind::Dat;
  if (name.size() < 4) return EntryKind::Line;
  std::string_view tail = name.substr(name.size() - 4);
  bool dat = tail[0] == '.' && ascii_lower(tail[1]) == 'd' && ascii_lower(tail[2]) == 'a' &&
             ascii_lower(tail[3]) == 't';
  return dat ? EntryKind::Dat : EntryKind::Line;
}

std::string decode_utf8_lossy(std::span<const uint8_t> in) {
  static constexpr std::string_view kReplacement = "\xEF\xBF\xBD";
  std::string out;
  out.reserve(in.size());
  const size_t n = in.size();
  size_t i = 0;
  while (i < n) {
    // Copy ASCII stretches in one go: names are mostly ASCII.
    size_t ascii_end = i;
    while (ascii_end < n && in[ascii_end] < 0x80) ++ascii_end;
    if (ascii_end > i) {
      out.append(reinterpret_cast<const char*>(in.data() + i), ascii_end - i);
      i = ascii_end;
      if (i == n) break;
    }
    const Utf8Char c = decode_utf8(in.data() + i, n - i);
    if (c.valid) {
      out.append(reinterpret_cast<const char*>(in.data() + i), c.used);
    } else {
      // The maximal subpart becomes one U+FFFD; the byte after it (if any)
      // starts afresh.
      out.append(kReplacement);
    }
    i += c.used;
  }
  return out;
}

std::string TextArchiveMessages::short_read(size_t wanted, size_t at, size_t len) {
  // Every field is a u32 but the trailer's time.
  return std::string("text-archive: read ") + (wanted == 8 ? "f64" : "u32") + " at pos " + std::to_string(at) +
         " but buf len is " + std::to_string(len);
}

std::expected<TextArchive, std::string> read_text_archive(std::span<const uint8_t> bytes, bool decode) {
  return parse_archive<TextArchive>(bytes, decode);
}

std::expected<TextArchiveRef, std::string> read_text_archive_ref(std::span<const uint8_t> bytes) {
  return parse_archive<TextArchiveRef>(bytes, false);
}

std::expected<std::vector<uint8_t>, std::string> write_text_archive(const TextArchive& archive,
                                                                    uint64_t max_bytes) {
  return write_archive(archive, max_bytes);
}

std::expected<std::vector<uint8_t>, std::string> write_text_archive(const TextArchiveRef& archive,
                                                                    uint64_t max_bytes) {
  return write_archive(archive, max_bytes);
}

std::expected<size_t, std::string> text_archive_size(const TextArchiveRef& archive, uint64_t max_bytes) {
  return archive_size(archive, max_bytes);
}

void write_text_archive_into(const TextArchiveRef& archive, std::span<uint8_t> out) {
  write_archive_into(archive, out.data());
}

std::expected<std::vector<uint8_t>, std::string> reencode_text_archive(std::span<const uint8_t> bytes) {
  VK_TRY(TextArchiveRef parsed, read_text_archive_ref(bytes));
  return write_text_archive(parsed);
}

RoundtripResult check_text_archive_roundtrip(std::span<const uint8_t> bytes) {
  return compare_roundtrip(bytes, reencode_text_archive(bytes));
}

}  // namespace vk::text

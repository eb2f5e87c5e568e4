// Vesk archives: one file of numbered entries, each stored raw or as a zlib
// stream. The reader indexes an archive by path and reads single entries on
// demand; the writer lays out a whole archive in memory and writes it once.
// Pure code: no Node-API here.
//
// Layout (little-endian, no padding):
//   0   16 bytes  header, opaque (the game's)
//   16  u32       count
//   20  u8        reserved, 0
//   21  count x { u32 entryId, u32 offset }            the table
//   at each offset: { u32 creationDate, u32 uncompressedSize,
//                     u32 storedSize, u8 compressed } then storedSize bytes
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "archive/file_io.h"
#include "core/bytes.h"
#include "core/heap_bytes.h"
#include "core/inflate.h"
#include "core/status.h"

namespace vk::archive {

inline constexpr size_t kHeaderSize = 16;
inline constexpr uint64_t kCountOffset = 16;
inline constexpr uint64_t kTableOffset = 21;
inline constexpr size_t kTableRecordSize = 8;
inline constexpr size_t kEntryHeaderSize = 13;

// ---------------------------------------------------------------------------
// Reading

// Where one entry's stored bytes are and how to turn them into its data.
struct VeskEntryLocation {
  uint64_t data_offset = 0;  // the table record's offset + 13
  uint32_t stored_size = 0;
  bool compressed = false;   // any non-zero flag byte means zlib
  uint32_t uncompressed_size = 0;  // as recorded: a guess at the inflated size, never trusted
};

// The index of one archive file, built once when it is opened.
struct VeskArchive {
  std::string path;                // as given; reopened by this text on every read
  std::vector<uint32_t> entry_ids;  // every table record, in table order
  // One slot per distinct id; a later record with the same id wins.
  std::unordered_map<uint32_t, VeskEntryLocation> locations;
};

// Where the index reader takes its bytes from: a file, or bytes in memory.
// Reads have the file helpers' texts ("failed to fill whole buffer" for
// bytes the source does not hold).
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::expected<void, std::string> read_exact_at(uint64_t offset, std::span<uint8_t> dst) const = 0;
  // Reserves memory only for bytes the source is known to hold.
  virtual std::expected<std::vector<uint8_t>, std::string> read_vector_at(uint64_t offset, uint64_t n) const = 0;
};

// An archive image in memory.
class MemorySource final : public ByteSource {
 public:
  explicit MemorySource(std::span<const uint8_t> bytes) : bytes_(bytes) {}
  std::expected<void, std::string> read_exact_at(uint64_t offset, std::span<uint8_t> dst) const override;
  std::expected<std::vector<uint8_t>, std::string> read_vector_at(uint64_t offset, uint64_t n) const override;

 private:
  std::span<const uint8_t> bytes_;
};

// The index of the archive in `source`: the count, the table, then one
// entry header per table record. `path` is only recorded.
std::expected<VeskArchive, std::string> read_vesk_index(const ByteSource& source, std::string path);

// The data of the entry at `loc` in `source`: its stored bytes, inflated
// when compressed, refused past `max_bytes` as read_vesk_entry says.
std::expected<std::vector<uint8_t>, std::string> read_vesk_entry_data(const ByteSource& source,
                                                                      const VeskEntryLocation& loc,
                                                                      uint64_t max_bytes = kNoByteLimit);

// Reads the table and every entry header of the archive at `path`. The file
// is closed again before this returns.
std::expected<VeskArchive, std::string> open_vesk_archive(const std::string& path);

// The data of entry `id`: the file is opened afresh, the stored bytes are
// read and, when compressed, inflated. "VESK entry {} not found" when the
// index has no such id; "out of memory" (or "inflate: out of memory") for
// data of more than `max_bytes` bytes, refused before it is read.
std::expected<std::vector<uint8_t>, std::string> read_vesk_entry(const VeskArchive& archive,
                                                                 uint32_t id, uint64_t max_bytes = kNoByteLimit);

// Memory for exactly `n` bytes (n > 0) where an entry's data is to go, or
// an empty span when none can be had.
using EntrySink = std::function<std::span<uint8_t>(size_t n)>;

// What read_vesk_entry gives, with the same failures, written into memory
// from `sink` wherever the size is known before the bytes are: a stored
// entry is read from the file straight into it, a compressed one is
// inflated into it when its recorded size proves exact. Otherwise (and for
// an empty entry) the data comes back in `heap`.
struct EntryData {
  bool in_sink = false;
  HeapBytes heap;
};
std::expected<EntryData, std::string> read_vesk_entry_to(const VeskArchive& archive, uint32_t id,
                                                         const EntrySink& sink, uint64_t max_bytes = kNoByteLimit,
                                                         InflatePath path = InflatePath::Fastest);

// ---------------------------------------------------------------------------
// Writing

// One entry as the writer consumes it, owning its bytes.
struct VeskWriteEntry {
  std::vector<uint8_t> data;
  uint32_t entry_id = 0;
  uint32_t creation_date = 0;
};

struct VeskWriteRequest {
  std::array<uint8_t, kHeaderSize> header{};
  std::vector<VeskWriteEntry> entries;
};

// One entry whose bytes live elsewhere (a caller's Buffer read in place, or
// a VeskWriteEntry); the image builder needs nothing more.
struct VeskEntrySource {
  uint32_t entry_id = 0;
  uint32_t creation_date = 0;
  std::span<const uint8_t> data;
};

// The 16 header bytes from their hexadecimal text (either letter case).
// Failures are GenericFailure: "header_hex decode: Odd number of digits",
// "header_hex decode: Invalid character {} at position {}" and
// "header_hex must be 32 hex chars (16 bytes), got {} bytes".
std::expected<std::array<uint8_t, kHeaderSize>, Error> decode_header_hex(std::string_view text);

struct StoredBytes {
  std::vector<uint8_t> bytes;
  bool compressed = false;
};

// The zlib stream of `data` at level 6 when it is strictly shorter than the
// data itself, else a copy of the data, flagged raw.
std::expected<StoredBytes, std::string> compress_if_smaller(std::span<const uint8_t> data);

// The whole archive file in memory. Entries whose data, or whose header
// position, would not fit the format's 32-bit fields are refused, and so is an
// image that grows past `max_bytes`, as soon as it does.
std::expected<std::vector<uint8_t>, std::string> build_archive_image(
    const std::array<uint8_t, kHeaderSize>& header, std::span<const VeskEntrySource> entries,
    uint64_t max_bytes = kNoByteLimit);
std::expected<std::vector<uint8_t>, std::string> build_archive_image(const VeskWriteRequest& request);

// Puts the image at `path` (at the file a symbolic link there leads to): it
// is written to a new temporary file in the same directory, flushed and
// renamed over the old file, which keeps its permission bits. On any failure
// the temporary file is removed and the old file is left as it was. A path
// that is no regular file (a device, a FIFO) is written in place, and a
// FIFO that no one reads fails at once.
// "save_archive: write '{}' failed: {}" on any failure, with `path` as given.
std::expected<void, std::string> write_archive_file(std::span<const uint8_t> image,
                                                    const std::string& path);

// Builds the image and writes it to `out_path`: the only operation that
// touches the output file, so nothing is created when building fails.
std::expected<void, Error> save_archive(const std::array<uint8_t, kHeaderSize>& header,
                                        std::span<const VeskEntrySource> entries,
                                        const std::string& out_path);
std::expected<void, Error> save_archive(const VeskWriteRequest& request, const std::string& out_path);

// "{tmpdir}/veskkit-build-{n}.tmp".
std::string temp_archive_path(uint64_t n);
// The system's temporary directory: $TMPDIR when set and not empty, else /tmp.
std::string temp_dir();

// A new, empty temporary file "veskkit-build-{n}.tmp", n counting up from
// `first_number` past names that exist: created exclusively with mode 0600,
// never an existing file and never through a link. Other failures are
// "save_archive: write '{}' failed: {}".
struct TempArchiveFile {
  io::File file;
  std::string path;
};
std::expected<TempArchiveFile, Error> create_temp_archive_file(uint64_t first_number);

// The archive bytes of `entries`, made by writing the archive to a fresh
// temporary file and reading it back. The file is created exclusively (mode
// 0600, never an existing file or a link) under a name taken from the clock,
// counting up past names that exist. It is deleted after a successful read;
// when writing or reading it back fails it is left in place.
// An image of more than `max_bytes` bytes fails before any file is made.
std::expected<std::vector<uint8_t>, Error> archive_bytes_via_temp_file(
    const std::array<uint8_t, kHeaderSize>& header, std::span<const VeskEntrySource> entries,
    uint64_t max_bytes = kNoByteLimit);

// The same bytes, read back straight into memory from `sink` (of the file's
// size) when it gives some; otherwise as archive_bytes_via_temp_file
// returns them.
struct ArchiveBytes {
  bool in_sink = false;
  std::vector<uint8_t> bytes;
};
std::expected<ArchiveBytes, Error> archive_bytes_via_temp_file_to(const std::array<uint8_t, kHeaderSize>& header,
                                                                  std::span<const VeskEntrySource> entries,
                                                                  uint64_t max_bytes, const EntrySink& sink);

// Views over owned entries, for the image builder.
std::vector<VeskEntrySource> sources_of(const std::vector<VeskWriteEntry>& entries);

}  // namespace vk::archive

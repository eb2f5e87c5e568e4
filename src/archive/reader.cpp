// The archive reader: one pass over the table and the entry headers builds
// the index; entry data is read only when asked for, from a fresh handle.
#include <array>
#include <new>

#include "archive/archive.h"
#include "archive/file_io.h"
#include "lib/digest.h"
#include "lib/le.h"

namespace vk::archive {

namespace {

std::expected<VeskArchive, std::string> open_archive(const std::string& path) {
  auto file = io::open_read(path);
  if (!file) return std::unexpected(std::move(file).error());
  std::optional<uint64_t> size = io::regular_size(*file);

  std::array<uint8_t, 4> count_bytes;
  if (auto r = io::read_exact_at(*file, kCountOffset, count_bytes); !r) return std::unexpected(r.error());
  uint32_t count = load_u32le(count_bytes.data());

  // 8 x count cannot overflow 64 bits; the read reserves memory only for
  // table bytes the file really has.
  uint64_t table_len = static_cast<uint64_t>(count) * kTableRecordSize;
  auto table = io::read_vector_at(*file, kTableOffset, table_len, size);
  if (!table) return std::unexpected(std::move(table).error());

  VeskArchive out;
  out.path = path;
  // The table is in memory, so count is backed by real bytes by now.
  out.entry_ids.reserve(count);
  out.locations.reserve(count);
  std::array<uint8_t, kEntryHeaderSize> header;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* rec = table->data() + static_cast<size_t>(i) * kTableRecordSize;
    uint32_t id = load_u32le(rec);
    uint32_t offset = load_u32le(rec + 4);
    if (auto r = io::read_exact_at(*file, offset, header); !r) return std::unexpected(r.error());
    VeskEntryLocation loc{static_cast<uint64_t>(offset) + kEntryHeaderSize, load_u32le(header.data() + 8),
                          header[12] != 0};
    out.locations.insert_or_assign(id, loc);
    out.entry_ids.push_back(id);
  }
  // Read-only handle: nothing was written, so a failing close loses nothing.
  (void)file->close();
  return out;
}

std::expected<std::vector<uint8_t>, std::string> read_entry(const VeskArchive& archive, uint32_t id,
                                                           uint64_t max_bytes) {
  auto it = archive.locations.find(id);
  if (it == archive.locations.end()) return std::unexpected("VESK entry " + std::to_string(id) + " not found");
  const VeskEntryLocation& loc = it->second;
  if (!loc.compressed && loc.stored_size > max_bytes) return std::unexpected(std::string("out of memory"));

  // The path is opened again on every read: the object holds no handle, and
  // a relative path means the current directory of the moment.
  auto file = io::open_read(archive.path);
  if (!file) return std::unexpected(std::move(file).error());
  auto stored = io::read_vector_at(*file, loc.data_offset, loc.stored_size, io::regular_size(*file));
  if (!stored) return std::unexpected(std::move(stored).error());
  // Read-only handle: nothing was written, so a failing close loses nothing.
  (void)file->close();
  if (!loc.compressed) return std::move(*stored);
  return inflate_bytes(*stored, max_bytes);
}

}  // namespace

std::expected<VeskArchive, std::string> open_vesk_archive(const std::string& path) {
  try {
    return open_archive(path);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

std::expected<std::vector<uint8_t>, std::string> read_vesk_entry(const VeskArchive& archive, uint32_t id,
                                                                 uint64_t max_bytes) {
  try {
    return read_entry(archive, id, max_bytes);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
}

}  // namespace vk::archive

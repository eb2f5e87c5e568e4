// The archive reader: one pass over the table and the entry headers builds
// the index; entry data is read only when asked for, from a fresh handle.
#include <algorithm>
#include <array>

#include "archive/archive.h"
#include "archive/file_io.h"
#include "core/digest.h"
#include "core/le.h"
#include "core/try.h"

namespace vk::archive {

namespace {

class FileSource final : public ByteSource {
 public:
  explicit FileSource(const io::File& file) : file_(file), size_(io::regular_size(file)) {}
  std::expected<void, std::string> read_exact_at(uint64_t offset, std::span<uint8_t> dst) const override {
    return io::read_exact_at(file_, offset, dst);
  }
  std::expected<std::vector<uint8_t>, std::string> read_vector_at(uint64_t offset, uint64_t n) const override {
    return io::read_vector_at(file_, offset, n, size_);
  }

 private:
  const io::File& file_;
  std::optional<uint64_t> size_;
};

std::expected<VeskArchive, std::string> open_archive(const std::string& path) {
  VK_TRY(io::File file, io::open_read(path));
  auto index = read_vesk_index(FileSource(file), path);
  // Read-only handle: nothing was written, so a failing close loses nothing.
  (void)file.close();
  return index;
}

std::expected<std::vector<uint8_t>, std::string> read_entry(const VeskArchive& archive, uint32_t id,
                                                           uint64_t max_bytes) {
  auto it = archive.locations.find(id);
  if (it == archive.locations.end()) return std::unexpected("VESK entry " + std::to_string(id) + " not found");
  // The path is opened again on every read: the object holds no handle, and
  // a relative path means the current directory of the moment.
  VK_TRY(io::File file, io::open_read(archive.path));
  auto data = read_vesk_entry_data(FileSource(file), it->second, max_bytes);
  (void)file.close();
  return data;
}

std::expected<EntryData, std::string> read_entry_to(const VeskArchive& archive, uint32_t id, const EntrySink& sink,
                                                   uint64_t max_bytes, InflatePath path) {
  auto it = archive.locations.find(id);
  if (it == archive.locations.end()) return std::unexpected("VESK entry " + std::to_string(id) + " not found");
  const VeskEntryLocation& loc = it->second;
  if (!loc.compressed && loc.stored_size > max_bytes) return std::unexpected(std::string("out of memory"));

  auto file = io::open_read(archive.path);
  if (!file) return std::unexpected(std::move(file).error());
  const std::optional<uint64_t> size = io::regular_size(*file);
  EntryData out;
  if (!loc.compressed && loc.stored_size != 0 && size) {
    // The checks read_vector_at makes for a regular file, then one read
    // into the result's own memory.
    if (loc.data_offset > *size || loc.stored_size > *size - loc.data_offset) return std::unexpected(io::kShortRead);
    std::span<uint8_t> dst = sink(loc.stored_size);
    if (!dst.empty()) {
      if (auto r = io::read_exact_at(*file, loc.data_offset, dst); !r) return std::unexpected(std::move(r).error());
      (void)file->close();
      out.in_sink = true;
      return out;
    }
  }
  auto stored = io::read_vector_at(*file, loc.data_offset, loc.stored_size, size);
  if (!stored) return std::unexpected(std::move(stored).error());
  // Read-only handle: nothing was written, so a failing close loses nothing.
  (void)file->close();
  if (!loc.compressed) {
    if (stored->empty()) return out;
    std::span<uint8_t> dst = sink(stored->size());
    if (!dst.empty()) {
      std::copy(stored->begin(), stored->end(), dst.begin());
      out.in_sink = true;
      return out;
    }
    if (!out.heap.set_room(stored->size())) return std::unexpected(std::string("out of memory"));
    std::copy(stored->begin(), stored->end(), out.heap.data());
    out.heap.set_size(stored->size());
    return out;
  }
  // The recorded size is tried as the exact one only where a stream of
  // this length could reach it.
  const size_t guess = loc.uncompressed_size;
  if (guess != 0 && guess <= inflate_max_output(stored->size()) && guess <= max_bytes) {
    std::span<uint8_t> dst = sink(guess);
    if (!dst.empty() && inflate_into(*stored, dst, path)) {
      out.in_sink = true;
      return out;
    }
  }
  auto inflated = inflate_to_heap(*stored, guess, path, max_bytes);
  if (!inflated) return std::unexpected(std::move(inflated).error());
  out.heap = std::move(*inflated);
  return out;
}

}  // namespace

std::expected<void, std::string> MemorySource::read_exact_at(uint64_t offset, std::span<uint8_t> dst) const {
  if (offset > bytes_.size() || dst.size() > bytes_.size() - offset) return std::unexpected(io::kShortRead);
  std::copy_n(bytes_.begin() + static_cast<ptrdiff_t>(offset), dst.size(), dst.begin());
  return {};
}

std::expected<std::vector<uint8_t>, std::string> MemorySource::read_vector_at(uint64_t offset, uint64_t n) const {
  std::vector<uint8_t> out;
  // Reading nothing succeeds wherever it starts, as with a file.
  if (n == 0) return out;
  if (offset > bytes_.size() || n > bytes_.size() - offset) return std::unexpected(io::kShortRead);
  out.assign(bytes_.begin() + static_cast<ptrdiff_t>(offset), bytes_.begin() + static_cast<ptrdiff_t>(offset + n));
  return out;
}

std::expected<VeskArchive, std::string> read_vesk_index(const ByteSource& source, std::string path) {
  std::array<uint8_t, 4> count_bytes;
  VK_TRY_VOID(source.read_exact_at(kCountOffset, count_bytes));
  uint32_t count = load_u32le(count_bytes.data());

  // 8 x count cannot overflow 64 bits; the read reserves memory only for
  // table bytes the source really has.
  uint64_t table_len = static_cast<uint64_t>(count) * kTableRecordSize;
  VK_TRY(std::vector<uint8_t> table, source.read_vector_at(kTableOffset, table_len));

  VeskArchive out;
  out.path = std::move(path);
  // The table is in memory, so count is backed by real bytes by now.
  out.entry_ids.reserve(count);
  out.locations.reserve(count);
  std::array<uint8_t, kEntryHeaderSize> header;
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* rec = table.data() + static_cast<size_t>(i) * kTableRecordSize;
    uint32_t id = load_u32le(rec);
    uint32_t offset = load_u32le(rec + 4);
    VK_TRY_VOID(source.read_exact_at(offset, header));
    VeskEntryLocation loc{static_cast<uint64_t>(offset) + kEntryHeaderSize, load_u32le(header.data() + 8),
                          header[12] != 0, load_u32le(header.data() + 4)};
    out.locations.insert_or_assign(id, loc);
    out.entry_ids.push_back(id);
  }
  return out;
}

std::expected<std::vector<uint8_t>, std::string> read_vesk_entry_data(const ByteSource& source,
                                                                      const VeskEntryLocation& loc,
                                                                      uint64_t max_bytes) {
  if (!loc.compressed && loc.stored_size > max_bytes) return std::unexpected(std::string("out of memory"));
  VK_TRY(std::vector<uint8_t> stored, source.read_vector_at(loc.data_offset, loc.stored_size));
  if (!loc.compressed) return stored;
  return inflate_bytes(stored, max_bytes);
}


std::expected<EntryData, std::string> read_vesk_entry_to(const VeskArchive& archive, uint32_t id,
                                                         const EntrySink& sink, uint64_t max_bytes, InflatePath path) {
  return read_entry_to(archive, id, sink, max_bytes, path);
}

std::expected<VeskArchive, std::string> open_vesk_archive(const std::string& path) { return open_archive(path); }

std::expected<std::vector<uint8_t>, std::string> read_vesk_entry(const VeskArchive& archive, uint32_t id,
                                                                 uint64_t max_bytes) {
  return read_entry(archive, id, max_bytes);
}

}  // namespace vk::archive

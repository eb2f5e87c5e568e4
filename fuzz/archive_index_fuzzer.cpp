// libFuzzer target for the archive index: the same routine reads it from
// bytes in memory and, through the file reader, from the same bytes in a
// file. Each run checks:
//   - the two give one answer: the same error text, or the same ids in the
//     same order with the same locations, and the same data per entry;
//   - an archive rebuilt from the entries that can be read has exactly those
//     ids and data when it is read back.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

#include "archive/archive.h"

namespace {

using namespace vk::archive;
using Bytes = std::vector<uint8_t>;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

// One memory file reused for every run, named through /proc.
struct InputFile {
  int fd = ::memfd_create("archive-index-fuzz", MFD_CLOEXEC);
  std::string path = "/proc/self/fd/" + std::to_string(fd);
  bool put(std::span<const uint8_t> bytes) {
    if (fd < 0 || ::ftruncate(fd, 0) != 0) return false;
    size_t done = 0;
    while (done < bytes.size()) {
      ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
      if (n <= 0) return false;
      done += static_cast<size_t>(n);
    }
    return true;
  }
};

bool same_location(const VeskEntryLocation& a, const VeskEntryLocation& b) {
  return a.data_offset == b.data_offset && a.stored_size == b.stored_size && a.compressed == b.compressed;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static InputFile file;
  const std::span<const uint8_t> input(data, size);
  const MemorySource memory(input);
  auto from_bytes = read_vesk_index(memory, "");

  check(file.put(input));
  auto from_file = open_vesk_archive(file.path);
  check(from_bytes.has_value() == from_file.has_value());
  if (!from_bytes) {
    check(from_bytes.error() == from_file.error());
    return 0;
  }
  check(from_bytes->entry_ids == from_file->entry_ids);
  check(from_bytes->locations.size() == from_file->locations.size());

  // Every distinct id once, in the order of its first record; the data is
  // what its winning record locates.
  std::vector<VeskWriteEntry> readable;
  std::unordered_set<uint32_t> seen;
  for (uint32_t id : from_bytes->entry_ids) {
    if (!seen.insert(id).second) continue;
    const VeskEntryLocation& loc = from_bytes->locations.at(id);
    check(same_location(loc, from_file->locations.at(id)));
    auto in_memory = read_vesk_entry_data(memory, loc);
    auto in_file = read_vesk_entry(*from_file, id);
    check(in_memory.has_value() == in_file.has_value());
    if (!in_memory) {
      check(in_memory.error() == in_file.error());
      continue;
    }
    check(*in_memory == *in_file);
    readable.push_back({std::move(*in_memory), id, 0});
  }

  VeskWriteRequest request;
  std::copy_n(input.begin(), kHeaderSize, request.header.begin());  // the index read needed them
  request.entries = std::move(readable);
  auto image = build_archive_image(request);
  check(image.has_value());
  const MemorySource rebuilt(*image);
  auto back = read_vesk_index(rebuilt, "");
  check(back && back->entry_ids.size() == request.entries.size());
  for (size_t i = 0; i < request.entries.size(); ++i) {
    const VeskWriteEntry& e = request.entries[i];
    check(back->entry_ids[i] == e.entry_id);
    auto got = read_vesk_entry_data(rebuilt, back->locations.at(e.entry_id));
    check(got && *got == e.data);
  }
  return 0;
}

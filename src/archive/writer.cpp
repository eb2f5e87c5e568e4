// The archive writer: the whole file is laid out in memory first, so a bad
// header, an entry beyond the format's limits or a compressor failure never
// leaves a file behind; then it is written in one go.
#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <new>

#include "archive/archive.h"
#include "archive/file_io.h"
#include "core/le.h"
#include "core/try.h"
#include "core/unicode.h"

namespace vk::archive {

namespace {

constexpr size_t kInitialImageCapacity = 1024 * 1024;
constexpr uint64_t kU32Max = std::numeric_limits<uint32_t>::max();
constexpr int kLevel = 6;
// No zlib stream is shorter than 8 bytes (2 header, at least 2 of deflate
// data, 4 of checksum), so data this short can never be stored smaller.
constexpr size_t kNeverSmaller = 8;
// How many names past the clock's reading are tried when they exist.
constexpr unsigned kTempNameAttempts = 1024;

std::string zlib_text(const z_stream& zs, int rc) {
  if (zs.msg) return zs.msg;
  const char* t = zError(rc);
  return t ? t : "unknown zlib error";
}

// A level-6 compressor made afresh for every entry, so no entry's stream
// depends on the entries before it. deflateReset would be cheaper but is not
// equivalent with every zlib build (some leave window bytes behind that
// later matches read), so only the memory is reused: the blocks one stream
// frees are handed to the next, which initialises them itself.
class Deflater {
 public:
  Deflater() = default;
  Deflater(const Deflater&) = delete;
  Deflater& operator=(const Deflater&) = delete;
  ~Deflater() {
    end_stream();
    for (auto& b : spare_) std::free(b.ptr);
  }

  // Appends the zlib stream of `data` to `out` when it is strictly shorter
  // than the data and answers true; otherwise leaves `out` as it was and
  // answers false. The output room is capped at data.size() - 1, so
  // incompressible data never grows the buffer past its own size.
  std::expected<bool, std::string> append_if_smaller(std::span<const uint8_t> data,
                                                     std::vector<uint8_t>& out) {
    if (data.size() <= kNeverSmaller) return false;
    // zlib counts input and output room in 32 bits; no archive entry can
    // hold more anyway, so larger data is refused rather than cut short.
    if (data.size() > kU32Max) {
      return std::unexpected("zlib write: " + std::to_string(data.size()) + " bytes are more than one entry can hold");
    }
    std::memset(&zs_, 0, sizeof zs_);
    zs_.zalloc = &Deflater::alloc;
    zs_.zfree = &Deflater::release;
    zs_.opaque = this;
    int rc = deflateInit(&zs_, kLevel);
    if (rc != Z_OK) return std::unexpected("zlib write: " + zlib_text(zs_, rc));
    open_ = true;
    const size_t at = out.size();
    const size_t limit = data.size() - 1;
    out.resize(at + limit);
    zs_.next_in = const_cast<Bytef*>(data.data());
    zs_.avail_in = static_cast<uInt>(data.size());
    zs_.next_out = out.data() + at;
    zs_.avail_out = static_cast<uInt>(limit);
    rc = deflate(&zs_, Z_FINISH);
    const size_t produced = limit - zs_.avail_out;
    std::string failure = rc == Z_STREAM_END || rc == Z_OK || rc == Z_BUF_ERROR ? "" : zlib_text(zs_, rc);
    end_stream();
    if (rc == Z_STREAM_END) {
      out.resize(at + produced);
      return true;
    }
    out.resize(at);
    // Out of room before the stream ended: it is at least as long as the
    // data itself.
    if (failure.empty()) return false;
    return std::unexpected("zlib finish: " + failure);
  }

 private:
  struct Block {
    size_t size;
    void* ptr;
  };

  void end_stream() {
    if (open_) deflateEnd(&zs_);
    open_ = false;
  }

  static voidpf alloc(voidpf opaque, uInt items, uInt size) {
    auto* self = static_cast<Deflater*>(opaque);
    size_t bytes = static_cast<size_t>(items) * size;
    for (size_t i = 0; i < self->spare_.size(); ++i) {
      if (self->spare_[i].size == bytes) {
        void* p = self->spare_[i].ptr;
        self->spare_[i] = self->spare_.back();
        self->spare_.pop_back();
        self->live_.push_back({bytes, p});
        return p;
      }
    }
    void* p = std::malloc(bytes);
    if (!p) return Z_NULL;
    try {
      self->live_.push_back({bytes, p});
    } catch (...) {
      std::free(p);
      return Z_NULL;
    }
    return p;
  }

  static void release(voidpf opaque, voidpf ptr) {
    auto* self = static_cast<Deflater*>(opaque);
    for (size_t i = 0; i < self->live_.size(); ++i) {
      if (self->live_[i].ptr == ptr) {
        Block b = self->live_[i];
        self->live_[i] = self->live_.back();
        self->live_.pop_back();
        // live_ just shrank, so spare_ may need to grow; when it cannot,
        // the block is simply freed.
        try {
          self->spare_.push_back(b);
        } catch (...) {
          std::free(b.ptr);
        }
        return;
      }
    }
    std::free(ptr);
  }

  z_stream zs_{};
  bool open_ = false;
  std::vector<Block> live_;
  std::vector<Block> spare_;
};

void put_u32_at(std::vector<uint8_t>& image, size_t at, uint32_t v) {
  for (int i = 0; i < 4; ++i) image[at + i] = static_cast<uint8_t>(v >> (8 * i));
}

// The character of the same code as the byte, as a character literal's
// debug form shows it.
std::string escape_char(uint8_t b) {
  switch (b) {
    case '\t': return "\\t";
    case '\r': return "\\r";
    case '\n': return "\\n";
    case '\0': return "\\0";
    case '\'': return "\\'";
    case '\\': return "\\\\";
    default: break;
  }
  std::string s;
  if (is_escaped_in_debug(b)) {
    append_unicode_escape(s, b);
  } else {
    append_utf8(s, b);
  }
  return s;
}

int hex_value(uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string write_failure(const std::string& path, const std::string& why) {
  return "save_archive: write '" + path + "' failed: " + why;
}

uint64_t clock_nanos() {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::system_clock::now().time_since_epoch())
                .count();
  return ns < 0 ? 0 : static_cast<uint64_t>(ns);
}

}  // namespace

std::expected<std::array<uint8_t, kHeaderSize>, Error> decode_header_hex(std::string_view text) {
  if (text.size() % 2 != 0) return std::unexpected(generic_failure("header_hex decode: Odd number of digits"));
  std::array<uint8_t, kHeaderSize> out{};
  // Every digit is checked before the length is, so a bad character is
  // reported even in a text of the wrong length.
  for (size_t i = 0; i < text.size(); i += 2) {
    int hi = hex_value(static_cast<uint8_t>(text[i]));
    int lo = hi < 0 ? -1 : hex_value(static_cast<uint8_t>(text[i + 1]));
    if (hi < 0 || lo < 0) {
      size_t bad = hi < 0 ? i : i + 1;
      return std::unexpected(generic_failure("header_hex decode: Invalid character '" +
                                             escape_char(static_cast<uint8_t>(text[bad])) + "' at position " +
                                             std::to_string(bad)));
    }
    if (i / 2 < kHeaderSize) out[i / 2] = static_cast<uint8_t>((hi << 4) | lo);
  }
  if (text.size() / 2 != kHeaderSize) {
    return std::unexpected(generic_failure("header_hex must be 32 hex chars (16 bytes), got " +
                                           std::to_string(text.size() / 2) + " bytes"));
  }
  return out;
}

std::expected<StoredBytes, std::string> compress_if_smaller(std::span<const uint8_t> data) {
  try {
    Deflater d;
    StoredBytes out;
    VK_TRY(bool smaller, d.append_if_smaller(data, out.bytes));
    out.compressed = smaller;
    if (!smaller) out.bytes.assign(data.begin(), data.end());
    out.bytes.shrink_to_fit();
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("zlib write: out of memory"));
  }
}

std::expected<std::vector<uint8_t>, std::string> build_archive_image(
    const std::array<uint8_t, kHeaderSize>& header, std::span<const VeskEntrySource> entries,
    uint64_t max_bytes) {
  constexpr std::string_view kOutOfMemory = "save_archive: out of memory while building the archive";
  if (entries.size() > kU32Max) {
    return std::unexpected("save_archive: " + std::to_string(entries.size()) +
                           " entries are more than an archive can count (at most 4294967295)");
  }
  std::vector<uint8_t> image;
  try {
    const size_t table_end = kTableOffset + entries.size() * kTableRecordSize;
    if (table_end > max_bytes) return std::unexpected(std::string(kOutOfMemory));
    image.reserve(std::max(kInitialImageCapacity, table_end));
    image.insert(image.end(), header.begin(), header.end());
    store_u32le(image, static_cast<uint32_t>(entries.size()));
    image.push_back(0);
    image.resize(table_end, 0);

    Deflater deflater;
    for (size_t i = 0; i < entries.size(); ++i) {
      const VeskEntrySource& e = entries[i];
      const size_t at = image.size();
      if (at > kU32Max) {
        return std::unexpected("save_archive: entry " + std::to_string(i) + " would start at byte " +
                               std::to_string(at) + ", beyond the 4 GiB that archive offsets can reach");
      }
      if (e.data.size() > kU32Max) {
        return std::unexpected("save_archive: entry " + std::to_string(i) + " holds " +
                               std::to_string(e.data.size()) +
                               " bytes, more than an archive entry can (at most 4294967295)");
      }
      // An entry is never stored larger than its data, so an image that
      // cannot stay within the limit is refused before the entry is added.
      if (at + kEntryHeaderSize > max_bytes) return std::unexpected(std::string(kOutOfMemory));
      image.resize(at + kEntryHeaderSize);
      VK_TRY(bool compressed, deflater.append_if_smaller(e.data, image));
      if (!compressed) {
        if (e.data.size() > max_bytes - image.size()) return std::unexpected(std::string(kOutOfMemory));
        image.insert(image.end(), e.data.begin(), e.data.end());
      } else if (image.size() > max_bytes) {
        return std::unexpected(std::string(kOutOfMemory));
      }
      const size_t stored = image.size() - at - kEntryHeaderSize;
      put_u32_at(image, at, e.creation_date);
      put_u32_at(image, at + 4, static_cast<uint32_t>(e.data.size()));
      put_u32_at(image, at + 8, static_cast<uint32_t>(stored));
      image[at + 12] = compressed ? 1 : 0;

      const size_t rec = kTableOffset + i * kTableRecordSize;
      put_u32_at(image, rec, e.entry_id);
      put_u32_at(image, rec + 4, static_cast<uint32_t>(at));
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string(kOutOfMemory));
  }
  return image;
}

std::vector<VeskEntrySource> sources_of(const std::vector<VeskWriteEntry>& entries) {
  std::vector<VeskEntrySource> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back({e.entry_id, e.creation_date, e.data});
  return out;
}

std::expected<std::vector<uint8_t>, std::string> build_archive_image(const VeskWriteRequest& request) {
  try {
    auto sources = sources_of(request.entries);
    return build_archive_image(request.header, sources);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("save_archive: out of memory while building the archive"));
  }
}

namespace {

// The file a save lands in: `path` itself, or for a symbolic link the file it
// leads to, followed link by link as opening it would. A name that does not
// exist (a dangling link's target included) is where a new file goes.
std::expected<std::string, std::string> save_destination(const std::string& path) {
  if (path.find('\0') != std::string::npos) return std::unexpected(std::string(io::kNulInPath));
  std::string at = path;
  for (int hops = 0; hops < 40; ++hops) {
    struct stat st;
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno == ENOENT) return at;
      return std::unexpected(io::os_error_text(errno));
    }
    if (!S_ISLNK(st.st_mode)) return at;
    std::string target(PATH_MAX, '\0');
    ssize_t n = ::readlink(at.c_str(), target.data(), target.size());
    if (n < 0) return std::unexpected(io::os_error_text(errno));
    if (static_cast<size_t>(n) >= target.size()) return std::unexpected(io::os_error_text(ENAMETOOLONG));
    target.resize(static_cast<size_t>(n));
    size_t slash = at.rfind('/');
    at = target.starts_with('/') || slash == std::string::npos ? target : at.substr(0, slash + 1) + target;
  }
  return std::unexpected(io::os_error_text(ELOOP));
}

std::string directory_of(const std::string& file) {
  size_t slash = file.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : file.substr(0, slash);
}

// Writes through an open handle: the whole image, then a close, whose
// failure can mean the bytes never reached the file.
std::expected<void, std::string> write_and_close(io::File& file, std::span<const uint8_t> image, bool flush) {
  VK_TRY_VOID(io::write_all(file, image));
  if (flush) {
    VK_TRY_VOID(io::sync(file));
  }
  return file.close();
}

// The image goes to a new file beside the destination, which is flushed and
// then renamed over it: the destination holds either its old bytes or all of
// the new ones, never a part. A file that is not a regular one (a device, a
// FIFO) is written in place instead, as renaming would replace it.
std::expected<void, std::string> replace_file(std::span<const uint8_t> image, const std::string& path) {
  VK_TRY(std::string dest, save_destination(path));
  struct stat old;
  const bool exists = ::stat(dest.c_str(), &old) == 0;
  if (exists && !S_ISREG(old.st_mode)) {
    VK_TRY(io::File file, io::create_truncate(dest));
    return write_and_close(file, image, false);
  }
  const std::string dir = directory_of(dest);
  std::string tmp;
  io::File file;
  for (uint64_t n = clock_nanos(), attempt = 0;; ++n, ++attempt) {
    tmp = dir + "/.veskkit-save-" + std::to_string(n) + ".tmp";
    int err = 0;
    auto created = io::create_exclusive_for_write(tmp, &err);
    if (created) {
      file = std::move(*created);
      break;
    }
    if (err != EEXIST || attempt + 1 >= kTempNameAttempts) return std::unexpected(std::move(created).error());
  }
  auto written = [&]() -> std::expected<void, std::string> {
    // The old file's permission bits, set before any byte is written.
    if (exists && ::fchmod(file.fd(), old.st_mode & 07777) != 0) return std::unexpected(io::os_error_text(errno));
    VK_TRY_VOID(write_and_close(file, image, true));
    if (::rename(tmp.c_str(), dest.c_str()) != 0) return std::unexpected(io::os_error_text(errno));
    return {};
  }();
  if (!written) {
    (void)file.close();
    (void)::unlink(tmp.c_str());
    return written;
  }
  // The rename itself is made durable with the directory; a directory that
  // cannot be flushed leaves the file saved all the same.
  if (int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace

std::expected<void, std::string> write_archive_file(std::span<const uint8_t> image, const std::string& path) {
  auto r = replace_file(image, path);
  if (!r) return std::unexpected(write_failure(path, r.error()));
  return {};
}

namespace {

// The file is created only once the image is complete.
std::expected<void, Error> save_image(const std::expected<std::vector<uint8_t>, std::string>& image,
                                      const std::string& out_path) {
  if (!image) return std::unexpected(to_error(image.error()));
  return to_error_result(write_archive_file(*image, out_path));
}

}  // namespace

std::expected<void, Error> save_archive(const std::array<uint8_t, kHeaderSize>& header,
                                        std::span<const VeskEntrySource> entries, const std::string& out_path) {
  return save_image(build_archive_image(header, entries), out_path);
}

std::expected<void, Error> save_archive(const VeskWriteRequest& request, const std::string& out_path) {
  return save_image(build_archive_image(request), out_path);
}

std::string temp_dir() {
  const char* env = std::getenv("TMPDIR");
  std::string dir = env && *env ? env : "/tmp";
  return dir;
}

std::string temp_archive_path(uint64_t n) {
  std::string dir = temp_dir();
  if (dir.back() != '/') dir += '/';
  return dir + "veskkit-build-" + std::to_string(n) + ".tmp";
}

std::expected<TempArchiveFile, Error> create_temp_archive_file(uint64_t first_number) {
  // Never reuse a name: a file (or link) that already has it belongs to
  // someone else, so the next number is tried instead.
  uint64_t n = first_number;
  for (unsigned attempt = 0;; ++attempt, ++n) {
    std::string path = temp_archive_path(n);
    int err = 0;
    auto created = io::create_exclusive(path, &err);
    if (created) return TempArchiveFile{std::move(*created), std::move(path)};
    if (err != EEXIST || attempt + 1 >= kTempNameAttempts) {
      return std::unexpected(generic_failure(write_failure(path, created.error())));
    }
  }
}

std::expected<ArchiveBytes, Error> archive_bytes_via_temp_file_to(const std::array<uint8_t, kHeaderSize>& header,
                                                                  std::span<const VeskEntrySource> entries,
                                                                  uint64_t max_bytes, const EntrySink& sink) {
  VK_TRY(std::vector<uint8_t> image, to_error_result(build_archive_image(header, entries, max_bytes)));

  VK_TRY(TempArchiveFile tmp, create_temp_archive_file(clock_nanos()));
  const std::string& path = tmp.path;
  io::File& file = tmp.file;

  if (auto r = io::write_all(file, image); !r) return std::unexpected(generic_failure(write_failure(path, r.error())));
  // The read-back is the result; the image can go before it is made.
  std::vector<uint8_t>().swap(image);
  // Read through the handle that wrote it, so the bytes are this file's
  // even if the name were swapped meanwhile. Where the file's length is
  // known, the bytes go straight into the sink's memory; a file that turns
  // out shorter or longer than that is read to its end instead.
  ArchiveBytes out;
  if (std::optional<uint64_t> size = io::regular_size(file); size && *size != 0 && *size <= max_bytes) {
    std::span<uint8_t> dst = sink(static_cast<size_t>(*size));
    uint8_t past_end = 0;
    auto ends_there = [&] {
      auto r = io::read_exact_at(file, *size, std::span<uint8_t>(&past_end, 1));
      return !r && r.error() == io::kShortRead;
    };
    if (!dst.empty() && io::read_exact_at(file, 0, dst) && ends_there()) out.in_sink = true;
  }
  if (!out.in_sink) {
    auto bytes = io::read_to_end(file);
    if (!bytes) return std::unexpected(generic_failure("read tmp: " + bytes.error()));
    out.bytes = std::move(*bytes);
  }
  (void)::unlink(path.c_str());
  (void)file.close();
  return out;
}

std::expected<std::vector<uint8_t>, Error> archive_bytes_via_temp_file(
    const std::array<uint8_t, kHeaderSize>& header, std::span<const VeskEntrySource> entries, uint64_t max_bytes) {
  VK_TRY(ArchiveBytes got, archive_bytes_via_temp_file_to(header, entries, max_bytes,
                                                          [](size_t) { return std::span<uint8_t>(); }));
  return std::move(got.bytes);
}

}  // namespace vk::archive

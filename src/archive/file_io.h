// Thin POSIX file helpers for the archive reader and writer. Every failure is
// the I/O error's text alone: the system's message and " (os error {code})",
// or "failed to fill whole buffer" / "failed to write whole buffer".
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vk::archive::io {

inline constexpr const char* kShortRead = "failed to fill whole buffer";
inline constexpr const char* kShortWrite = "failed to write whole buffer";
// A path with a NUL byte inside is refused before the system sees it.
inline constexpr const char* kNulInPath = "file name contained an unexpected NUL byte";

// "No such file or directory (os error 2)".
std::string os_error_text(int err);

// Owns a descriptor; closes it on every path out.
class File {
 public:
  File() = default;
  explicit File(int fd) : fd_(fd) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  File(File&& o) noexcept : fd_(o.fd_) { o.fd_ = -1; }
  File& operator=(File&& o) noexcept;
  ~File();

  int fd() const { return fd_; }
  // Closes now; a failing close is reported.
  std::expected<void, std::string> close();

 private:
  int fd_ = -1;
};

// Opening never waits: a FIFO without a writer opens at once (and then reads
// as empty), where a blocking open would wait for a writer forever.
std::expected<File, std::string> open_read(const std::string& path);
// Creates or empties the file for writing (mode 0666 before the umask),
// without waiting: a FIFO that no one reads fails at once (ENXIO).
std::expected<File, std::string> create_truncate(const std::string& path);
// Creates a new file for reading and writing, mode 0600; fails with EEXIST
// when anything (a link included) already has the name.
std::expected<File, std::string> create_exclusive(const std::string& path, int* err_out);
// The same for writing, mode 0666 before the umask (the mode a new file of
// create_truncate would get).
std::expected<File, std::string> create_exclusive_for_write(const std::string& path, int* err_out);

// Flushes the file's data to the device.
std::expected<void, std::string> sync(const File& f);

// The file's length when it is a regular file, else nothing (pipes,
// devices): then reads cannot be checked against a length up front.
std::optional<uint64_t> regular_size(const File& f);

// Exactly dst.size() bytes at `offset`; interrupted reads are retried and a
// read that yields nothing first is the short read.
std::expected<void, std::string> read_exact_at(const File& f, uint64_t offset, std::span<uint8_t> dst);

// Exactly n bytes at `offset` into a new buffer. Memory is reserved only for
// bytes the file is known to hold: a regular file's length is checked first,
// other files are read in growing steps as the bytes arrive. So a huge n from
// a damaged file ends in the short read, never in an allocation failure.
std::expected<std::vector<uint8_t>, std::string> read_vector_at(const File& f, uint64_t offset, uint64_t n,
                                                                std::optional<uint64_t> known_size);

// Everything from offset 0 to the end of the file.
std::expected<std::vector<uint8_t>, std::string> read_to_end(const File& f);

// The whole image; interrupted writes are retried, a write that accepts
// nothing is the short write.
std::expected<void, std::string> write_all(const File& f, std::span<const uint8_t> bytes);

}  // namespace vk::archive::io

#include "archive/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <new>

namespace vk::archive::io {

namespace {

// strerror_r comes in two flavours (GNU returns the text, XSI fills the
// buffer); these overloads accept either, and both are thread-safe, which
// matters because the writer also runs on worker threads.
[[maybe_unused]] const char* pick_message(const char* gnu_result, const char*) { return gnu_result; }
[[maybe_unused]] const char* pick_message(int xsi_result, const char* buf) {
  return xsi_result == 0 ? buf : "Unknown error";
}

// One system call moves at most this much on Linux anyway; asking for more
// only makes the count harder to reason about.
constexpr size_t kMaxIo = 0x7ffff000;

// Growth step for reads whose length cannot be checked up front.
constexpr size_t kFirstStep = 64 * 1024;
constexpr size_t kMaxStep = 64 * 1024 * 1024;

}  // namespace

std::string os_error_text(int err) {
  char buf[256];
  buf[0] = '\0';
  const char* msg = pick_message(strerror_r(err, buf, sizeof buf), buf);
  std::string out(msg);
  out += " (os error ";
  out += std::to_string(err);
  out += ')';
  return out;
}

File& File::operator=(File&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    o.fd_ = -1;
  }
  return *this;
}

File::~File() {
  if (fd_ >= 0) ::close(fd_);
}

std::expected<void, std::string> File::close() {
  int fd = fd_;
  fd_ = -1;
  // The descriptor is gone after close even when it reports EINTR, so it is
  // never retried.
  if (fd >= 0 && ::close(fd) != 0 && errno != EINTR) return std::unexpected(os_error_text(errno));
  return {};
}

static std::expected<File, std::string> open_with(const std::string& path, int flags, mode_t mode,
                                                  int* err_out) {
  // The system takes the path up to its first NUL: "a.vesk\0/../b" would
  // open "a.vesk". Such a path names no file, so it is refused as it stands.
  if (path.find('\0') != std::string::npos) {
    if (err_out) *err_out = EINVAL;
    return std::unexpected(std::string(kNulInPath));
  }
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_CLOEXEC, mode);
    if (fd >= 0) return File(fd);
    if (errno == EINTR) continue;
    if (err_out) *err_out = errno;
    return std::unexpected(os_error_text(errno));
  }
}

// Opened with O_NONBLOCK so that a FIFO cannot stall the open; anything but
// a regular file then gets ordinary blocking I/O back, so a pipe that does
// have a peer is read or written like before.
static std::expected<File, std::string> open_without_waiting(const std::string& path, int flags, mode_t mode) {
  auto file = open_with(path, flags | O_NONBLOCK, mode, nullptr);
  if (!file) return file;
  struct stat st;
  if (::fstat(file->fd(), &st) != 0) return std::unexpected(os_error_text(errno));
  if (!S_ISREG(st.st_mode)) {
    int fl = ::fcntl(file->fd(), F_GETFL);
    if (fl < 0 || ::fcntl(file->fd(), F_SETFL, fl & ~O_NONBLOCK) != 0) return std::unexpected(os_error_text(errno));
  }
  return file;
}

std::expected<File, std::string> open_read(const std::string& path) {
  return open_without_waiting(path, O_RDONLY, 0);
}

std::expected<File, std::string> create_truncate(const std::string& path) {
  return open_without_waiting(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
}

std::expected<void, std::string> sync(const File& f) {
  while (::fsync(f.fd()) != 0) {
    if (errno != EINTR) return std::unexpected(os_error_text(errno));
  }
  return {};
}

std::expected<File, std::string> create_exclusive(const std::string& path, int* err_out) {
  // O_EXCL also refuses a dangling symbolic link of that name, so the file
  // is always one this call made.
  return open_with(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW, 0600, err_out);
}

std::expected<File, std::string> create_exclusive_for_write(const std::string& path, int* err_out) {
  return open_with(path, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0666, err_out);
}

std::optional<uint64_t> regular_size(const File& f) {
  struct stat st;
  if (::fstat(f.fd(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0) return std::nullopt;
  return static_cast<uint64_t>(st.st_size);
}

std::expected<void, std::string> read_exact_at(const File& f, uint64_t offset, std::span<uint8_t> dst) {
  size_t done = 0;
  while (done < dst.size()) {
    uint64_t pos = offset + done;
    if (pos > static_cast<uint64_t>(std::numeric_limits<off_t>::max())) return std::unexpected(kShortRead);
    size_t want = std::min(dst.size() - done, kMaxIo);
    ssize_t got = ::pread(f.fd(), dst.data() + done, want, static_cast<off_t>(pos));
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (got == 0) return std::unexpected(kShortRead);
    done += static_cast<size_t>(got);
  }
  return {};
}

std::expected<std::vector<uint8_t>, std::string> read_vector_at(const File& f, uint64_t offset, uint64_t n,
                                                                std::optional<uint64_t> known_size) {
  std::vector<uint8_t> out;
  // Reading nothing succeeds wherever it starts, past the end included.
  if (n == 0) return out;
  if (n > std::numeric_limits<size_t>::max()) return std::unexpected(kShortRead);
  if (known_size) {
    // A regular file either holds these bytes (one buffer, one read) or
    // ends before them: then the read would come up short anyway.
    if (offset > *known_size || n > *known_size - offset) return std::unexpected(kShortRead);
    out.resize(static_cast<size_t>(n));
    auto r = read_exact_at(f, offset, out);
    if (!r) return std::unexpected(std::move(r).error());
    return out;
  }
  // Nothing vouches for n (a device, say): grow only as bytes really arrive.
  size_t step = kFirstStep;
  size_t done = 0;
  while (done < n) {
    size_t want = static_cast<size_t>(std::min<uint64_t>(n - done, step));
    out.resize(done + want);
    auto r = read_exact_at(f, offset + done, std::span<uint8_t>(out.data() + done, want));
    if (!r) return std::unexpected(std::move(r).error());
    done += want;
    step = std::min(step * 2, kMaxStep);
  }
  return out;
}

std::expected<std::vector<uint8_t>, std::string> read_to_end(const File& f) {
  std::vector<uint8_t> out;
  try {
    std::optional<uint64_t> size = regular_size(f);
    // The length is a hint only: one more byte of room tells the end of the
    // file from a file that grew since it was measured.
    size_t room = size ? static_cast<size_t>(*size) + 1 : kFirstStep;
    size_t done = 0;
    for (;;) {
      if (done == out.size()) out.resize(done + std::max(room, kFirstStep));
      size_t want = std::min(out.size() - done, kMaxIo);
      ssize_t got = ::pread(f.fd(), out.data() + done, want, static_cast<off_t>(done));
      if (got < 0) {
        if (errno == EINTR) continue;
        return std::unexpected(os_error_text(errno));
      }
      if (got == 0) break;
      done += static_cast<size_t>(got);
      room = std::min(out.size(), kMaxStep);
    }
    out.resize(done);
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
  return out;
}

std::expected<void, std::string> write_all(const File& f, std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    size_t want = std::min(bytes.size() - done, kMaxIo);
    ssize_t put = ::write(f.fd(), bytes.data() + done, want);
    if (put < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(os_error_text(errno));
    }
    if (put == 0) return std::unexpected(kShortWrite);
    done += static_cast<size_t>(put);
  }
  return {};
}

}  // namespace vk::archive::io

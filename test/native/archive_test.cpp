/*
 * These tests check the archive code from header text through compression and image layout to
 * saving, opening and reading entries back. Small helpers make reproducible bytes, temporary
 * directories and hand-built archive files, and zlib called directly serves as the reference for
 * compressed streams. Writer tests compare images with bytes worked out by hand or with that
 * reference; reader tests feed files the writer would not produce, such as short tables,
 * overlapping headers and corrupt streams. Failures are compared by message, so the wording of
 * errors is part of what is pinned here. Several tests set the process-wide TMPDIR variable, which
 * TempDir also reads, so a TempDir has to be made before TMPDIR is changed.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archive/archive.h"
#include "core/digest.h"
#include "core/le.h"

#include "byte_builder.h"

namespace fs = std::filesystem;
using namespace vk::archive;
using Bytes = std::vector<uint8_t>;

namespace {

// The sixteen bytes all differ, so a header that is shifted, reversed or cut shows up in a
// comparison.
constexpr std::array<uint8_t, 16> kHeader = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};

// The C++ standard fixes the output of mt19937 for a given seed, so the same n and seed give the
// same bytes on each run and platform. One draw is spent per byte and only its low 8 bits are
// kept.
Bytes random_bytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  Bytes out(n);
  for (auto& b : out) b = static_cast<uint8_t>(rng());
  return out;
}

// Text-like records that compress well, as game tables do.
Bytes record_bytes(size_t n, uint32_t seed) {
  // Whole lines are appended until at least n bytes are there, then the last line is cut to fit.
  // With n = 0 the loop does not run and the result is empty.
  Bytes out;
  std::string line = "item=" + std::to_string(seed) + ";hp=100;name=sword of the north;";
  while (out.size() < n) out.insert(out.end(), line.begin(), line.end());
  out.resize(n);
  return out;
}

// The one-shot level 6 stream that the archive's own compressor has to match byte for byte.
// compressBound gives the worst case, so the buffer is large enough even for random data; len goes
// in as the capacity and comes back as the real length, hence the resize.
Bytes zlib_reference(std::span<const uint8_t> data) {
  uLongf len = compressBound(data.size());
  Bytes out(len);
  EXPECT_EQ(compress2(out.data(), &len, data.data(), data.size(), 6), Z_OK);
  out.resize(len);
  return out;
}

// A fresh directory per test, removed afterwards.
class TempDir {
 public:
  // mkdtemp replaces the X's inside tmpl itself, so the string holds the real directory name only
  // after the call. The parent directory comes from the environment at this moment, so a later
  // change of TMPDIR does not move it.
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "vk-archive-test-XXXXXX").string();
    char* made = mkdtemp(tmpl.data());
    EXPECT_NE(made, nullptr);
    path_ = tmpl;
  }
  // The overload with an error code is used so that a directory that cannot be removed does not
  // make the destructor throw.
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  fs::path operator/(const std::string& name) const { return path_ / name; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// The stream is closed when the function returns, so the bytes are flushed before a test opens the
// file again. An existing file is emptied first, which lets a loop reuse one name for cases of
// different lengths.
void write_file(const fs::path& p, std::span<const uint8_t> bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// The stream-buffer iterator takes raw bytes without skipping whitespace. A file that cannot be
// opened gives an empty result, the same as an empty file.
Bytes read_file(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(f), {});
}

// Hand-made archive files for the reader: a table of (id, offset) records
// and whatever bytes follow it.
struct RawArchive {
  // Kept apart from the table's real length so that a case can claim more records than the file
  // holds.
  uint32_t count;
  std::vector<std::pair<uint32_t, uint32_t>> table;
  Bytes tail;

  // The fixed part is 16 header bytes, 4 of count and 1 reserved, 21 in all, and each record adds
  // 8. With one record the tail therefore starts at 21 + 8 = 29, the offset used by the
  // single-entry cases below.
  Bytes bytes() const {
    vk::test::ByteBuilder out;
    out.raw(kHeader).u32(count).u8(0);
    for (auto [id, off] : table) out.u32(id).u32(off);
    return out.raw(tail).b;
  }
};

// The 13 bytes in front of an entry's stored data: three 32-bit numbers and the flag. Nothing ties
// the sizes to the data, so cases can make them disagree with what follows.
Bytes entry_header(uint32_t date, uint32_t usize, uint32_t stored, uint8_t flag) {
  return vk::test::ByteBuilder().u32(date).u32(usize).u32(stored).u8(flag).b;
}

using vk::test::cat;

// Success gives a marker text instead of an empty string, so a call that should have failed shows
// up clearly in a comparison. It fits results whose error is itself text, not those with a
// separate reason field.
std::string error_of(const auto& result) { return result ? std::string("<ok>") : std::string(result.error()); }

// 4 GiB of address space that is never touched: a size beyond the format's
// limits must be refused before anything reads the bytes.
class UntouchedFourGiB {
 public:
  // 2^32 is one more than the largest value of a 32-bit size field, 4294967295, so it is the
  // smallest size that cannot be recorded.
  static constexpr size_t kSize = size_t{1} << 32;
  // The mapping only reserves addresses: pages get memory when they are touched, and MAP_NORESERVE
  // asks the kernel not to set swap aside for them. That keeps a 4 GiB input cheap as long as the
  // code under test refuses it by size alone.
  UntouchedFourGiB() : p_(mmap(nullptr, kSize, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)) {}
  ~UntouchedFourGiB() {
    // A failed mmap returns MAP_FAILED, not null, so that is the value to compare with before
    // unmapping.
    if (p_ != MAP_FAILED) munmap(p_, kSize);
  }
  bool ok() const { return p_ != MAP_FAILED; }
  std::span<const uint8_t> bytes() const { return {static_cast<const uint8_t*>(p_), kSize}; }

 private:
  void* p_;
};

}  // namespace

// ---------------------------------------------------------------------------
// Header text

TEST(DecodeHeaderHex, AcceptsSixteenBytesInAnyLetterCase) {
  for (const char* text : {"000102030405060708090a0b0c0d0e0f", "000102030405060708090A0B0C0D0E0F",
                           "000102030405060708090a0B0c0D0e0F"}) {
    auto h = decode_header_hex(text);
    ASSERT_TRUE(h) << text;
    EXPECT_EQ(*h, kHeader) << text;
  }
  // Here the case also changes within a single byte: digits 28 and 29 are 'a' and 'B' and have to
  // give byte 14 = 0xab.
  auto ff = decode_header_hex("ffFFfFFf00000000000000000000aB9c");
  ASSERT_TRUE(ff);
  EXPECT_EQ((*ff)[0], 0xff);
  EXPECT_EQ((*ff)[3], 0xff);
  EXPECT_EQ((*ff)[14], 0xab);
  EXPECT_EQ((*ff)[15], 0x9c);
}

TEST(DecodeHeaderHex, RejectsBadTextWithItsMessage) {
  // Two more one-byte characters bring this to the required 32, so the length is right and only
  // the character itself can be refused, at position 30 or 31.
  const std::string digits30(30, '0');
  struct Case {
    std::string text;
    std::string message;
  };
  // Together the cases fix the order of the checks: odd length first, then the digits, then the
  // total length. Bytes from 0x80 up are reported as the code point of the same number, so 0xac
  // appears in UTF-8 as c2 ac. Literals such as "\x01" "0" are split because a hex escape would
  // otherwise swallow the digit after it, and the NUL case passes its length because a plain
  // literal would end there.
  const std::vector<Case> cases = {
      {std::string(31, '0'), "header_hex decode: Odd number of digits"},
      {std::string(34, '0'), "header_hex must be 32 hex chars (16 bytes), got 17 bytes"},
      {"", "header_hex must be 32 hex chars (16 bytes), got 0 bytes"},
      {"0x" + digits30, "header_hex decode: Invalid character 'x' at position 1"},
      // A two-byte character among 31 digits makes the byte length odd.
      {std::string(31, '0') + "\xc3\xa9", "header_hex decode: Odd number of digits"},
      // With 30 digits the length is even: the character's first byte, taken
      // as a character of its own (U+00C3), is the bad one.
      {digits30 + "\xc3\xa9", "header_hex decode: Invalid character '\xc3\x83' at position 30"},
      // A bad digit is reported even when the length is also wrong.
      {"zz", "header_hex decode: Invalid character 'z' at position 0"},
      {"0g", "header_hex decode: Invalid character 'g' at position 1"},
      {digits30 + "a ", "header_hex decode: Invalid character ' ' at position 31"},
      {digits30 + "\"0", "header_hex decode: Invalid character '\"' at position 30"},
      {digits30 + "'0", "header_hex decode: Invalid character '\\'' at position 30"},
      {digits30 + "\\0", "header_hex decode: Invalid character '\\\\' at position 30"},
      {digits30 + "\t0", "header_hex decode: Invalid character '\\t' at position 30"},
      {digits30 + "\r0", "header_hex decode: Invalid character '\\r' at position 30"},
      {digits30 + "\n0", "header_hex decode: Invalid character '\\n' at position 30"},
      {digits30 + std::string("\0" "0", 2), "header_hex decode: Invalid character '\\0' at position 30"},
      {digits30 + "\x01" "0", "header_hex decode: Invalid character '\\u{1}' at position 30"},
      {digits30 + "\x1b" "0", "header_hex decode: Invalid character '\\u{1b}' at position 30"},
      {digits30 + "\x1f" "0", "header_hex decode: Invalid character '\\u{1f}' at position 30"},
      {digits30 + "~0", "header_hex decode: Invalid character '~' at position 30"},
      {digits30 + "\x7f" "0", "header_hex decode: Invalid character '\\u{7f}' at position 30"},
      {digits30 + "\x85" "0", "header_hex decode: Invalid character '\\u{85}' at position 30"},
      {digits30 + "\xa0" "0", "header_hex decode: Invalid character '\\u{a0}' at position 30"},
      {digits30 + "\xac" "0", "header_hex decode: Invalid character '\xc2\xac' at position 30"},
      {digits30 + "\xad" "0", "header_hex decode: Invalid character '\\u{ad}' at position 30"},
      {digits30 + "\xae" "0", "header_hex decode: Invalid character '\xc2\xae' at position 30"},
      {digits30 + "\xa1" "0", "header_hex decode: Invalid character '\xc2\xa1' at position 30"},
      {digits30 + "\xff" "0", "header_hex decode: Invalid character '\xc3\xbf' at position 30"},
  };
  for (const auto& c : cases) {
    auto h = decode_header_hex(c.text);
    ASSERT_FALSE(h) << c.message;
    EXPECT_EQ(h.error().status, vk::Status::GenericFailure);
    EXPECT_EQ(h.error().reason, c.message);
  }
}

// ---------------------------------------------------------------------------
// Compression choice

TEST(CompressIfSmaller, StoresRawUnlessTheStreamIsStrictlyShorter) {
  struct Case {
    const char* name;
    Bytes data;
    bool compressed;
  };
  // A zlib stream spends 6 bytes on its header and checksum before any data, so empty and tiny
  // inputs cannot shrink, not even eight equal bytes. Random bytes offer nothing to match and grow
  // a little instead.
  const std::vector<Case> cases = {
      {"empty", {}, false},
      {"one byte", {0x41}, false},
      {"eight zero bytes", Bytes(8, 0), false},
      {"random", random_bytes(4096, 1), false},
      {"thousand zeros", Bytes(1000, 0), true},
      {"records", record_bytes(5000, 7), true},
  };
  for (const auto& c : cases) {
    auto s = compress_if_smaller(c.data);
    ASSERT_TRUE(s) << c.name;
    EXPECT_EQ(s->compressed, c.compressed) << c.name;
    if (c.compressed) {
      EXPECT_LT(s->bytes.size(), c.data.size()) << c.name;
      // Inflating correctly is not enough: the stream must equal zlib's own level 6 output, so
      // another compressor or level that yields different bytes fails here.
      EXPECT_EQ(s->bytes, zlib_reference(c.data)) << c.name;
      auto back = vk::inflate_bytes(s->bytes);
      ASSERT_TRUE(back) << c.name;
      EXPECT_EQ(*back, c.data) << c.name;
    } else {
      EXPECT_EQ(s->bytes, c.data) << c.name;
    }
  }
  // A real lower bound on the gain: the loop above would also accept a stream of 999 bytes for
  // 1000 zeros.
  auto zeros = compress_if_smaller(Bytes(1000, 0));
  ASSERT_TRUE(zeros);
  EXPECT_LT(zeros->bytes.size(), 100u);
}

TEST(CompressIfSmaller, RefusesDataThatNoEntryCanHold) {
  // zlib takes at most 4 GiB - 1 bytes a call: more must fail, not be cut.
  UntouchedFourGiB big;
  ASSERT_TRUE(big.ok());
  auto s = compress_if_smaller(big.bytes());
  ASSERT_FALSE(s);
  // rfind with start position 0 can only match at the front, so this tests for a prefix. The
  // second check wants the full size, 2^32, in the text; a size cut to 32 bits would print as 0.
  EXPECT_EQ(s.error().rfind("zlib write: ", 0), 0u) << s.error();
  EXPECT_NE(s.error().find("4294967296"), std::string::npos) << s.error();
}

TEST(CompressIfSmaller, ChoosesExactlyAtTheBoundary) {
  // Random bytes followed by zeros: as zeros are added the stream grows more
  // slowly than the data, so some lengths give a stream exactly as long as
  // the data and others one byte shorter.
  bool saw_equal = false;
  // Both flags must be set by the end. Without the two final checks the test would pass without
  // having compared anything if no tried length hit the boundary.
  bool saw_one_shorter = false;
  for (uint32_t seed = 0; seed < 40 && !(saw_equal && saw_one_shorter); ++seed) {
    Bytes data = random_bytes(200, seed);
    for (int zeros = 0; zeros < 80; ++zeros) {
      // The sizes are unsigned, so both are converted before subtracting; otherwise a stream one
      // byte shorter would give a huge positive number rather than -1.
      long diff = static_cast<long>(zlib_reference(data).size()) - static_cast<long>(data.size());
      if (diff == 0 || diff == -1) {
        auto s = compress_if_smaller(data);
        ASSERT_TRUE(s);
        // A tie stays raw: a 230-byte input with a 230-byte stream is stored as it is, while a
        // 229-byte stream is used.
        EXPECT_EQ(s->compressed, diff == -1) << "seed " << seed << " zeros " << zeros;
        (diff == 0 ? saw_equal : saw_one_shorter) = true;
      }
      // The zero is added after the check, so the lengths tried for one seed run from 200 to 279.
      data.push_back(0);
    }
  }
  EXPECT_TRUE(saw_equal);
  EXPECT_TRUE(saw_one_shorter);
}

// ---------------------------------------------------------------------------
// Image layout

TEST(BuildArchiveImage, EmptyArchiveIsTwentyOneBytes) {
  auto image = build_archive_image(kHeader, {});
  ASSERT_TRUE(image);
  Bytes expected(kHeader.begin(), kHeader.end());
  // 16 header bytes are followed by a count of 0 in 4 bytes and the reserved byte, which makes 21.
  expected.insert(expected.end(), {0, 0, 0, 0, 0});
  EXPECT_EQ(*image, expected);
}

TEST(BuildArchiveImage, WorkedExampleByteForByte) {
  VeskWriteRequest req{kHeader, {{{'a', 'b', 'c'}, 7, 1}}};
  auto image = build_archive_image(req);
  ASSERT_TRUE(image);
  Bytes expected(kHeader.begin(), kHeader.end());
  // After the header come count 1, the reserved byte, and the record with id 7 and offset 0x1d =
  // 29, which is 21 + 8. The entry header there holds date 1, size 3, stored size 3 and flag 0,
  // then the three letters. The total is 29 + 13 + 3 = 45.
  expected.insert(expected.end(), {1, 0, 0, 0, 0, 7, 0, 0, 0, 0x1d, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0, 0, 3, 0, 0, 0, 0,
                                   0x61, 0x62, 0x63});
  EXPECT_EQ(image->size(), 45u);
  EXPECT_EQ(*image, expected);
}

TEST(BuildArchiveImage, LaysEntriesOutBackToBackInCallerOrder) {
  // The ids are out of order and 30 occurs twice, so a writer that sorted the table or merged
  // equal ids would fail. The data covers a compressible, an empty, an incompressible and a
  // one-byte entry.
  std::vector<VeskWriteEntry> entries = {
      {Bytes(1000, 0), 30, 0xdeadbeef}, {{}, 10, 2}, {random_bytes(300, 3), 30, 3}, {{'x'}, 0xffffffff, 4}};
  VeskWriteRequest req{kHeader, entries};
  auto image = build_archive_image(req);
  ASSERT_TRUE(image);
  const Bytes& im = *image;
  ASSERT_EQ(vk::load_u32le(&im[16]), entries.size());
  EXPECT_EQ(im[20], 0);
  // With four records the table ends at 21 + 32 = 53, where the first entry has to start. From
  // there each offset must be the end of the entry before it, so gaps and overlaps both fail.
  uint64_t expect_offset = 21 + 8 * entries.size();
  for (size_t i = 0; i < entries.size(); ++i) {
    uint32_t id = vk::load_u32le(&im[21 + 8 * i]);
    uint32_t off = vk::load_u32le(&im[21 + 8 * i + 4]);
    EXPECT_EQ(id, entries[i].entry_id);
    ASSERT_EQ(off, expect_offset) << i;
    uint32_t date = vk::load_u32le(&im[off]);
    uint32_t usize = vk::load_u32le(&im[off + 4]);
    uint32_t stored = vk::load_u32le(&im[off + 8]);
    uint8_t flag = im[off + 12];
    EXPECT_EQ(date, entries[i].creation_date);
    EXPECT_EQ(usize, entries[i].data.size());
    if (flag == 1) {
      EXPECT_LT(stored, usize);
    } else {
      EXPECT_EQ(flag, 0);
      EXPECT_EQ(stored, usize);
      EXPECT_TRUE(std::equal(entries[i].data.begin(), entries[i].data.end(), im.begin() + off + 13));
    }
    // The ull suffix makes the sum 64 bits wide, so the expected offset itself cannot wrap at 32
    // bits.
    expect_offset = off + 13ull + stored;
  }
  EXPECT_EQ(im.size(), expect_offset);
  // The loop accepts either flag, so these two lines pin the choice. Bytes 25 and 33 are the
  // offset fields of records 0 and 1 (21 + 4, then 8 further), and the flag lies 12 bytes into an
  // entry header.
  EXPECT_EQ(im[vk::load_u32le(&im[25]) + 12], 1);            // 1000 zeros compress
  EXPECT_EQ(im[vk::load_u32le(&im[33]) + 12], 0);            // empty data is raw
}

TEST(BuildArchiveImage, EachEntryIsCompressedAsIfAlone) {
  // No state may pass from one entry's compression to the next: every
  // stored stream is what a fresh level-6 compressor makes of that entry.
  // The trap: data ending in a string S that occurs twice before it, once
  // followed by C1 (the nearer) and once by C2. Alone, the nearer match
  // wins; a compressor reused after an entry that continued the same data
  // with C2 still holds C2 behind the end and picks the farther match.
  std::mt19937 rng(7);
  // Only four letters occur, so the filler shrinks through short codes but holds few long repeats
  // that could compete with the planted strings.
  auto filler = [&](size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<uint8_t>("acgt"[rng() % 4]);
    return b;
  };
  Bytes s = random_bytes(30, 1), c1 = random_bytes(30, 2), c2 = random_bytes(30, 3);
  // Items in braces are evaluated left to right, so the three fillers draw from rng in a fixed
  // order and the data is the same on each run.
  Bytes d = cat({filler(1000), s, c2, filler(1000), s, c1, filler(1000), s});
  // The order matters: the entry that goes on with c2 has to come directly before d alone, so that
  // a reused compressor would still have c2 in its window just past the end of d.
  std::vector<VeskWriteEntry> entries = {{cat({d, c2, filler(100)}), 1, 0}, {d, 2, 0}};
  std::mt19937 sizes(12345);
  // The exponent runs from 0 to 1, so the lengths spread over a logarithmic scale from 64 to 65536
  // bytes. A long entry is thus often followed by a short one, where leftovers of the longer would
  // show.
  for (uint32_t i = 0; i < 100; ++i) {
    // And the everyday mix: random and record entries of very different sizes.
    size_t len = static_cast<size_t>(64 * std::pow(1024.0, (sizes() % 10000) / 9999.0));
    entries.push_back({i % 2 ? random_bytes(len, i) : record_bytes(len, i), i + 3, 0});
  }
  auto image = build_archive_image(VeskWriteRequest{kHeader, entries});
  ASSERT_TRUE(image);
  for (size_t i = 0; i < entries.size(); ++i) {
    uint32_t off = vk::load_u32le(&(*image)[25 + 8 * i]);
    uint32_t stored = vk::load_u32le(&(*image)[off + 8]);
    Bytes ref = zlib_reference(entries[i].data);
    // The reference alone decides what is expected, with the same strict comparison as the writer:
    // equal lengths mean raw.
    bool compressed = ref.size() < entries[i].data.size();
    ASSERT_EQ((*image)[off + 12], compressed ? 1 : 0) << i;
    const Bytes& want = compressed ? ref : entries[i].data;
    ASSERT_EQ(stored, want.size()) << i;
    ASSERT_TRUE(std::equal(want.begin(), want.end(), image->begin() + off + 13)) << i;
  }
}

TEST(BuildArchiveImage, RefusesDataBeyondTheFormatsLimit) {
  UntouchedFourGiB big;
  ASSERT_TRUE(big.ok());
  // The oversized data is second in the list with id 2, and the message is expected to say "entry
  // 1": it counts positions from 0 and does not give the id.
  std::vector<VeskEntrySource> entries = {{1, 0, Bytes{}}, {2, 0, big.bytes()}};
  TempDir dir;
  std::string out = (dir / "big.vesk").string();
  auto saved = save_archive(kHeader, entries, out);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().status, vk::Status::GenericFailure);
  EXPECT_NE(saved.error().reason.find("entry 1"), std::string::npos) << saved.error().reason;
  EXPECT_NE(saved.error().reason.find("4294967296"), std::string::npos) << saved.error().reason;
  // The refusal must not leave a file behind, although the first entry on its own could have been
  // written.
  EXPECT_FALSE(fs::exists(out));
}

// ---------------------------------------------------------------------------
// Writing files

TEST(SaveArchive, WritesTheImageAndReplacesAnExistingFile) {
  TempDir dir;
  std::string out = (dir / "a.vesk").string();
  write_file(out, random_bytes(5000, 9));  // longer than the new archive
  VeskWriteRequest req{kHeader, {{{'a', 'b', 'c'}, 7, 1}}};
  ASSERT_TRUE(save_archive(req, out));
  // The new image has 45 bytes and the old file 5000, so overwriting in place without truncation
  // would leave old bytes at the end and fail this comparison.
  EXPECT_EQ(read_file(out), *build_archive_image(req));
}

// Runs the save in a child process whose file size limit the new image
// exceeds (a disk that fills up midway fails the same way), and answers its
// error text.
std::string save_beyond_file_size_limit(std::span<const uint8_t> image, const std::string& path, rlim_t limit) {
  int fds[2];
  if (pipe(fds) != 0) return "pipe failed";
  // The size limit and the signal setting hold for a whole process, so they are applied in a
  // child; the test process keeps its own and can still write files.
  pid_t child = fork();
  if (child == 0) {
    close(fds[0]);
    signal(SIGXFSZ, SIG_IGN);  // the write then fails with EFBIG instead
    rlimit rl{limit, limit};
    setrlimit(RLIMIT_FSIZE, &rl);
    auto r = write_archive_file(image, path);
    std::string text = r ? "saved" : r.error();
    (void)!write(fds[1], text.data(), text.size());
    // _exit skips exit handlers and the flushing of inherited output buffers, which belong to the
    // parent, and keeps the child from running on into the remaining tests.
    _exit(0);
  }
  // The parent must drop its copy of the write end: the pipe reports end of file only when no
  // writer is left, so the read loop would otherwise wait for ever.
  close(fds[1]);
  std::string text;
  char buf[512];
  for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;) text.append(buf, static_cast<size_t>(n));
  close(fds[0]);
  int status = 0;
  // Waiting comes after reading, since a child blocked on a full pipe could not exit. The call
  // also clears the finished process from the process table.
  waitpid(child, &status, 0);
  return text;
}

TEST(SaveArchive, AFailedSaveLeavesTheOldFileAsItWas) {
  TempDir dir;
  // An empty archive of 21 bytes, so the first two limits are 20 and 21 bytes and the third is
  // 32768.
  const Bytes old_image = *build_archive_image(kHeader, {});
  struct Case {
    const char* name;
    size_t new_size;
    rlim_t limit;
  };
  // Limits below, at and above the old file's size: the write fails part way
  // in each, past bytes that a save in place would already have put there.
  const Case cases[] = {
      {"limit below the old size", 64 * 1024, old_image.size() - 1},
      {"limit at the old size", 64 * 1024, old_image.size()},
      {"limit halfway", 64 * 1024, 32 * 1024},
  };
  for (const auto& c : cases) {
    const std::string path = (dir / "a.vesk").string();
    // The temporary stream is destroyed at the end of this statement, so the old archive is
    // complete on disk before the save starts. It is written anew for each case.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(old_image.data()), old_image.size());
    // Random data stays raw, so the image has 29 + 13 + 65536 = 65578 bytes and exceeds even the
    // largest limit.
    std::vector<VeskWriteEntry> entries = {{random_bytes(c.new_size, 9), 1, 0}};
    const Bytes image = *build_archive_image(VeskWriteRequest{kHeader, entries});
    EXPECT_EQ(save_beyond_file_size_limit(image, path, c.limit),
              "save_archive: write '" + path + "' failed: File too large (os error 27)")
        << c.name;
    EXPECT_EQ(read_file(path), old_image) << c.name;
    // The archive is the only name in the directory: a failed save must also remove whatever
    // partial file it wrote beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator{}), 1) << c.name;
  }
}

TEST(SaveArchive, MissingDirectoryFailsAndCreatesNothing) {
  TempDir dir;
  std::string out = (dir / "no-such-dir" / "a.vesk").string();
  auto r = save_archive(VeskWriteRequest{kHeader, {}}, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, vk::Status::GenericFailure);
  EXPECT_EQ(r.error().reason, "save_archive: write '" + out + "' failed: No such file or directory (os error 2)");
  EXPECT_FALSE(fs::exists(dir / "no-such-dir"));
}

TEST(SaveArchive, PathWithANulByteIsRefusedAndCreatesNothing) {
  // The system would take "a.vesk\0/../b" as "a.vesk".
  TempDir dir;
  // The length 6 is passed explicitly because a string made from the bare literal would stop at
  // the NUL and be empty.
  std::string out = (dir / "a.vesk").string() + std::string("\0/../b", 6);
  auto r = save_archive(VeskWriteRequest{kHeader, {}}, out);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().status, vk::Status::GenericFailure);
  EXPECT_EQ(r.error().reason, "save_archive: write '" + out + "' failed: file name contained an unexpected NUL byte");
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(TempArchiveFile, NamesComeFromTheNumber) {
  // A trailing slash in TMPDIR must not be doubled, so both spellings give the same form of path.
  // Without the variable the name falls back to /tmp.
  setenv("TMPDIR", "/some/dir/", 1);
  EXPECT_EQ(temp_archive_path(0), "/some/dir/veskkit-build-0.tmp");
  setenv("TMPDIR", "/some/dir", 1);
  EXPECT_EQ(temp_archive_path(1700000000123456789ull), "/some/dir/veskkit-build-1700000000123456789.tmp");
  unsetenv("TMPDIR");
  EXPECT_EQ(temp_archive_path(12), "/tmp/veskkit-build-12.tmp");
}

TEST(TempArchiveFile, CreatesExclusivelyAndSkipsTakenNames) {
  TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  // Number 42 is a file of someone else's, 43 a link to a victim file.
  Bytes theirs = {1, 2, 3};
  write_file(dir / "veskkit-build-42.tmp", theirs);
  write_file(dir / "victim", theirs);
  // Creation has to treat an existing link as a taken name. Following it would open the victim
  // file, which the last check would show if its bytes changed.
  fs::create_symlink(dir / "victim", dir / "veskkit-build-43.tmp");
  auto tmp = create_temp_archive_file(42);
  // TMPDIR is cleared before the first ASSERT, which returns from the test on failure and would
  // leave the variable pointing at a directory that is then removed.
  unsetenv("TMPDIR");
  ASSERT_TRUE(tmp) << tmp.error().reason;
  // Number 42 is taken by a file and 43 by the link, so the search has to go up by one each time
  // and stop at 44.
  EXPECT_EQ(tmp->path, (dir / "veskkit-build-44.tmp").string());
  struct stat st;
  ASSERT_EQ(stat(tmp->path.c_str(), &st), 0);
  // Masking with 0777 drops the file type bits; what is left must let only the owner read and
  // write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_EQ(read_file(dir / "veskkit-build-42.tmp"), theirs);
  EXPECT_EQ(read_file(dir / "victim"), theirs);
}

TEST(TempArchiveFile, BytesComeBackAndTheFileIsRemoved) {
  TempDir dir;
  setenv("TMPDIR", dir.path().c_str(), 1);
  std::vector<VeskWriteEntry> entries = {{record_bytes(3000, 1), 5, 6}, {random_bytes(100, 2), 5, 7}};
  auto sources = sources_of(entries);
  auto bytes = archive_bytes_via_temp_file(kHeader, sources);
  unsetenv("TMPDIR");
  ASSERT_TRUE(bytes) << bytes.error().reason;
  // The way through a file must give the same bytes as building in memory, here with two entries
  // that share id 5. The directory has to be empty afterwards, so the temporary file is gone by
  // the time the bytes are returned.
  EXPECT_EQ(*bytes, *build_archive_image(kHeader, sources));
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

TEST(ByteLimit, ResultsBeyondItAreRefusedWithTheirOwnText) {
  TempDir dir;
  const Bytes text = record_bytes(5000, 3);
  const Bytes noise = random_bytes(300, 4);
  std::vector<VeskWriteEntry> entries = {{text, 1, 0}, {noise, 2, 0}};
  auto sources = sources_of(entries);
  auto image = build_archive_image(kHeader, sources);
  ASSERT_TRUE(image);
  std::string path = (dir / "a.vesk").string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(image->data()), image->size());
  auto archive = open_vesk_archive(path);
  ASSERT_TRUE(archive);
  struct Case {
    const char* name;
    std::function<std::optional<std::string>(uint64_t)> call;  // the error, if any
    uint64_t fits;  // the least limit that lets the result through
    const char* text;
  };
  // The calls return two kinds of error, plain text and a struct with a reason. The requires test
  // picks the right one at compile time, and this local helper hides the file-level one of the
  // same name.
  auto error_of = [](const auto& r) -> std::optional<std::string> {
    if (r) return std::nullopt;
    if constexpr (requires { r.error().reason; }) return r.error().reason;
    else return r.error();
  };
  const Case cases[] = {
      {"inflate", [&](uint64_t max) { return error_of(vk::inflate_bytes(zlib_reference(text), max)); }, 5000,
       "inflate: out of memory"},
      {"compressed entry", [&](uint64_t max) { return error_of(read_vesk_entry(*archive, 1, max)); }, 5000,
       "inflate: out of memory"},
      {"raw entry", [&](uint64_t max) { return error_of(read_vesk_entry(*archive, 2, max)); }, 300,
       "out of memory"},
      {"archive bytes", [&](uint64_t max) { return error_of(build_archive_image(kHeader, sources, max)); },
       image->size(), "save_archive: out of memory while building the archive"},
  };
  for (const Case& c : cases) {
    // The limit is inclusive and counts the bytes of the result, not of the compressed input. For
    // the raw entry 0, 150 and 299 are refused and 300 passes; for the compressed entry 5000 is
    // the least that passes, although its stream is shorter.
    for (uint64_t max : {uint64_t{0}, c.fits / 2, c.fits - 1}) {
      EXPECT_EQ(c.call(max), std::optional<std::string>(c.text)) << c.name << " within " << max;
    }
    EXPECT_EQ(c.call(c.fits), std::nullopt) << c.name;
  }
}

TEST(TempArchiveFile, UnusableTemporaryDirectoryNamesThePath) {
  TempDir dir;
  std::string missing = (dir / "gone").string();
  setenv("TMPDIR", missing.c_str(), 1);
  auto bytes = archive_bytes_via_temp_file(kHeader, {});
  unsetenv("TMPDIR");
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().status, vk::Status::GenericFailure);
  // The number in the file name is not known here, so the text is checked in two pieces, before
  // and after it.
  EXPECT_EQ(bytes.error().reason.rfind("save_archive: write '" + missing + "/veskkit-build-", 0), 0u)
      << bytes.error().reason;
  EXPECT_NE(bytes.error().reason.find(".tmp' failed: No such file or directory (os error 2)"), std::string::npos);
}

// ---------------------------------------------------------------------------
// Reading

TEST(ArchiveRoundTrip, EveryEntryReadsBackEqual) {
  std::vector<VeskWriteEntry> entries;
  entries.push_back({{}, 100, 1});                       // empty
  entries.push_back({{0x42}, 3, 2});                     // tiny
  entries.push_back({Bytes(1000, 0), 0, 3});             // compressible
  entries.push_back({random_bytes(70000, 4), 0xffffffff, 4});  // random
  entries.push_back({record_bytes(65536, 5), 50, 5});
  for (uint32_t i = 0; i < 200; ++i) {
    // Unsigned multiplication wraps at 32 bits, which scatters the ids: i = 0, 1, 2 give 0, 761
    // and 226. Id 0 already belongs to the third entry above, so at least one repeat is certain.
    uint32_t id = (i * 2654435761u) % 1000;  // any order
    entries.push_back({i % 2 ? random_bytes(64 + i * 7, i) : record_bytes(64 + i * 31, i), id, i});
  }
  TempDir dir;
  std::string path = (dir / "rt.vesk").string();
  ASSERT_TRUE(save_archive(VeskWriteRequest{kHeader, entries}, path));

  auto a = open_vesk_archive(path);
  ASSERT_TRUE(a) << a.error();
  ASSERT_EQ(a->entry_ids.size(), entries.size());
  // The last entry of each id wins a lookup.
  std::unordered_map<uint32_t, const Bytes*> last;
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(a->entry_ids[i], entries[i].entry_id);
    // Assigning through the index replaces an earlier pointer, which mirrors the reader's rule
    // that the later record wins. The pointers stay valid because entries no longer grows.
    last[entries[i].entry_id] = &entries[i].data;
  }
  EXPECT_LT(last.size(), entries.size());  // some ids repeat
  for (auto [id, data] : last) {
    auto got = read_vesk_entry(*a, id);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, *data) << "id " << id;
  }
}

TEST(OpenVeskArchive, ShortFilesFailAsShortReads) {
  const std::string kShort = "failed to fill whole buffer";
  Bytes base = RawArchive{0, {}, {}}.bytes();  // 21 bytes
  struct Case {
    const char* name;
    Bytes file;
  };
  // Nineteen bytes cut the count field one byte short. In the fifth case 12 bytes follow offset 29
  // where a header needs 13. The last offset plus 13 no longer fits in 32 bits, so a wrapped sum
  // would point back into the file instead of past its end.
  const std::vector<Case> cases = {
      {"19 bytes", Bytes(base.begin(), base.begin() + 19)},
      {"count 2, one table record", RawArchive{2, {{1, 21}}, {}}.bytes()},
      {"count 4294967295 in 25 bytes", cat({RawArchive{0xffffffff, {}, {}}.bytes(), {1, 2, 3, 4}})},
      {"header past the end", RawArchive{1, {{1, 5000}}, {}}.bytes()},
      {"header partly past the end", RawArchive{1, {{1, 29}}, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}}.bytes()},
      {"offset 4294967295", RawArchive{1, {{1, 0xffffffff}}, {}}.bytes()},
  };
  TempDir dir;
  for (const auto& c : cases) {
    fs::path p = dir / "short.vesk";
    write_file(p, c.file);
    auto a = open_vesk_archive(p.string());
    ASSERT_FALSE(a) << c.name;
    EXPECT_EQ(a.error(), kShort) << c.name;
  }
}

TEST(OpenVeskArchive, AcceptsWhatTheLayoutAllows) {
  TempDir dir;
  auto open = [&](const Bytes& file) {
    write_file(dir / "x.vesk", file);
    return open_vesk_archive((dir / "x.vesk").string());
  };
  // 20 bytes with count 0: the reserved byte is never read.
  Bytes twenty = RawArchive{0, {}, {}}.bytes();
  twenty.resize(20);
  auto a = open(twenty);
  ASSERT_TRUE(a) << a.error();
  EXPECT_TRUE(a->entry_ids.empty());
  auto miss = read_vesk_entry(*a, 0);
  ASSERT_FALSE(miss);
  EXPECT_EQ(miss.error(), "VESK entry 0 not found");

  // Offsets pointing into the table and at the same header, plus trailing
  // bytes nobody points to.
  Bytes file = RawArchive{3, {{9, 21}, {8, 45}, {7, 45}}, cat({entry_header(0, 2, 2, 0), {'h', 'i'}, {9, 9, 9}})}
                   .bytes();
  a = open(file);
  ASSERT_TRUE(a) << a.error();
  // The ids keep the order of the table, neither sorted nor turned round.
  EXPECT_EQ(a->entry_ids, (std::vector<uint32_t>{9, 8, 7}));
  EXPECT_EQ(*read_vesk_entry(*a, 8), (Bytes{'h', 'i'}));
  EXPECT_EQ(*read_vesk_entry(*a, 7), (Bytes{'h', 'i'}));
  // Record 0 reads its "header" from the table itself: its stored size is
  // record 1's id (8) and its flag byte the low byte of record 1's offset
  // (45), so it is taken as compressed.
  EXPECT_EQ(a->locations.at(9).data_offset, 34u);
  // The header read at 21 is 13 bytes long and ends at 34. Record 1 starts at 29, so its id fills
  // the stored size at bytes 29 to 32 and the first byte of its offset lands on the flag at 33.
  EXPECT_EQ(a->locations.at(9).stored_size, 8u);
  EXPECT_TRUE(a->locations.at(9).compressed);
}

TEST(ReadVeskEntry, EdgeCases) {
  Bytes zlib_hello = zlib_reference(Bytes{'h', 'e', 'l', 'l', 'o'});
  Bytes corrupt = zlib_hello;
  // The last byte belongs to the checksum at the end of the stream, so the data itself still
  // decodes and only a reader that verifies the checksum notices.
  corrupt.back() ^= 0xff;
  // Each case: one entry, id 1, at offset 29.
  struct Case {
    const char* name;
    Bytes entry;  // header and stored bytes
    std::string result;
    std::string error;
  };
  // Flags 1 and 2 both mean compressed. The recorded uncompressed size is not binding: an entry
  // that claims 1 byte still gives the 5 that its stream holds.
  const std::vector<Case> cases = {
      {"raw", cat({entry_header(0, 3, 3, 0), {'a', 'b', 'c'}}), "abc", ""},
      {"stored size 0", entry_header(0, 0, 0, 0), "", ""},
      {"stored size 0 flagged raw despite size", entry_header(0, 99, 0, 0), "", ""},
      {"compressed 1", cat({entry_header(0, 5, uint32_t(zlib_hello.size()), 1), zlib_hello}), "hello", ""},
      {"compressed 2", cat({entry_header(0, 5, uint32_t(zlib_hello.size()), 2), zlib_hello}), "hello", ""},
      {"uncompressed size disagrees", cat({entry_header(0, 1, uint32_t(zlib_hello.size()), 1), zlib_hello}),
       "hello", ""},
      {"stored bytes past the end", cat({entry_header(0, 3, 4, 0), {'a', 'b', 'c'}}), "", "failed to fill whole buffer"},
      {"huge stored size", cat({entry_header(0, 3, 0xffffffff, 0), {'a', 'b', 'c'}}), "",
       "failed to fill whole buffer"},
      {"corrupt stream", cat({entry_header(0, 5, uint32_t(corrupt.size()), 1), corrupt}), "",
       "inflate: corrupt deflate stream"},
      {"not a stream", cat({entry_header(0, 5, 5, 1), {'h', 'e', 'l', 'l', 'o'}}), "",
       "inflate: corrupt deflate stream"},
  };
  TempDir dir;
  for (const auto& c : cases) {
    fs::path p = dir / "e.vesk";
    write_file(p, RawArchive{1, {{1, 29}}, c.entry}.bytes());
    auto a = open_vesk_archive(p.string());
    ASSERT_TRUE(a) << c.name << ": " << a.error();
    // Opening succeeds even for the broken entries, since it looks at the table and headers only;
    // damage in the stored bytes is reported by the read.
    EXPECT_TRUE(a->locations.contains(1)) << c.name;
    auto got = read_vesk_entry(*a, 1);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.name << ": " << got.error();
      EXPECT_EQ(std::string(got->begin(), got->end()), c.result) << c.name;
    } else {
      EXPECT_EQ(error_of(got), c.error) << c.name;
    }
  }
}

TEST(ReadVeskEntry, DuplicateIdsListTwiceAndReadTheLaterRecord) {
  TempDir dir;
  std::string path = (dir / "dup.vesk").string();
  std::vector<VeskWriteEntry> entries = {{{'o', 'l', 'd'}, 5, 1}, {{'m', 'i', 'd'}, 6, 1}, {{'n', 'e', 'w'}, 5, 1}};
  ASSERT_TRUE(save_archive(VeskWriteRequest{kHeader, entries}, path));
  auto a = open_vesk_archive(path);
  ASSERT_TRUE(a);
  // The list has one item per record, duplicates included, while a lookup by id gives just one of
  // them.
  EXPECT_EQ(a->entry_ids, (std::vector<uint32_t>{5, 6, 5}));
  EXPECT_EQ(*read_vesk_entry(*a, 5), (Bytes{'n', 'e', 'w'}));
}

TEST(ReadVeskEntry, ReopensThePathOnEveryRead) {
  TempDir dir;
  std::string path = (dir / "live.vesk").string();
  ASSERT_TRUE(save_archive(VeskWriteRequest{kHeader, {{{'a', 'b', 'c'}, 1, 0}}}, path));
  auto a = open_vesk_archive(path);
  ASSERT_TRUE(a);
  // Same offsets, other bytes: the read sees the file as it is now.
  ASSERT_TRUE(save_archive(VeskWriteRequest{kHeader, {{{'x', 'y', 'z'}, 1, 0}}}, path));
  EXPECT_EQ(*read_vesk_entry(*a, 1), (Bytes{'x', 'y', 'z'}));
  fs::remove(path);
  // The ids were loaded when the archive was opened, so they outlive the file; only the next read
  // finds that it is gone.
  EXPECT_EQ(a->entry_ids, (std::vector<uint32_t>{1}));
  EXPECT_EQ(error_of(read_vesk_entry(*a, 1)), "No such file or directory (os error 2)");
}

TEST(OpenVeskArchive, SystemErrorsCarryTheirCode) {
  TempDir dir;
  EXPECT_EQ(error_of(open_vesk_archive((dir / "missing.vesk").string())), "No such file or directory (os error 2)");
  // On Linux a directory can be opened for reading and refuses only the read itself, so this
  // covers a failure after a successful open.
  EXPECT_EQ(error_of(open_vesk_archive(dir.path().string())), "Is a directory (os error 21)");
  EXPECT_EQ(error_of(open_vesk_archive("")), "No such file or directory (os error 2)");
}

TEST(OpenVeskArchive, PathWithANulByteNamesNoFile) {
  // Not the archive that the part before the NUL names.
  TempDir dir;
  std::string path = (dir / "a.vesk").string();
  ASSERT_TRUE(save_archive(VeskWriteRequest{kHeader, {{{'a', 'b', 'c'}, 1, 0}}}, path));
  const std::string nul_path = path + std::string("\0x", 2);
  EXPECT_EQ(error_of(open_vesk_archive(nul_path)), "file name contained an unexpected NUL byte");
  auto a = open_vesk_archive(path);
  ASSERT_TRUE(a);
  // The path is checked again at read time, so a path changed after opening is refused too and not
  // cut at the NUL.
  a->path = nul_path;
  EXPECT_EQ(error_of(read_vesk_entry(*a, 1)), "file name contained an unexpected NUL byte");
}

// A stored entry and compressed ones (recorded size exact, too small, too
// large, zero) read back exactly on both inflate paths, into the caller's
// memory where the size is known first and on their own otherwise.
TEST(ReadVeskEntryTo, StoredAndCompressedEntriesOnBothPaths) {
  const Bytes data = record_bytes(300000, 9);
  const Bytes z = zlib_reference(data);
  const Bytes raw = random_bytes(5000, 3);
  const auto usize = static_cast<uint32_t>(data.size());
  struct Entry {
    uint32_t id;
    uint32_t recorded;
    bool compressed;
    // True for stored bytes, whose size is certain, and for a compressed entry whose recorded size
    // is right. With 1000, 600000 or 0 recorded for 300000 bytes the result has to come back in
    // its own memory.
    bool fills_sink;  // the size is known before the bytes are
  } entries[] = {{1, 5000, false, true}, {2, usize, true, true}, {3, 1000, true, false},
                 {4, usize * 2, true, false}, {5, 0, true, false}};
  Bytes tail;
  std::vector<std::pair<uint32_t, uint32_t>> table;
  // The table has five records, so the first entry starts at 21 + 40 = 61.
  const uint32_t first = static_cast<uint32_t>(21 + 8 * std::size(entries));
  for (const Entry& e : entries) {
    const Bytes& stored = e.compressed ? z : raw;
    // The offset is taken before the entry is appended, when tail.size() is still the place where
    // it will start.
    table.push_back({e.id, first + static_cast<uint32_t>(tail.size())});
    tail = cat({tail, entry_header(0, e.recorded, static_cast<uint32_t>(stored.size()), e.compressed), stored});
  }
  TempDir dir;
  const std::string path = (dir / "to.vesk").string();
  write_file(path, RawArchive{static_cast<uint32_t>(table.size()), table, tail}.bytes());
  auto a = open_vesk_archive(path);
  ASSERT_TRUE(a) << a.error();

  for (vk::InflatePath p : {vk::InflatePath::Fastest, vk::InflatePath::Zlib}) {
    for (bool sink_works : {true, false}) {
      for (const Entry& e : entries) {
        SCOPED_TRACE("entry " + std::to_string(e.id) + (p == vk::InflatePath::Zlib ? " zlib" : " fastest") +
                     (sink_works ? "" : " no sink"));
        Bytes memory;
        auto sink = [&](size_t n) -> std::span<uint8_t> {
          // An empty span says that no memory is on offer; the read must then succeed with memory
          // of its own.
          if (!sink_works) return {};
          // Filling with 0xee first makes bytes that the read failed to write visible in the
          // comparison.
          memory.assign(n, 0xee);
          return memory;
        };
        auto got = read_vesk_entry_to(*a, e.id, sink, vk::kNoByteLimit, p);
        ASSERT_TRUE(got) << got.error();
        EXPECT_EQ(got->in_sink, sink_works && e.fills_sink);
        // in_sink tells where the result lies. A sink that was asked for memory but not used in
        // the end may hold leftovers, so memory is looked at only when the flag is set.
        const Bytes result = got->in_sink ? memory : Bytes(got->heap.bytes().begin(), got->heap.bytes().end());
        EXPECT_EQ(result, e.compressed ? data : raw);
        EXPECT_EQ(result, *read_vesk_entry(*a, e.id));
      }
    }
  }
  // Failures are read_vesk_entry's.
  auto none = [](size_t) { return std::span<uint8_t>(); };
  EXPECT_EQ(error_of(read_vesk_entry_to(*a, 99, none)), "VESK entry 99 not found");
  // A stored entry whose bytes run past the end of the file.
  const std::string short_path = (dir / "short.vesk").string();
  // The header claims 100 stored bytes and only 10 follow.
  write_file(short_path, RawArchive{1, {{1, 29}}, cat({entry_header(0, 100, 100, 0), Bytes(10, 1)})}.bytes());
  auto cut = open_vesk_archive(short_path);
  ASSERT_TRUE(cut) << cut.error();
  EXPECT_EQ(error_of(read_vesk_entry_to(*cut, 1, none)), "failed to fill whole buffer");
  Bytes scratch;
  // With this sink the memory is handed out before the short read is found, and the error must
  // still be the same as without it.
  auto some = [&](size_t n) {
    scratch.resize(n);
    return std::span<uint8_t>(scratch);
  };
  EXPECT_EQ(error_of(read_vesk_entry_to(*cut, 1, some)), error_of(read_vesk_entry(*cut, 1)));
}

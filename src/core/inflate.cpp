#include "core/inflate.h"

#include <zlib.h>

#ifdef VESKKIT_WITH_LIBDEFLATE
#include <dlfcn.h>
#endif

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "core/deflate_check.h"
#include "core/digest.h"

namespace vk {

namespace {

constexpr const char* kCorrupt = "inflate: corrupt deflate stream";
constexpr const char* kOutOfMemory = "inflate: out of memory";

// zlib's counters are 32-bit; feed it the input in pieces it can count.
constexpr size_t kMaxPiece = std::numeric_limits<uInt>::max();

// No deflate stream expands more than 1032 to 1 (a 258-byte match in two
// bits); the slack covers block headers and rounding.
size_t max_output_of(size_t in) {
  constexpr size_t kRatio = 1032;
  constexpr size_t kSlack = 1024;
  if (in > (std::numeric_limits<size_t>::max() - kSlack) / kRatio) return std::numeric_limits<size_t>::max();
  return in * kRatio + kSlack;
}

struct InflateStream {
  z_stream zs{};
  bool open = false;
  ~InflateStream() {
    if (open) inflateEnd(&zs);
  }
};

// The zlib decoder. Where zlib returns between calls decides which earlier
// output a stream declaring a small window may still refer to, so the room
// always starts at four times the input and doubles, whatever is known
// about the size.
std::expected<HeapBytes, std::string> inflate_with_zlib(std::span<const uint8_t> bytes, uint64_t max_bytes) {
  HeapBytes out;
  if (bytes.empty()) return out;
  InflateStream s;
  int rc = inflateInit(&s.zs);
  if (rc == Z_MEM_ERROR) return std::unexpected(kOutOfMemory);
  if (rc != Z_OK) return std::unexpected(kCorrupt);
  s.open = true;

  size_t consumed = 0;
  size_t produced = 0;
  // Most game data compresses 2x to 8x; start there and double.
  size_t guess = bytes.size() < (std::numeric_limits<size_t>::max() / 4) ? bytes.size() * 4 : bytes.size();
  // One byte of room past the limit tells a stream that ends there from
  // one that goes on.
  const uint64_t cap = max_bytes < std::numeric_limits<size_t>::max() ? max_bytes + 1 : max_bytes;
  if (!out.set_room(static_cast<size_t>(std::min<uint64_t>(std::max<size_t>(guess, 1024), cap)))) {
    return std::unexpected(kOutOfMemory);
  }
  for (;;) {
    if (s.zs.avail_in == 0 && consumed < bytes.size()) {
      size_t piece = std::min(kMaxPiece, bytes.size() - consumed);
      s.zs.next_in = const_cast<Bytef*>(bytes.data() + consumed);
      s.zs.avail_in = static_cast<uInt>(piece);
      consumed += piece;
    }
    if (produced == out.room()) {
      if (produced > max_bytes || out.room() > std::numeric_limits<size_t>::max() / 2 ||
          !out.set_room(static_cast<size_t>(std::min<uint64_t>(out.room() * 2, cap)))) {
        return std::unexpected(kOutOfMemory);
      }
    }
    size_t room = std::min(kMaxPiece, out.room() - produced);
    s.zs.next_out = out.data() + produced;
    s.zs.avail_out = static_cast<uInt>(room);
    rc = inflate(&s.zs, Z_NO_FLUSH);
    produced += room - s.zs.avail_out;
    out.set_size(produced);
    if (rc == Z_STREAM_END) break;
    if (rc == Z_NEED_DICT || rc == Z_DATA_ERROR || rc == Z_STREAM_ERROR) return std::unexpected(kCorrupt);
    if (rc == Z_MEM_ERROR) return std::unexpected(kOutOfMemory);
    // Input exhausted before the stream ended: what was decoded so far is
    // the result.
    if (s.zs.avail_in == 0 && consumed == bytes.size() && s.zs.avail_out != 0) break;
  }
  if (produced > max_bytes) return std::unexpected(kOutOfMemory);
  out.fit();
  return out;
}

// A stream that fills `out` exactly in one call. Only for a 32 KiB window,
// where returning between calls cannot change the answer.
bool inflate_into_with_zlib(std::span<const uint8_t> bytes, std::span<uint8_t> out) {
  if (bytes.size() < 2 || (bytes[0] >> 4) != 7 || out.empty() || bytes.size() > kMaxPiece || out.size() > kMaxPiece) {
    return false;
  }
  InflateStream s;
  if (inflateInit(&s.zs) != Z_OK) return false;
  s.open = true;
  s.zs.next_in = const_cast<Bytef*>(bytes.data());
  s.zs.avail_in = static_cast<uInt>(bytes.size());
  s.zs.next_out = out.data();
  s.zs.avail_out = static_cast<uInt>(out.size());
  return inflate(&s.zs, Z_FINISH) == Z_STREAM_END && s.zs.avail_out == 0;
}

// ---------------------------------------------------------------------------
// libdeflate, declared here from its documented interface: the library is
// found by its soname when first needed, so neither its header nor the
// library itself is needed to build or to load the module.

enum LibdeflateResult { kLdSuccess = 0, kLdBadData = 1, kLdShortOutput = 2, kLdInsufficientSpace = 3 };
using AllocDecompressor = void* (*)();
using FreeDecompressor = void (*)(void*);
using ZlibDecompressEx = int (*)(void*, const void* in, size_t in_nbytes, void* out, size_t out_nbytes_avail,
                                 size_t* actual_in_nbytes_ret, size_t* actual_out_nbytes_ret);

struct Libdeflate {
  AllocDecompressor alloc = nullptr;
  FreeDecompressor free = nullptr;
  ZlibDecompressEx zlib_decompress_ex = nullptr;
  bool ok() const { return alloc && free && zlib_decompress_ex; }
};

const Libdeflate& libdeflate() {
  static const Libdeflate lib = [] {
    Libdeflate l;
#ifdef VESKKIT_WITH_LIBDEFLATE
    // Kept loaded for the life of the process.
    void* h = dlopen("libdeflate.so.0", RTLD_NOW | RTLD_LOCAL);
    if (!h) return l;
    l.alloc = reinterpret_cast<AllocDecompressor>(dlsym(h, "libdeflate_alloc_decompressor"));
    l.free = reinterpret_cast<FreeDecompressor>(dlsym(h, "libdeflate_free_decompressor"));
    l.zlib_decompress_ex = reinterpret_cast<ZlibDecompressEx>(dlsym(h, "libdeflate_zlib_decompress_ex"));
    if (!l.ok()) l = Libdeflate{};
#endif
    return l;
  }();
  return lib;
}

// One decompressor per thread, made on first use.
void* thread_decompressor() {
  struct Slot {
    void* d = nullptr;
    ~Slot() {
      if (d) libdeflate().free(d);
    }
  };
  thread_local Slot slot;
  if (!slot.d) slot.d = libdeflate().alloc();
  return slot.d;
}

// The whole stream into `out` (room `room`): the decoded size, or nothing
// when libdeflate cannot give zlib's answer in that room.
enum class Fast { Done, NoRoom, Refused };
Fast libdeflate_into(std::span<const uint8_t> bytes, uint8_t* out, size_t room, size_t* produced) {
  void* d = thread_decompressor();
  if (!d) return Fast::Refused;
  size_t used_in = 0;
  int r = libdeflate().zlib_decompress_ex(d, bytes.data(), bytes.size(), out, room, &used_in, produced);
  if (r == kLdSuccess) return Fast::Done;
  return r == kLdInsufficientSpace ? Fast::NoRoom : Fast::Refused;
}

// The check that zlib would take the stream costs about as much as
// libdeflate's decoding, so for larger inputs it runs on a helper thread
// while libdeflate decodes, and the result waits for both. One helper
// serves the process; a call that finds it busy checks on its own thread.
constexpr size_t kSideWalkMinimum = 16 * 1024;

class SideWalk {
 public:
  // The helper, or null when no thread could be had. Never destroyed: its
  // thread may still wait on it while the process exits.
  static SideWalk* get() {
    static SideWalk* side = [] {
      auto* s = new (std::nothrow) SideWalk();
      if (!s) return s;
      try {
        std::thread([s] { s->loop(); }).detach();
      } catch (...) {
        delete s;
        return static_cast<SideWalk*>(nullptr);
      }
      return s;
    }();
    return side;
  }

  bool start(std::span<const uint8_t> in) {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true, std::memory_order_acquire)) return false;
    in_ = in;
    // Both sides store, then read the other's flag: sequentially consistent,
    // so a helper going to sleep cannot miss the job.
    state_.store(kPosted);
    if (sleeping_.load()) {
      std::lock_guard lock(m_);
      cv_.notify_all();
    }
    return true;
  }

  bool finish() {
    // A helper that never got to the job (a busy machine) leaves it to the
    // caller.
    int posted = kPosted;
    if (state_.compare_exchange_strong(posted, kIdle)) {
      const bool ok = zlib_stream_is_conforming(in_);
      busy_.store(false, std::memory_order_release);
      return ok;
    }
    // The walk usually ends about when the decoding does: wait briefly
    // before sleeping.
    if (!spin_until([this] { return state_.load(std::memory_order_acquire) == kDone; })) {
      std::unique_lock lock(m_);
      caller_sleeping_ = true;
      cv_.wait(lock, [this] { return state_.load(std::memory_order_acquire) == kDone; });
      caller_sleeping_ = false;
    }
    const bool ok = result_;
    state_.store(kIdle, std::memory_order_relaxed);
    busy_.store(false, std::memory_order_release);
    return ok;
  }

 private:
  static constexpr int kIdle = 0, kPosted = 1, kTaken = 2, kDone = 3;

  template <class F>
  static bool spin_until(F&& ready) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(200);
    for (unsigned i = 0;; ++i) {
      if (ready()) return true;
      if ((i & 63) == 63 && std::chrono::steady_clock::now() > until) return false;
    }
  }

  void loop() {
    for (;;) {
      // Calls often come in runs (the entries of an archive): stay awake
      // for a moment after each walk.
      if (!spin_until([this] { return state_.load(std::memory_order_acquire) == kPosted; })) {
        std::unique_lock lock(m_);
        sleeping_.store(true);
        cv_.wait(lock, [this] { return state_.load() == kPosted; });
        sleeping_.store(false);
      }
      int posted = kPosted;
      if (!state_.compare_exchange_strong(posted, kTaken)) continue;  // the caller took it back
      result_ = zlib_stream_is_conforming(in_);
      state_.store(kDone, std::memory_order_release);
      std::lock_guard lock(m_);
      if (caller_sleeping_) cv_.notify_all();
    }
  }

  std::mutex m_;
  std::condition_variable cv_;
  std::atomic<bool> busy_{false};
  std::atomic<int> state_{kIdle};
  std::atomic<bool> sleeping_{false};
  bool caller_sleeping_ = false;  // under m_
  std::span<const uint8_t> in_;
  bool result_ = false;
};

// Whether zlib takes the stream: asked when decoding starts, answered when
// the decoder is done.
class Conformance {
 public:
  explicit Conformance(std::span<const uint8_t> in) : in_(in) {
    if (in.size() >= kSideWalkMinimum) {
      SideWalk* side = SideWalk::get();
      if (side && side->start(in)) side_ = side;
    }
    if (!side_) answer_ = zlib_stream_is_conforming(in);
  }
  Conformance(const Conformance&) = delete;
  Conformance& operator=(const Conformance&) = delete;
  ~Conformance() { (void)answer(); }
  // False here means the stream is not worth decoding with libdeflate;
  // known only when the check ran on this thread.
  bool surely_not() const { return !side_ && !answer_; }
  bool answer() {
    if (side_) {
      answer_ = side_->finish();
      side_ = nullptr;
    }
    return answer_;
  }

 private:
  std::span<const uint8_t> in_;
  SideWalk* side_ = nullptr;
  bool answer_ = false;
};

// A cheap look at the header first: only a 32 KiB window without a preset
// dictionary can pass the check.
bool fast_path_applies(std::span<const uint8_t> bytes, InflatePath path) {
  return path == InflatePath::Fastest && bytes.size() >= 2 && (bytes[0] >> 4) == 7 && libdeflate().ok();
}

// The room grows fourfold until the stream fits; each try decodes from the
// start, and the pages of the last try are the only ones written. An output
// that would pass the limit is left to zlib, which answers for it.
bool inflate_with_libdeflate(std::span<const uint8_t> bytes, size_t size_guess, uint64_t max_bytes, HeapBytes& out) {
  Conformance zlib_takes_it(bytes);
  if (zlib_takes_it.surely_not()) return false;
  const size_t most = static_cast<size_t>(std::min<uint64_t>(max_output_of(bytes.size()), max_bytes));
  size_t room = size_guess ? size_guess : (bytes.size() <= most / 8 ? bytes.size() * 8 : most);
  room = std::clamp<size_t>(room, 1, most);
  for (;;) {
    if (!out.set_room(room)) return false;
    size_t produced = 0;
    switch (libdeflate_into(bytes, out.data(), room, &produced)) {
      case Fast::Done:
        if (!zlib_takes_it.answer()) return false;
        out.set_size(produced);
        out.fit();
        return true;
      case Fast::Refused: return false;
      case Fast::NoRoom: break;
    }
    if (room == most) return false;
    room = room <= most / 4 ? room * 4 : most;
  }
}

}  // namespace

bool libdeflate_loaded() { return libdeflate().ok(); }

size_t inflate_max_output(size_t compressed) { return max_output_of(compressed); }

std::expected<HeapBytes, std::string> inflate_to_heap(std::span<const uint8_t> bytes, size_t size_guess,
                                                      InflatePath path, uint64_t max_bytes) {
  if (fast_path_applies(bytes, path) && max_bytes != 0) {
    HeapBytes out;
    if (inflate_with_libdeflate(bytes, size_guess, max_bytes, out)) return out;
  }
  return inflate_with_zlib(bytes, max_bytes);
}

bool inflate_into(std::span<const uint8_t> bytes, std::span<uint8_t> out, InflatePath path) {
  if (fast_path_applies(bytes, path) && !out.empty()) {
    Conformance zlib_takes_it(bytes);
    if (!zlib_takes_it.surely_not()) {
      size_t produced = 0;
      switch (libdeflate_into(bytes, out.data(), out.size(), &produced)) {
        case Fast::Done:
          if (zlib_takes_it.answer()) return produced == out.size();
          break;
        case Fast::NoRoom:
          if (zlib_takes_it.answer()) return false;  // the stream is longer
          break;
        case Fast::Refused: break;
      }
    }
  }
  return inflate_into_with_zlib(bytes, out);
}

std::expected<std::vector<uint8_t>, std::string> inflate_bytes(std::span<const uint8_t> bytes, uint64_t max_bytes) {
  auto heap = inflate_to_heap(bytes, 0, InflatePath::Fastest, max_bytes);
  if (!heap) return std::unexpected(std::move(heap).error());
  try {
    return std::vector<uint8_t>(heap->bytes().begin(), heap->bytes().end());
  } catch (const std::bad_alloc&) {
    return std::unexpected(kOutOfMemory);
  }
}

}  // namespace vk

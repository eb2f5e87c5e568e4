// Bytes in one malloc'd block whose room grows and shrinks through realloc.
// Large blocks are page mappings that realloc moves or trims without copying,
// and nothing here fills the room: only the pages that are written count
// against the process, so a result can grow in steps without ever holding
// two copies of itself.
#pragma once

#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <span>
#include <utility>

namespace vk {

class HeapBytes {
 public:
  HeapBytes() = default;
  HeapBytes(const HeapBytes&) = delete;
  HeapBytes& operator=(const HeapBytes&) = delete;
  HeapBytes(HeapBytes&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)), room_(std::exchange(o.room_, 0)) {}
  HeapBytes& operator=(HeapBytes&& o) noexcept {
    if (this != &o) {
      std::free(data_);
      data_ = std::exchange(o.data_, nullptr);
      size_ = std::exchange(o.size_, 0);
      room_ = std::exchange(o.room_, 0);
    }
    return *this;
  }
  ~HeapBytes() { std::free(data_); }

  uint8_t* data() { return data_; }
  const uint8_t* data() const { return data_; }
  size_t size() const { return size_; }
  size_t room() const { return room_; }
  bool empty() const { return size_ == 0; }
  std::span<const uint8_t> bytes() const { return {data_, size_}; }

  // Makes the room exactly `n` bytes (at least the size), keeping the bytes
  // written so far; false, with nothing changed, when the memory is refused.
  bool set_room(size_t n) {
    if (n < size_) n = size_;
    if (n == room_) return true;
    if (n == 0) {
      std::free(data_);
      data_ = nullptr;
      room_ = 0;
      return true;
    }
    void* p = data_ == nullptr && n >= kLargeBlock ? new_large_block(n) : std::realloc(data_, n);
    if (!p) return false;
    data_ = static_cast<uint8_t*>(p);
    room_ = n;
    return true;
  }
  // The first `n` bytes of the room are the content (n <= room()).
  void set_size(size_t n) { size_ = n; }
  // Gives back the room past the content; keeps it when that fails.
  void fit() { (void)set_room(size_); }

  // Hands the block over; the taker frees it with std::free.
  uint8_t* release() {
    size_ = 0;
    room_ = 0;
    return std::exchange(data_, nullptr);
  }

 private:
  // A large block starts on a 2 MiB boundary and asks for huge pages: its
  // first touch then costs one fault per 2 MiB instead of one per 4 KiB,
  // which for a fresh result costs more than most decoding.
  static constexpr size_t kLargeBlock = size_t{4} << 20;
  static constexpr size_t kHugePage = size_t{2} << 20;
  void* new_large_block(size_t& n) {
    const size_t rounded = (n + kHugePage - 1) & ~(kHugePage - 1);
    void* p = std::aligned_alloc(kHugePage, rounded);
    if (!p) return nullptr;
#ifdef MADV_HUGEPAGE
    (void)madvise(p, rounded, MADV_HUGEPAGE);
#endif
    n = rounded;
    return p;
  }

  uint8_t* data_ = nullptr;
  size_t size_ = 0;
  size_t room_ = 0;
};

}  // namespace vk

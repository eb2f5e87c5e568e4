// Arguments read by JavaScript: the way in of a serialiser. A walker (a
// *.walker.js file embedded in the addon, see binding/writer.walker.js for the
// writer it is handed) reads the input object in the order the native
// readers read it, each property once, and passes on a flat run of what it
// read: numbers, strings as UTF-8 and values such as Buffers. Native code
// reads the run back in the same order and encodes. One call into
// JavaScript replaces the Node-API call per property read; the JavaScript
// engine reads properties at its own speed.
//
// Failures stay those of the native readers: the walk stops at the value it
// cannot take and native code runs the matching reader (binding/boundary_js.h) on that
// value, adding the " on {type}.{field}" contexts, innermost first. An
// exception from the input's getters stays pending (PendingException).
#pragma once

#include <node_api.h>

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include "embedded_scripts.h"
#include "binding/boundary_js.h"

namespace vk::js {

class Walk {
 public:
  explicit Walk(napi_env env);
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  // Runs `which` over `input`. Everything read below stays valid until the
  // Walk goes (the side values are held by the call's handles).
  std::expected<void, Error> run(Walker which, napi_value input);

  // The walked values, in the order the walker wrote them. A read past what
  // it wrote gives zero (or nothing) and makes finish() fail.
  double num() {
    if (ni_ >= nums_len_) [[unlikely]]
      return overrun();
    return nums_[ni_++];
  }
  // Numbers the walker already reduced as the native readers reduce them
  // (ToUint32, ToInt32).
  uint32_t u32() { return static_cast<uint32_t>(num()); }
  int32_t i32() { return static_cast<int32_t>(num()); }
  bool flag() { return num() != 0; }
  size_t count() { return static_cast<size_t>(num()); }
  // Numbers written that are not read yet.
  size_t numbers_left() const { return nums_len_ - ni_; }
  // A string's UTF-8, a view into the walk's byte run.
  std::string_view str();
  // The bytes of the next Buffer (any ArrayBufferView) the walker took,
  // as the view stands now, after the whole walk.
  std::span<const uint8_t> buffer();
  napi_value value();

  // A GenericFailure when the reads did not match what the walker wrote.
  std::expected<void, Error> finish() const;

 private:
  double overrun() {
    bad_ = true;
    return 0;
  }
  std::expected<void, Error> attach();
  std::expected<void, Error> refresh();
  Error failure();

  napi_env env_;
  EnvData::WalkStore* store_;
  // A walk started while another of the environment is open (a getter that
  // serialises) gets a writer of its own.
  EnvData::WalkStore own_;
  struct Store {
    const uint8_t* data = nullptr;
    size_t length = 0;
    bool known = false;
    bool usable = false;
  };
  const Store& store(size_t index);
  std::span<const uint8_t> view_bytes(uint32_t index);

  napi_value values_ = nullptr;
  napi_value stores_ = nullptr;
  std::vector<Store> store_info_;
  const double* nums_ = nullptr;
  size_t nums_len_ = 0;
  size_t ni_ = 0;
  const uint8_t* bytes_ = nullptr;
  size_t bytes_len_ = 0;
  size_t bi_ = 0;
  uint32_t vi_ = 0;
  bool bad_ = false;
};

}  // namespace vk::js

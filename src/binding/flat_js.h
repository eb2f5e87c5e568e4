// Flat results: native code writes every number of a result into one
// per-environment Float64Array, its strings into one byte run and any value
// it made itself into a side list; then one JavaScript function for the
// shape of result (a *.builder.js file embedded in the addon) makes all the
// objects in a single call, as Node's own fs.statSync fills one shared
// Float64Array and lets JavaScript make the Stats object.
//
// A builder file is one JavaScript expression whose value is the builder
// function: `(function (n, b, v) { ... })`, or, where it has helpers, an
// expression that makes them once and returns the builder,
// `(function () { function helper() {} ... return function (n, b, v) { ... }; })()`.
// Helpers made inside the builder are new functions on every call, which
// the optimizing compiler cannot inline (it deoptimizes on "wrong call
// target"). The builder's arguments:
//   n  a Float64Array over the environment's storage, read from index 0 in
//      the order native code wrote; it may be longer than what was written,
//      so the builder knows its shape from the numbers themselves;
//   b  a Buffer holding this call's string bytes in order (str() pushes each
//      string's byte length as a number; `b.utf8Slice(start, end)` decodes as
//      napi_create_string_utf8 does, invalid sequences included);
//   v  the values given to value(), in order (a frozen empty array when none).
// Property keys live in the builders as literals.
#pragma once

#include <limits>
#include <span>
#include <string_view>
#include <type_traits>
#include <vector>

#include "embedded_scripts.h"
#include "binding/boundary_js.h"

namespace vk::js {

// The environment's function for an embedded script, compiled on its first
// use and kept until the environment goes. A script that cannot be made
// gives a GenericFailure naming its file (and is tried again on a later
// call: a failure may be passing, such as a full stack).
std::expected<napi_value, Error> embedded_script(napi_env env, size_t index);

class Flat {
 public:
  explicit Flat(napi_env env);
  ~Flat();
  Flat(const Flat&) = delete;
  Flat& operator=(const Flat&) = delete;

  napi_env env() const { return env_; }

  // Every bit kept, except that a NaN comes out as the one NaN that
  // napi_create_double gives (V8 makes every NaN it is handed canonical),
  // so results keep what a number made through Node-API shows.
  static double as_js(double v) { return v == v ? v : std::numeric_limits<double>::quiet_NaN(); }
  void num(double v) {
    if (len_ == cap_) [[unlikely]]
      grow(1);
    data_[len_++] = as_js(v);
  }
  void boolean(bool v) { num(v ? 1.0 : 0.0); }
  void count(size_t n) { num(static_cast<double>(n)); }
  void nums(std::span<const double> values) {
    double* out = room(values.size());
    for (double x : values) *out++ = as_js(x);
  }
  void u32s(std::span<const uint32_t> values) { widen(values); }
  void i32s(std::span<const int32_t> values) { widen(values); }
  void f32s(std::span<const float> values) { widen(values); }  // widened exactly
  // The next n slots, to be written by the caller before anything else
  // (through as_js() where a value may be NaN).
  double* room(size_t n) {
    if (cap_ - len_ < n) [[unlikely]]
      grow(n);
    double* out = data_ + len_;
    len_ += n;
    return out;
  }

  // Appends the bytes to the byte run and their length with num().
  void str(std::string_view utf8);
  // A value made natively (a Buffer, an ArrayBuffer), handed over in `v`.
  void value(napi_value v);

  // One call: builder(n, b, v). Its failure (or a builder that cannot be
  // made) is a GenericFailure; what it returns is the result.
  JsResult build(Builder which);

 private:
  template <class T>
  void widen(std::span<const T> values) {
    double* out = room(values.size());
    if constexpr (std::is_floating_point_v<T>) {
      for (T x : values) *out++ = as_js(static_cast<double>(x));
    } else {
      for (T x : values) *out++ = static_cast<double>(x);
    }
  }
  void grow(size_t more);
  void grow_bytes(size_t more);

  napi_env env_;
  EnvData::FlatStore* store_;
  // A conversion made while another one of the environment is open (none
  // does so today) gets storage of its own.
  EnvData::FlatStore own_;
  double* data_ = nullptr;
  size_t len_ = 0;
  size_t cap_ = 0;
  size_t bytes_len_ = 0;
  std::vector<napi_value> values_;
  // After a failed allocation the writes go here and build() reports it.
  std::vector<double> sink_;
  std::vector<uint8_t> byte_sink_;
  bool failed_ = false;
  Error error_;
};

}  // namespace vk::js

// Walked arguments: a JavaScript function for the shape of an argument (a
// *.walker.js file embedded in the addon) reads the argument object in the
// order the native reader needs its fields and writes every number into one
// per-environment Float64Array, so native code reads the whole object with
// one call instead of one Node-API call per property.
//
// A walker file is one expression whose value is the walker function
// `(w, v, input)`: a function expression, or one that makes its helpers once
// and returns the walker (`(function () { ...; return function (w, v,
// input) { ... }; })()`), which saves making them on every call; such a
// walker keeps its walk in closure variables, so it saves and restores them
// around a walk (a getter may start another one):
//   w      the environment's walk state: `w.n` the Float64Array to write
//          from index 0 (a walker that needs more room puts a larger
//          Float64Array, holding what it wrote so far, in `w.n`), and
//          `w.isArray(x)`, napi_is_array as a function (Array.isArray also
//          accepts a Proxy of an array, which the native readers refuse);
//   v      an empty array for values that must reach native code as they
//          are (strings to read as text, Buffers, a value that failed);
//   input  the argument.
// It returns how many numbers it wrote, or -1 - that count when it stopped
// at a value it cannot take; then the last two side values are the
// walker's own note of where it stopped and the value, and native code makes
// the Error by running its reader on that value, so statuses and messages
// are the readers'. An exception thrown by a getter propagates as it is.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "embedded_scripts.h"
#include "lib/js.h"

namespace vk::js {

class Walked {
 public:
  Walked(napi_env env, std::span<const double> n, napi_value side, uint32_t side_count, bool stopped)
      : env_(env), n_(n), side_(side), side_count_(side_count), stopped_(stopped) {}

  // The numbers written, in order.
  std::span<const double> numbers() const { return n_; }
  // Whether the walker stopped at a value it cannot take.
  bool stopped() const { return stopped_; }
  // Side value i (in the order the walker gave them, the stop note excluded).
  std::expected<napi_value, Error> side(uint32_t i) const;
  uint32_t side_count() const { return side_count_; }
  // The walker's note of where it stopped, and the value (stopped() only).
  std::expected<double, Error> stop_where() const;
  std::expected<napi_value, Error> stop_value() const;

 private:
  napi_env env_;
  std::span<const double> n_;
  napi_value side_;
  uint32_t side_count_;
  bool stopped_;
};

// Runs the walker over `input`. The numbers stay valid until the next walk
// of the environment; a walk started while another is running (a getter
// that calls back into the module) gets storage of its own. A walker that
// cannot be made is a GenericFailure; a pending exception is
// PendingException, so it reaches the caller as it is.
class Walk {
 public:
  explicit Walk(napi_env env);
  ~Walk();
  Walk(const Walk&) = delete;
  Walk& operator=(const Walk&) = delete;

  std::expected<Walked, Error> run(Walker which, napi_value input);

 private:
  napi_env env_;
  bool own_ = false;  // storage of this walk only
  napi_ref state_ = nullptr;
  const double* data_ = nullptr;
  size_t len_ = 0;
};

}  // namespace vk::js

// The error record that every failure of the module travels as. Pure C++:
// codecs, the runtime and the native tests use it without Node-API.
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

namespace vk {

// Values 0..22 mirror Node-API's napi_status; anything else is Unknown.
enum class Status : uint32_t {
  Ok = 0,
  InvalidArg = 1,
  ObjectExpected = 2,
  StringExpected = 3,
  NameExpected = 4,
  FunctionExpected = 5,
  NumberExpected = 6,
  BooleanExpected = 7,
  ArrayExpected = 8,
  GenericFailure = 9,
  PendingException = 10,
  Cancelled = 11,
  EscapeCalledTwice = 12,
  HandleScopeMismatch = 13,
  CallbackScopeMismatch = 14,
  QueueFull = 15,
  Closing = 16,
  BigintExpected = 17,
  DateExpected = 18,
  ArrayBufferExpected = 19,
  DetachableArraybufferExpected = 20,
  WouldDeadlock = 21,
  NoExternalBuffersAllowed = 22,
  Unknown = 1024,
};

// A raw Node-API status as the module reports it: 1..22 keep their value,
// everything else (0 included, which no failing call returns) is Unknown.
Status status_from_raw(int raw);

// The name that reaches JavaScript as an Error's `code`.
std::string_view status_name(Status s);

struct Error {
  Status status = Status::GenericFailure;
  std::string reason;
};

inline Error new_error(Status status, std::string_view text) {
  return Error{status, std::string(text)};
}

inline Error generic_failure(std::string_view text) {
  return new_error(Status::GenericFailure, text);
}

// A codec fails with a message of its own, and that message travels on as a
// GenericFailure; an Error passes through as it is. This is the one place
// where a codec's failure becomes the module's.
inline Error to_error(std::string&& text) { return Error{Status::GenericFailure, std::move(text)}; }
inline Error to_error(const std::string& text) { return generic_failure(text); }
inline Error to_error(Error&& err) { return std::move(err); }
inline Error to_error(const Error& err) { return err; }

// The same result with its failure made an Error by to_error, so that
// VK_TRY can forward a codec's failure from a function that returns Error.
template <class T, class E>
std::expected<T, Error> to_error_result(std::expected<T, E>&& r) {
  if (!r) return std::unexpected(to_error(std::move(r).error()));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*r);
  }
}

}  // namespace vk

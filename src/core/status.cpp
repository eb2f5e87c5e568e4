#include "core/status.h"

#include <array>

namespace vk {

namespace {
constexpr std::array<std::string_view, 23> kNames = {
    "Ok",
    "InvalidArg",
    "ObjectExpected",
    "StringExpected",
    "NameExpected",
    "FunctionExpected",
    "NumberExpected",
    "BooleanExpected",
    "ArrayExpected",
    "GenericFailure",
    "PendingException",
    "Cancelled",
    "EscapeCalledTwice",
    "HandleScopeMismatch",
    "CallbackScopeMismatch",
    "QueueFull",
    "Closing",
    "BigintExpected",
    "DateExpected",
    "ArrayBufferExpected",
    "DetachableArraybufferExpected",
    "WouldDeadlock",
    "NoExternalBuffersAllowed",
};
}  // namespace

Status status_from_raw(int raw) {
  if (raw >= 1 && raw <= 22) return static_cast<Status>(raw);
  return Status::Unknown;
}

std::string_view status_name(Status s) {
  auto v = static_cast<uint32_t>(s);
  if (v < kNames.size()) return kNames[v];
  return "Unknown";
}

}  // namespace vk

// The exports over plain bytes: sha256Hex and inflateZlib.
#pragma once

#include "lib/export_js.h"

namespace vk {

// sha256Hex(data): the lowercase hex digest.
struct Sha256Hex {
  static constexpr size_t argc = 1;
  static js::JsResult call(napi_env env, std::span<napi_value, 1> args, napi_value self);
};

// inflateZlib(data): the inflated bytes.
struct InflateZlib {
  static constexpr size_t argc = 1;
  static js::JsResult call(napi_env env, std::span<napi_value, 1> args, napi_value self);
};

}  // namespace vk

// The exports over plain bytes: sha256Hex and inflateZlib.
#pragma once

#include "binding/export_js.h"

namespace vk {

// sha256Hex(data): the lowercase hex digest.
struct Sha256Hex : js::CallRow<1> {
  static js::JsResult call(napi_env env, Args args, napi_value self);
};

// inflateZlib(data): the inflated bytes.
struct InflateZlib : js::CallRow<1> {
  static js::JsResult call(napi_env env, Args args, napi_value self);
};

}  // namespace vk

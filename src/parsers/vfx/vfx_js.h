// Effect entries to and from JavaScript objects. Addon only.
#pragma once

#include <expected>

#include "binding/export_js.h"
#include "parsers/vfx/vfx.h"

namespace vk::vfx {

// The entry as plain objects whose property order is the record's field
// order; shared by parseVfxEntry and its asynchronous twin.
napi_value vfx_entry_to_js(js::Conv& c, VfxEntry& entry);

// Reads an entry object in a fixed order into `entry` (every field is set;
// the lists keep their memory) and stops at the first failure, whose reason
// names the chain of enclosing fields.
std::expected<void, Error> vfx_entry_from_js(napi_env env, napi_value value, VfxEntry& entry);

// parseVfxEntry and parseVfxEntryAsync.
using ParseVfxEntry = js::BufferRow<&read_vfx_entry, &vfx_entry_to_js>;

// serializeVfxEntry(entry).
struct SerializeVfxEntry : js::CallRow<1> {
  static js::JsResult call(napi_env env, Args args, napi_value self);
};

// verifyVfxRoundtrip(data).
struct VerifyVfxRoundtrip : js::CallRow<1> {
  static js::JsResult call(napi_env env, Args args, napi_value self);
};

}  // namespace vk::vfx

// Effect entries to and from JavaScript objects. Addon only.
#pragma once

#include <expected>

#include "lib/js.h"
#include "parsers/vfx/vfx.h"

namespace vk::vfx {

// The entry as plain objects whose property order is the record's field
// order; shared by parseVfxEntry and its asynchronous twin.
napi_value vfx_entry_to_js(js::Conv& c, VfxEntry& entry);

// Reads an entry object in a fixed order into `entry` (every field is set;
// the lists keep their memory) and stops at the first failure, whose reason
// names the chain of enclosing fields.
std::expected<void, Error> vfx_entry_from_js(napi_env env, napi_value value, VfxEntry& entry);

}  // namespace vk::vfx

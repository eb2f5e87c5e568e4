// The archive's JavaScript side: reading `entries` arguments, shared by the
// synchronous writers here and the asynchronous veskArchiveSave.
#pragma once

#include <node_api.h>

#include <expected>
#include <vector>

#include "archive/archive.h"
#include "lib/js.h"

namespace vk::archive {

// One element of an `entries` array, its Buffer held by reference (not
// copied) until released.
struct VeskArchiveEntryInput {
  uint32_t entry_id = 0;
  uint32_t creation_date = 0;
  js::BufferView data;
};

// Reads an `entries` array element by element: entryId, creationDate, data,
// each failure with " on VeskArchiveEntryInput.{field}". Nothing is
// reserved from the array's length, and the references already taken are
// released when a later element fails.
std::expected<std::vector<VeskArchiveEntryInput>, Error> entry_inputs_from_js(napi_env env, napi_value value);

// Copies the entry's bytes into memory of its own and releases the Buffer
// reference, so later changes to the caller's Buffer cannot reach the archive.
std::expected<VeskWriteEntry, Error> entry_input_to_write_entry(VeskArchiveEntryInput&& input);

// entry_input_to_write_entry over every input, in order (all references are
// released on every path).
std::expected<std::vector<VeskWriteEntry>, Error> write_entries_from_inputs(
    std::vector<VeskArchiveEntryInput>&& inputs);

}  // namespace vk::archive

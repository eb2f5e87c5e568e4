// The archive's JavaScript side: reading `entries` arguments, shared by the
// synchronous writers here and the asynchronous veskArchiveSave.
#pragma once

#include <node_api.h>

#include <expected>
#include <vector>

#include "archive/archive.h"
#include "binding/export_js.h"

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

// veskArchiveSaveSync(headerHex, entries, outPath) and veskArchiveSave. The
// synchronous writer reads the Buffers in place; the asynchronous one copies
// every entry's bytes during the call, checks the header in its task, before
// any job, and writes the archive in its job.
struct Save : js::CallRow<3> {
  static js::JsResult call(napi_env env, Args args, napi_value self);

  struct Input {
    std::string header_hex;
    VeskWriteRequest request;
    std::string out_path;
  };
  struct Saved {};
  static std::expected<Input, Error> read(napi_env env, Args args);
  static std::expected<void, Error> prepare(Input& in);
  static std::expected<Saved, Error> run(Input&& in);
  static napi_value to_js(js::Conv& c, Saved&) { return c.undefined(); }
};

// veskArchiveBytesSync(headerHex, entries).
struct BytesSync : js::CallRow<2> {
  static js::JsResult call(napi_env env, Args args, napi_value self);
};

// The class VeskArchive: new VeskArchive(path), entryIds(), hasEntry(id),
// readEntrySync(id).
struct Construct : js::CallRow<1> {
  static js::JsResult call(napi_env env, Args args, napi_value self);
};
struct EntryIds : js::CallRow<0> {
  static js::JsResult call(napi_env env, Args args, napi_value self);
};
struct HasEntry : js::CallRow<1> {
  static js::JsResult call(napi_env env, Args args, napi_value self);
};
struct ReadEntrySync : js::CallRow<1> {
  static js::JsResult call(napi_env env, Args args, napi_value self);
};

}  // namespace vk::archive

// JavaScript forms of text archives (parseTextArchive, serializeTextArchive).
#pragma once

#include <node_api.h>

#include <expected>
#include <span>

#include "binding/export_js.h"
#include "binding/walk_js.h"
#include "parsers/text/text.h"

namespace vk::text {

// {entries: [{fileNumber, name, isDat, rawBlob, decoded?}], oleTime?}, made
// by text_archive.builder.js. The blobs (and, with `decode`, their texts)
// are copied into backing stores shared by the Buffers of this one result:
// pieces under 32 KiB are packed in order into stores of at most 64 KiB,
// larger ones have a store each, and no two Buffers overlap.
js::JsResult text_archive_to_js(napi_env env, const TextArchiveRef& rec, bool decode);

// The archive read by text_archive.walker.js: `entries` (each entry's
// fileNumber, name, isDat, rawBlob and an optional decoded Buffer, which is
// checked and ignored), then the optional `oleTime`. Failures carry
// " on TextArchiveEntry.{field}" and " on TextArchive.entries" /
// " on TextArchive.oleTime". The blobs point into the caller's Buffers,
// which `walk` holds: it must outlive every use of the record.
std::expected<TextArchiveRef, Error> text_archive_from_js(js::Walk& walk, napi_value value);

// parseTextArchive(data, decode?).
struct ParseTextArchive : js::CallRow<2> {
  static js::JsResult call(napi_env env, Args args, napi_value self);
};

// serializeTextArchive(archive).
struct SerializeTextArchive : js::CallRow<1> {
  static js::JsResult call(napi_env env, Args args, napi_value self);
};

// verifyTextArchiveRoundtrip(data).
struct VerifyTextArchiveRoundtrip : js::CallRow<1> {
  static js::JsResult call(napi_env env, Args args, napi_value self);
};

// upsertTextArchiveEntry(archive, name, isDat, content).
struct UpsertTextArchiveEntry : js::CallRow<4> {
  static js::JsResult call(napi_env env, Args args, napi_value self);
};

}  // namespace vk::text

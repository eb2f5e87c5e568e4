// JavaScript forms of text archives (parseTextArchive, serializeTextArchive).
#pragma once

#include <node_api.h>

#include <expected>
#include <vector>

#include "lib/js.h"
#include "parsers/text/text.h"

namespace vk::text {

// {entries: [{fileNumber, name, isDat, rawBlob, decoded?}], oleTime?}. The
// blobs and decoded texts are moved out of the record into the Buffers.
napi_value text_archive_to_js(vk::js::Conv& c, TextArchive& rec);

// An archive read from JavaScript. The record's blobs point into the
// caller's Buffers, which `blobs` keeps alive; it must outlive every use of
// `archive`.
struct TextArchiveInput {
  TextArchiveRef archive;
  std::vector<vk::js::BufferView> blobs;
};

// Reads `entries` (each entry's fileNumber, name, isDat, rawBlob and an
// optional decoded Buffer, which is checked and ignored), then the optional
// `oleTime`. Failures carry " on TextArchiveEntry.{field}" and
// " on TextArchive.entries" / " on TextArchive.oleTime".
std::expected<TextArchiveInput, vk::Error> text_archive_from_js(napi_env env, napi_value value);

}  // namespace vk::text

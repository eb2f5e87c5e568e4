#include "parsers/text/text_js.h"

#include "lib/exports.h"
#include "lib/roundtrip.h"
#include "parsers/text/upsert.h"

namespace vk::text {

namespace {

constexpr const char* kEntryType = "TextArchiveEntry";
constexpr const char* kArchiveType = "TextArchive";

napi_value entry_to_js(js::Conv& c, TextArchiveEntry& e) {
  napi_value obj = c.object({{"fileNumber", c.u32(e.file_number)},
                             {"name", c.string(e.name)},
                             {"isDat", c.u32(e.is_dat)},
                             {"rawBlob", c.buffer(std::move(e.raw_blob))}});
  if (e.decoded) c.set_field(obj, "decoded", c.buffer(std::move(*e.decoded)));
  return obj;
}

struct EntryInput {
  TextArchiveEntryRef entry;
  js::BufferView blob;
};

std::expected<EntryInput, Error> entry_from_js(napi_env env, napi_value obj) {
  EntryInput in;
  VK_TRY(in.entry.file_number, js::required_field(env, obj, kEntryType, "fileNumber", js::u32_reader(env)));
  VK_TRY(in.entry.name, js::required_field(env, obj, kEntryType, "name", js::string_reader(env)));
  VK_TRY(in.entry.is_dat, js::required_field(env, obj, kEntryType, "isDat", js::u32_reader(env)));
  VK_TRY(in.blob, js::required_field(env, obj, kEntryType, "rawBlob", js::buffer_reader(env)));
  in.entry.raw_blob = in.blob.bytes();
  // decoded must be a Buffer when given, but the blob alone is written.
  VK_TRY_VOID(js::optional_field(env, obj, kEntryType, "decoded", js::buffer_reader(env)));
  return in;
}

std::expected<void, Error> entries_from_js(napi_env env, napi_value list, TextArchiveInput& out) {
  VK_TRY(js::JsArray arr, js::array_from_js(env, list));
  // Elements are taken one at a time, so a long sparse array fails at its
  // first bad element without anything reserved for its length.
  for (uint32_t i = 0; i < arr.length; ++i) {
    VK_TRY(napi_value item, js::get_element(env, arr.value, i));
    VK_TRY(EntryInput entry, entry_from_js(env, item));
    out.archive.entries.push_back(std::move(entry.entry));
    out.blobs.push_back(std::move(entry.blob));
  }
  return {};
}

std::expected<std::optional<double>, Error> ole_time_from_js(napi_env env, napi_value obj) {
  VK_TRY(std::optional<napi_value> field, js::get_field(env, obj, "oleTime"));
  if (!field) return std::optional<double>{};
  VK_TRY(double t, js::f64_from_js(env, *field));
  return std::optional<double>(t);
}

}  // namespace

napi_value text_archive_to_js(js::Conv& c, TextArchive& rec) {
  // Conv::list hands out const entries; the record is ours to empty, so the
  // blobs move into their Buffers instead of being copied.
  napi_value entries = c.list(rec.entries, [](js::Conv& conv, const TextArchiveEntry& e) {
    return entry_to_js(conv, const_cast<TextArchiveEntry&>(e));
  });
  napi_value obj = c.object({{"entries", entries}});
  if (rec.ole_time) c.set_field(obj, "oleTime", c.f64(*rec.ole_time));
  return obj;
}

std::expected<TextArchiveInput, Error> text_archive_from_js(napi_env env, napi_value value) {
  // Everything that goes wrong inside `entries` is reported "on
  // TextArchive.entries" (the property read, the array, any element); only
  // its absence is not.
  auto in_entries = [](Error err) {
    return std::unexpected(js::with_field_context(std::move(err), kArchiveType, "entries"));
  };
  TextArchiveInput out;
  auto field = js::get_field(env, value, "entries");
  if (!field) return in_entries(std::move(field).error());
  if (!*field) return std::unexpected(new_error(Status::InvalidArg, "Missing field `entries`"));
  auto entries = entries_from_js(env, **field, out);
  if (!entries) return in_entries(std::move(entries).error());
  auto ole_time = ole_time_from_js(env, value);
  if (!ole_time) return std::unexpected(js::with_field_context(std::move(ole_time).error(), kArchiveType, "oleTime"));
  out.archive.ole_time = *ole_time;
  // Getters met while reading may have detached an earlier entry's Buffer.
  for (size_t i = 0; i < out.blobs.size(); ++i) {
    VK_TRY_VOID(out.blobs[i].refresh());
    out.archive.entries[i].raw_blob = out.blobs[i].bytes();
  }
  return out;
}

}  // namespace vk::text

namespace vk::api {

napi_value parse_text_archive(napi_env env, napi_callback_info info) {
  return js::run_sync<2>(env, info, [env](std::span<napi_value, 2> args, napi_value) -> js::JsResult {
    VK_TRY(js::BufferView data, js::buffer_from_js(env, args[0]));
    VK_TRY(std::optional<bool> decode, js::optional_bool_from_js(env, args[1]));
    auto archive = text::read_text_archive(data.bytes(), decode.value_or(false));
    data.release();
    if (!archive) return std::unexpected(generic_failure(archive.error()));
    js::Conv c(env);
    return c.finish(text::text_archive_to_js(c, *archive));
  });
}

napi_value serialize_text_archive(napi_env env, napi_callback_info info) {
  return js::run_sync<1>(env, info, [env](std::span<napi_value, 1> args, napi_value) -> js::JsResult {
    VK_TRY(text::TextArchiveInput input, text::text_archive_from_js(env, args[0]));
    auto bytes = text::write_text_archive(input.archive, js::buffer_max_length());
    input.blobs.clear();
    if (!bytes) return std::unexpected(generic_failure(bytes.error()));
    js::Conv c(env);
    return c.finish(c.buffer(std::move(*bytes)));
  });
}

napi_value verify_text_archive_roundtrip(napi_env env, napi_callback_info info) {
  return js::run_sync<1>(env, info, [env](std::span<napi_value, 1> args, napi_value) -> js::JsResult {
    VK_TRY(js::BufferView data, js::buffer_from_js(env, args[0]));
    RoundtripResult result = text::check_text_archive_roundtrip(data.bytes());
    data.release();
    js::Conv c(env);
    return c.finish(js::roundtrip_result_to_js(c, result));
  });
}

napi_value upsert_text_archive_entry(napi_env env, napi_callback_info info) {
  return js::run_sync<4>(env, info, [env](std::span<napi_value, 4> args, napi_value) -> js::JsResult {
    VK_TRY(js::BufferView archive, js::buffer_from_js(env, args[0]));
    VK_TRY(std::string name, js::string_from_js(env, args[1]));
    VK_TRY(uint32_t is_dat, js::u32_from_js(env, args[2]));
    VK_TRY(js::BufferView content, js::buffer_from_js(env, args[3]));
    auto bytes = text::upsert_text_archive_entry(archive.bytes(), name, is_dat, content.bytes(),
                                                js::buffer_max_length());
    archive.release();
    content.release();
    if (!bytes) return std::unexpected(generic_failure(bytes.error()));
    js::Conv c(env);
    return c.finish(c.buffer(std::move(*bytes)));
  });
}

}  // namespace vk::api

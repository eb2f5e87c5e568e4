// VeskArchive (the reader class) and the synchronous archive writers.
#include "archive/archive_js.h"

#include <memory>
#include <new>
#include <utility>

namespace vk::archive {

namespace {

constexpr const char* kEntryInputType = "VeskArchiveEntryInput";

void finalize_archive(napi_env, void* data, void*) { delete static_cast<VeskArchive*>(data); }

// The record attached to `this`. A `this` without one (a method moved onto
// another object) fails with the status napi_unwrap gave.
std::expected<const VeskArchive*, Error> unwrap_archive(napi_env env, napi_value self) {
  constexpr const char* kText = "Failed to unwrap exclusive reference of `VeskArchive` type from napi value";
  void* data = nullptr;
  VK_NAPI(napi_unwrap(env, self, &data), kText);
  if (!data) return std::unexpected(js::napi_failure(napi_invalid_arg, kText));
  return static_cast<const VeskArchive*>(data);
}

std::expected<VeskArchiveEntryInput, Error> entry_input_from_js(napi_env env, napi_value item) {
  VeskArchiveEntryInput in;
  VK_TRY(in.entry_id, js::required_field(env, item, kEntryInputType, "entryId", js::u32_reader(env)));
  VK_TRY(in.creation_date, js::required_field(env, item, kEntryInputType, "creationDate", js::u32_reader(env)));
  VK_TRY(in.data, js::required_field(env, item, kEntryInputType, "data", js::buffer_reader(env)));
  return in;
}

// The header and entries arguments that both synchronous writers start with.
struct WriteArgs {
  std::array<uint8_t, kHeaderSize> header{};
  std::vector<VeskArchiveEntryInput> inputs;
  std::vector<VeskEntrySource> sources;  // views into the inputs' Buffers
};

std::expected<std::vector<VeskEntrySource>, Error> sources_in_place(const std::vector<VeskArchiveEntryInput>& in) {
  try {
    std::vector<VeskEntrySource> out;
    out.reserve(in.size());
    for (const auto& e : in) out.push_back({e.entry_id, e.creation_date, e.data.bytes()});
    return out;
  } catch (const std::bad_alloc&) {
    return std::unexpected(generic_failure("save_archive: out of memory while reading entries"));
  }
}

}  // namespace

std::expected<std::vector<VeskArchiveEntryInput>, Error> entry_inputs_from_js(napi_env env, napi_value value) {
  try {
    // On failure the inputs read so far are destroyed, releasing their
    // Buffer references.
    return js::list_from_js(env, value, [env](napi_value item) { return entry_input_from_js(env, item); });
  } catch (const std::bad_alloc&) {
    return std::unexpected(generic_failure("save_archive: out of memory while reading entries"));
  }
}

std::expected<VeskWriteEntry, Error> entry_input_to_write_entry(VeskArchiveEntryInput&& input) {
  VeskWriteEntry out;
  VK_TRY_VOID(input.data.refresh());
  out.entry_id = input.entry_id;
  out.creation_date = input.creation_date;
  try {
    auto bytes = input.data.bytes();
    out.data.assign(bytes.begin(), bytes.end());
  } catch (const std::bad_alloc&) {
    input.data.release();
    return std::unexpected(generic_failure("save_archive: out of memory while copying entry data"));
  }
  input.data.release();
  return out;
}

std::expected<std::vector<VeskWriteEntry>, Error> write_entries_from_inputs(std::vector<VeskArchiveEntryInput>&& inputs) {
  std::vector<VeskArchiveEntryInput> owned = std::move(inputs);
  std::vector<VeskWriteEntry> out;
  try {
    out.reserve(owned.size());
  } catch (const std::bad_alloc&) {
    return std::unexpected(generic_failure("save_archive: out of memory while copying entry data"));
  }
  for (auto& in : owned) {
    VK_TRY(VeskWriteEntry e, entry_input_to_write_entry(std::move(in)));
    out.push_back(std::move(e));
  }
  return out;
}

namespace {

// headerHex and entries (and outPath, when given), read in this order;
// only then is the header text decoded. The synchronous writers read the
// Buffers in place: the JavaScript thread is busy with this call until it
// returns, so they cannot change meanwhile.
std::expected<archive::WriteArgs, Error> read_write_args(napi_env env, napi_value header_hex, napi_value entries,
                                                         const napi_value* out_path_arg, std::string* out_path) {
  archive::WriteArgs a;
  VK_TRY(std::string text, js::string_from_js(env, header_hex));
  VK_TRY(a.inputs, archive::entry_inputs_from_js(env, entries));
  if (out_path_arg) {
    VK_TRY(*out_path, js::string_from_js(env, *out_path_arg));
  }
  VK_TRY(a.header, archive::decode_header_hex(text));
  // Getters met while reading may have detached an earlier entry's Buffer.
  for (auto& in : a.inputs) {
    VK_TRY_VOID(in.data.refresh());
  }
  VK_TRY(a.sources, archive::sources_in_place(a.inputs));
  return a;
}

}  // namespace

js::JsResult Construct::call(napi_env env, std::span<napi_value, 1> args, napi_value self) {
  VK_TRY(std::string path, js::string_from_js(env, args[0]));
  auto opened = archive::open_vesk_archive(path);
  if (!opened) return std::unexpected(generic_failure(opened.error()));
  std::unique_ptr<VeskArchive> rec(new (std::nothrow) VeskArchive(std::move(*opened)));
  if (!rec) return std::unexpected(generic_failure("out of memory"));
  VK_NAPI(napi_wrap(env, self, rec.get(), archive::finalize_archive, nullptr, nullptr),
          "Failed to initialize class `VeskArchive`");
  rec.release();  // the wrapper's finalizer owns it now
  return self;
}

js::JsResult EntryIds::call(napi_env env, std::span<napi_value, 0>, napi_value self) {
  VK_TRY(const VeskArchive* rec, archive::unwrap_archive(env, self));
  js::Conv c(env);
  return c.finish(c.u32_list(rec->entry_ids));
}

js::JsResult HasEntry::call(napi_env env, std::span<napi_value, 1> args, napi_value self) {
  VK_TRY(const VeskArchive* rec, archive::unwrap_archive(env, self));
  VK_TRY(uint32_t id, js::u32_from_js(env, args[0]));
  js::Conv c(env);
  return c.finish(c.boolean(rec->locations.contains(id)));
}

js::JsResult ReadEntrySync::call(napi_env env, std::span<napi_value, 1> args, napi_value self) {
  VK_TRY(const VeskArchive* rec, archive::unwrap_archive(env, self));
  VK_TRY(uint32_t id, js::u32_from_js(env, args[0]));
  // Written into the Buffer that is returned wherever the size is known
  // first (see decodeTexture); the last Buffer made is the one filled.
  napi_value written = nullptr;
  auto sink = [env, &written](size_t n) { return js::new_buffer_memory(env, n, &written); };
  auto got = archive::read_vesk_entry_to(*rec, id, sink, js::buffer_max_length());
  if (!got) return std::unexpected(generic_failure(got.error()));
  if (got->in_sink) return written;
  js::Conv c(env);
  return c.finish(c.buffer(std::move(got->heap)));
}

js::JsResult Save::call(napi_env env, std::span<napi_value, 3> args, napi_value) {
  std::string out_path;
  VK_TRY(archive::WriteArgs a, read_write_args(env, args[0], args[1], &args[2], &out_path));
  VK_TRY_VOID(archive::save_archive(a.header, a.sources, out_path));
  js::Conv c(env);
  return c.finish(c.undefined());
}

std::expected<Save::Input, Error> Save::read(napi_env env, std::span<napi_value, 3> args) {
  Input in;
  VK_TRY(in.header_hex, js::string_from_js(env, args[0]));
  VK_TRY(auto inputs, entry_inputs_from_js(env, args[1]));
  VK_TRY(in.out_path, js::string_from_js(env, args[2]));
  VK_TRY(in.request.entries, write_entries_from_inputs(std::move(inputs)));
  return in;
}

std::expected<void, Error> Save::prepare(Input& in) {
  VK_TRY(in.request.header, decode_header_hex(in.header_hex));
  return {};
}

std::expected<Save::Saved, Error> Save::run(Input&& in) {
  Input owned = std::move(in);
  VK_TRY_VOID(save_archive(owned.request, owned.out_path));
  return Saved{};
}

js::JsResult BytesSync::call(napi_env env, std::span<napi_value, 2> args, napi_value) {
  VK_TRY(archive::WriteArgs a, read_write_args(env, args[0], args[1], nullptr, nullptr));
  // Read back into the Buffer that is returned (see decodeTexture).
  napi_value written = nullptr;
  auto sink = [env, &written](size_t n) { return js::new_buffer_memory(env, n, &written); };
  VK_TRY(archive::ArchiveBytes got,
         archive::archive_bytes_via_temp_file_to(a.header, a.sources, js::buffer_max_length(), sink));
  // The Buffers are not needed for the result: release them first.
  a.sources.clear();
  a.inputs.clear();
  if (got.in_sink) return written;
  js::Conv c(env);
  return c.finish(c.buffer(std::move(got.bytes)));
}

}  // namespace vk::archive

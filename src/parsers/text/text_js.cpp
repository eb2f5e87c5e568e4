#include "parsers/text/text_js.h"

#include <algorithm>
#include <cstring>

#include "binding/flat_js.h"
#include "core/roundtrip.h"
#include "parsers/text/codec.h"
#include "parsers/text/upsert.h"

namespace vk::text {

namespace {

// Small blobs share backing stores the way Node's small Buffers share its
// pool: one kept Buffer then holds at most kStoreSize bytes of other
// entries alive, and a large blob (kOwnStore or more) has memory of its own.
// Making one store per 64 KiB instead of one external Buffer per blob, and
// the Buffers as views from JavaScript, is what makes a large archive cheap.
constexpr size_t kStoreSize = size_t{64} << 10;
constexpr size_t kOwnStore = kStoreSize / 2;
constexpr double kNoStore = -1;

struct Piece {
  uint32_t store;
  uint32_t offset;
};

// Assigns pieces, in the order the builder reads them, to stores.
class StorePlan {
 public:
  // Where a piece of `size` bytes (more than 0) goes.
  Piece place(size_t size) {
    if (size >= kOwnStore || sizes_.empty() || !open_ || kStoreSize - sizes_.back() < size) {
      sizes_.push_back(0);
      open_ = size < kOwnStore;
    }
    Piece at{static_cast<uint32_t>(sizes_.size() - 1), static_cast<uint32_t>(sizes_.back())};
    sizes_.back() += size;
    return at;
  }
  std::span<const size_t> sizes() const { return sizes_; }

 private:
  std::vector<size_t> sizes_;
  bool open_ = false;
};

}  // namespace

js::JsResult text_archive_to_js(napi_env env, const TextArchiveRef& rec, bool decode) {
  // First where every piece goes (the decoded texts sized exactly), then the
  // stores, then the bytes and the numbers the builder reads.
  std::vector<size_t> decoded_sizes;
  std::vector<Piece> pieces;
  pieces.reserve(rec.entries.size() * (decode ? 2 : 1));
  if (decode) decoded_sizes.reserve(rec.entries.size());
  StorePlan plan;
  bool ascii = true;
  for (const auto& e : rec.entries) {
    ascii = ascii && std::all_of(e.name.begin(), e.name.end(), [](char ch) { return (ch & 0x80) == 0; });
    if (!e.raw_blob.empty()) pieces.push_back(plan.place(e.raw_blob.size()));
    if (decode) {
      size_t size = decoded_entry_size(entry_kind(e.name, e.is_dat), e.raw_blob);
      decoded_sizes.push_back(size);
      if (size) pieces.push_back(plan.place(size));
    }
  }
  js::Flat flat(env);
  std::vector<uint8_t*> stores;
  stores.reserve(plan.sizes().size());
  // With more than one store, each is the memory of a Buffer made natively,
  // which comes uncleared (clearing a large archive's stores costs about as
  // much as filling them): the plan tiles every store with pieces, and every
  // piece is written in full below before the builder can hand out any of
  // it. A single store is a plain ArrayBuffer, one object less for a small
  // archive.
  const bool uncleared = plan.sizes().size() > 1;
  for (size_t size : plan.sizes()) {
    void* data = nullptr;
    napi_value store;
    if (size >= js::kNodeMemoryBelow) {
      data = js::new_buffer_memory(env, size, &store).data();
      if (!store) return std::unexpected(generic_failure("out of memory"));
    } else if (uncleared) {
      VK_NAPI(napi_create_buffer(env, size, &data, &store), "Failed to create napi buffer");
    } else {
      VK_NAPI(napi_create_arraybuffer(env, size, &data, &store), "Failed to create napi buffer");
    }
    stores.push_back(static_cast<uint8_t*>(data));
    flat.value(store);
  }

  flat.count(rec.entries.size());
  flat.boolean(decode);
  flat.boolean(ascii);
  // A piece's store and length (no store for no bytes), its bytes written
  // where the plan put them.
  auto put = [&, next = size_t{0}](size_t size, auto&& write) mutable {
    if (size == 0) {
      flat.num(kNoStore);
      flat.num(0);
      return;
    }
    const Piece& at = pieces[next++];
    write(std::span<uint8_t>(stores[at.store] + at.offset, size));
    flat.num(at.store);
    flat.count(size);
  };
  for (size_t i = 0; i < rec.entries.size(); ++i) {
    const TextArchiveEntryRef& e = rec.entries[i];
    flat.num(e.file_number);
    flat.str(e.name);
    flat.num(e.is_dat);
    put(e.raw_blob.size(), [&](std::span<uint8_t> dst) { std::memcpy(dst.data(), e.raw_blob.data(), dst.size()); });
    if (decode) {
      put(decoded_sizes[i], [&](std::span<uint8_t> dst) {
        decode_entry_into(entry_kind(e.name, e.is_dat), e.raw_blob, dst);
      });
    }
  }
  flat.boolean(rec.ole_time.has_value());
  if (rec.ole_time) flat.num(*rec.ole_time);
  return flat.build(js::Builder::text_archive);
}

std::expected<TextArchiveRef, Error> text_archive_from_js(js::Walk& walk, napi_value value) {
  VK_TRY_VOID(walk.run(js::Walker::text_archive, value));
  TextArchiveRef out;
  const size_t count = walk.count();
  // Every counted entry was walked, so the count is backed by values.
  out.entries.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    TextArchiveEntryRef& e = out.entries.emplace_back();
    e.file_number = walk.u32();
    e.name = walk.str();
    e.is_dat = walk.u32();
    e.raw_blob = walk.buffer();
  }
  if (walk.flag()) out.ole_time = walk.num();
  VK_TRY_VOID(walk.finish());
  return out;
}

js::JsResult ParseTextArchive::call(napi_env env, std::span<napi_value, 2> args, napi_value) {
  VK_TRY(js::BufferView data, js::buffer_from_js(env, args[0]));
  VK_TRY(std::optional<bool> decode, js::optional_bool_from_js(env, args[1]));
  // The record borrows the payload's bytes; the conversion copies them into
  // the result's own stores before any script runs.
  auto archive = text::read_text_archive_ref(data.bytes());
  if (!archive) return std::unexpected(generic_failure(archive.error()));
  return text::text_archive_to_js(env, *archive, decode.value_or(false));
}

js::JsResult SerializeTextArchive::call(napi_env env, std::span<napi_value, 1> args, napi_value) {
  js::Walk walk(env);
  VK_TRY(text::TextArchiveRef archive, text::text_archive_from_js(walk, args[0]));
  auto size = text::text_archive_size(archive, js::buffer_max_length());
  if (!size) return std::unexpected(generic_failure(size.error()));
  // Written straight into the result's memory.
  void* data = nullptr;
  napi_value out = nullptr;
  if (*size >= js::kNodeMemoryBelow) {
    data = js::new_buffer_memory(env, *size, &out).data();
    if (!out) return std::unexpected(generic_failure(kTextArchiveTooLarge));
  } else {
    VK_NAPI(napi_create_buffer(env, *size, &data, &out), "Failed to create napi buffer");
  }
  text::write_text_archive_into(archive, std::span<uint8_t>(static_cast<uint8_t*>(data), *size));
  return out;
}

js::JsResult VerifyTextArchiveRoundtrip::call(napi_env env, std::span<napi_value, 1> args, napi_value) {
  VK_TRY(js::BufferView data, js::buffer_from_js(env, args[0]));
  RoundtripResult result = text::check_text_archive_roundtrip(data.bytes());
  data.release();
  js::Conv c(env);
  return c.finish(js::roundtrip_result_to_js(c, result));
}

js::JsResult UpsertTextArchiveEntry::call(napi_env env, std::span<napi_value, 4> args, napi_value) {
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
}

}  // namespace vk::text

// The plain makers: single values made through Node-API, each failure kept
// by the Conv that made it. Objects and lists are made by the builders
// (binding/flat_js.h), the few small ones of this file included.
#include <sys/mman.h>

#include <cstdint>
#include <cstdlib>
#include <utility>

#include "binding/flat_js.h"
#include "binding/boundary_js.h"
#include "core/roundtrip.h"

namespace vk::js {

void Conv::fail(Error err) {
  if (failed_) return;
  failed_ = true;
  error_ = std::move(err);
}

JsResult Conv::finish(napi_value v) {
  if (failed_) return std::unexpected(error_);
  if (!v) return std::unexpected(generic_failure("conversion produced no value"));
  return v;
}

template <class Call>
napi_value Conv::make(const char* text, Call&& call) {
  if (failed_) return nullptr;
  return take([&]() -> JsResult {
    napi_value out;
    VK_NAPI(call(&out), text);
    return out;
  }());
}

napi_value Conv::boolean(bool v) {
  return make("Failed to convert a native bool into a JavaScript boolean",
              [&](napi_value* out) { return napi_get_boolean(env_, v, out); });
}

napi_value Conv::string(std::string_view utf8) {
  return make("Failed to convert a native string into a JavaScript string",
              [&](napi_value* out) { return napi_create_string_utf8(env_, utf8.data(), utf8.size(), out); });
}

napi_value Conv::undefined() {
  return make("Failed to create napi undefined value", [&](napi_value* out) { return napi_get_undefined(env_, out); });
}

namespace {
constexpr const char* kBufferText = "Failed to create napi buffer";
}  // namespace

napi_value Conv::empty_buffer() {
  return make(kBufferText, [&](napi_value* out) {
    void* data;
    return napi_create_buffer(env_, 0, &data, out);
  });
}

napi_value Conv::external_buffer(void* data, size_t size, napi_finalize finalize, void* hint) {
  napi_value out;
  napi_status st = napi_create_external_buffer(env_, size, data, finalize, hint, &out);
  if (st == napi_ok) return out;
  if (st == napi_no_external_buffers_allowed) {
    void* copy;
    st = napi_create_buffer_copy(env_, size, data, &copy, &out);
    finalize(env_, data, hint);
    if (st == napi_ok) return out;
  }
  // Any other failure may already have handed the bytes to their finalizer,
  // so they are not freed here: a leak on a path that does not happen in
  // practice beats a double free.
  fail(napi_failure(st, kBufferText));
  return nullptr;
}

napi_value Conv::buffer(std::vector<uint8_t>&& bytes) {
  if (failed_) return nullptr;
  if (bytes.empty()) {
    bytes = {};
    return empty_buffer();
  }
  auto* owned = new std::vector<uint8_t>(std::move(bytes));
  return external_buffer(
      owned->data(), owned->size(), [](napi_env, void*, void* hint) { delete static_cast<std::vector<uint8_t>*>(hint); },
      owned);
}

namespace {

// A large result usually lands in memory freshly mapped for it, whose first
// touch costs one fault per 4 KiB page: more than decoding into it. Asking
// for huge pages over the whole 2 MiB pages inside it makes that one fault
// per 2 MiB. Only advice: the bytes and the mapping stay as they are.
void advise_huge_pages(void* data, size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (n < 2 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + n) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)n;
#endif
}

}  // namespace

std::span<uint8_t> new_buffer_memory(napi_env env, uint64_t n, napi_value* out) {
  *out = nullptr;
  void* data = nullptr;
  napi_value buf = nullptr;
  if (n > SIZE_MAX) return {};
  if (n >= kNodeMemoryBelow) {
    data = std::malloc(static_cast<size_t>(n));
    if (!data) return {};
    if (napi_create_external_buffer(env, static_cast<size_t>(n), data,
                                    [](napi_env, void* d, void*) { std::free(d); }, nullptr, &buf) != napi_ok) {
      std::free(data);
      clear_pending_exception(env);
      return {};
    }
  } else if (napi_create_buffer(env, static_cast<size_t>(n), &data, &buf) != napi_ok ||
             (n != 0 && data == nullptr)) {
    clear_pending_exception(env);
    return {};
  }
  *out = buf;
  advise_huge_pages(data, static_cast<size_t>(n));
  return {static_cast<uint8_t*>(data), static_cast<size_t>(n)};
}

napi_value Conv::buffer(HeapBytes&& bytes) {
  if (failed_) return nullptr;
  if (bytes.empty()) {
    bytes = {};
    return empty_buffer();
  }
  const size_t size = bytes.size();
  return external_buffer(bytes.release(), size, [](napi_env, void* data, void*) { std::free(data); }, nullptr);
}

napi_value Conv::buffer_copy(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return empty_buffer();
  return make(kBufferText, [&](napi_value* out) {
    void* data;
    return napi_create_buffer_copy(env_, bytes.size(), bytes.data(), &data, out);
  });
}

napi_value Conv::u32_list(std::span<const uint32_t> items) {
  if (failed_) return nullptr;
  Flat f(env_);
  f.count(items.size());
  f.u32s(items);
  return take(f.build(Builder::u32_list));
}

napi_value roundtrip_result_to_js(Conv& c, const RoundtripResult& r) {
  if (!c.ok()) return nullptr;
  Flat f(c.env());
  f.boolean(r.ok);
  f.num(r.size_bytes);
  f.num(r.first_diff_byte);
  return c.take(f.build(Builder::roundtrip));
}

}  // namespace vk::js

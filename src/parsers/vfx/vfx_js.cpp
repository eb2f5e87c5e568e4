// Effect entries at the JavaScript boundary: the record tree to plain objects
// and back, and the three synchronous exports. Both directions walk the
// record descriptions of the codec (vfx_schema.h) over one flat run of
// numbers; the JavaScript halves, vfx_entry.builder.js (objects from the
// run) and vfx_entry.walker.js (the run from an object), follow the same
// descriptions field by field, so property names and their order are those
// of the byte layout.
#include "parsers/vfx/vfx_js.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "binding/flat_js.h"
#include "core/roundtrip.h"
#include "binding/walk_js.h"
#include "parsers/vfx/vfx_schema.h"

namespace vk::vfx {
namespace {

// The most a reused entry keeps between calls.
constexpr size_t kKeptEntryBytes = size_t{1} << 20;

using js::Conv;

// ---------------------------------------------------------------------------
// To JavaScript
//
// Every number of the entry goes into one flat run, in the order of the
// record descriptions; vfx_entry.builder.js reads it in the same order and
// makes all the objects in one call. Names go over as their codes.

template <size_t N>
double name_code(std::string_view s, const std::array<std::string_view, N>& names) {
  const auto it = std::find(names.begin(), names.end(), s);
  return it == names.end() ? -1 : static_cast<double>(it - names.begin());
}

class ToFlat {
 public:
  explicit ToFlat(js::Flat& f) : f_(f) {}
  bool ok() const { return !err_; }
  std::optional<Error>& error() { return err_; }

  void u8(const char*, uint32_t v) { f_.num(v); }
  void u16(const char*, uint32_t v) { f_.num(v); }
  void u32(const char*, uint32_t v) { f_.num(v); }
  void i16(const char*, int32_t v) { f_.num(v); }
  void i32(const char*, int32_t v) { f_.num(v); }
  void f32(const char*, double v) { f_.num(v); }
  void unit8(const char*, double v) { f_.num(v); }
  void unit16(const char*, double v) { f_.num(v); }
  // The builder knows these lengths; the reader always gives exactly them.
  void f32s(const char* n, const std::vector<double>& v, size_t len) {
    if (fixed(n, v.size(), len)) f_.nums(v);
  }
  void unit16s(const char* n, const std::vector<double>& v, size_t len) { f32s(n, v, len); }
  void u8s(const char* n, const std::vector<uint32_t>& v, size_t len) {
    if (fixed(n, v.size(), len)) f_.u32s(v);
  }
  void raw_bytes(const char* n, const std::vector<uint32_t>& v, size_t len) { u8s(n, v, len); }
  void object_count(const char*, uint32_t v) { f_.num(v); }
  void object_type(const char* n, const std::string& s) { code(n, s, kObjectTypeNames); }
  void interpolation(const char* n, const std::string& s) { code(n, s, kInterpolationNames); }
  // The kind's code, a mask of the variants present, then each of them.
  void configuration(const char* n, const VfxConfiguration& cfg) {
    code(n, cfg.kind, kObjectTypeNames);
    double mask = 0, bit = 1;
    schema::for_each_config_variant([&](const auto& v) {
      if (cfg.*(v.member)) mask += bit;
      bit *= 2;
      return true;
    });
    f_.num(mask);
    schema::for_each_config_variant([&](const auto& v) {
      if (const auto& rec = cfg.*(v.member)) schema::fields(*this, *rec);
      return ok();
    });
  }
  template <class R>
  void record(const char*, const char*, const R& r) {
    schema::fields(*this, r);
  }
  template <class T>
  void patch_count(const T&, const VfxPatchCount& pc) {
    schema::fields(*this, pc);
  }

  // One track: its timestamps, then its values, each after its length.
  template <class T>
  bool track(const T& t, const VfxObjectPatch& patch) {
    using V = typename T::Value;
    const auto& rec = patch.*(t.track);
    f_.count(rec.timestamps.size());
    f_.u32s(rec.timestamps);
    const auto& vals = rec.*(t.values);
    f_.count(vals.size());
    if constexpr (std::is_same_v<V, double>) {
      f_.nums(vals);
    } else if constexpr (std::is_same_v<V, VfxColor>) {
      double* out = f_.room(4 * vals.size());
      for (const VfxColor& c : vals) {
        *out++ = c.blue;
        *out++ = c.green;
        *out++ = c.red;
        *out++ = c.alpha;
      }
    } else {
      f_.i32s(vals);
    }
    return true;
  }

 private:
  bool fixed(const char* n, size_t got, size_t want) {
    if (got == want) return true;
    fail(generic_failure(std::string("vfx: ") + n + " holds " + std::to_string(got) + " numbers, not " +
                         std::to_string(want)));
    return false;
  }
  template <size_t N>
  void code(const char* n, const std::string& s, const std::array<std::string_view, N>& names) {
    const double c = name_code(s, names);
    if (c < 0) fail(generic_failure(std::string("vfx: ") + n + " '" + s + "' has no code"));
    f_.num(c);
  }
  void fail(Error e) {
    if (!err_) err_ = std::move(e);
  }

  js::Flat& f_;
  std::optional<Error> err_;
};

// ---------------------------------------------------------------------------
// From JavaScript
//
// vfx_entry.walker.js reads the entry object in the order of the record
// descriptions and hands over one flat run; FromFlat walks the same
// descriptions over it. Failures (a missing field, a wrong type, with their
// " on {type}.{field}" contexts) are made by the walk itself.

class FromFlat {
 public:
  explicit FromFlat(js::Walk& w) : w_(w) {}
  bool ok() const { return true; }

  // Fills `e` completely; lists keep the memory they have.
  void entry(VfxEntry& e) {
    schema::fields(*this, e.header);
    e.objects.resize(bounded(w_.count()));
    for (VfxObjectHeader& o : e.objects) schema::fields(*this, o);
    e.patches.resize(bounded(w_.count()));
    for (VfxObjectPatch& p : e.patches) {
      schema::for_each_track([&](const auto& t) {
        track(t, p.*(t.track));
        return true;
      });
    }
  }

  void u8(const char*, uint32_t& f) { f = w_.u32(); }
  void u16(const char*, uint32_t& f) { f = w_.u32(); }
  void u32(const char*, uint32_t& f) { f = w_.u32(); }
  void i16(const char*, int32_t& f) { f = w_.i32(); }
  void i32(const char*, int32_t& f) { f = w_.i32(); }
  void f32(const char*, double& f) { f = w_.num(); }
  void unit8(const char*, double& f) { f = w_.num(); }
  void unit16(const char*, double& f) { f = w_.num(); }
  // Fixed-length in the file, any length here: the writer pads or cuts.
  void f32s(const char*, std::vector<double>& v, size_t) { numbers(v); }
  void unit16s(const char*, std::vector<double>& v, size_t) { numbers(v); }
  void u8s(const char*, std::vector<uint32_t>& v, size_t) { numbers(v); }
  void raw_bytes(const char*, std::vector<uint32_t>& v, size_t) { numbers(v); }
  void object_count(const char*, uint32_t& f) { f = w_.u32(); }
  // Names are carried unchecked; the writer refuses unknown ones.
  void object_type(const char*, std::string& s) { s = w_.str(); }
  void interpolation(const char*, std::string& s) { s = w_.str(); }
  // `kind`, then every variant that is given.
  void configuration(const char*, VfxConfiguration& cfg) {
    cfg.kind = w_.str();
    schema::for_each_config_variant([&](const auto& var) {
      auto& variant = cfg.*(var.member);
      if (!w_.flag()) {
        variant.reset();
      } else {
        if (!variant) variant.emplace();
        schema::fields(*this, *variant);
      }
      return true;
    });
  }
  template <class R>
  void record(const char*, const char*, R& r) {
    schema::fields(*this, r);
  }
  template <class T>
  void patch_count(const T&, VfxPatchCount& pc) {
    schema::fields(*this, pc);
  }

  template <class T, class Rec>
  void track(const T& t, Rec& rec) {
    using V = typename T::Value;
    numbers(rec.timestamps);
    auto& vals = rec.*(t.values);
    if constexpr (std::is_same_v<V, VfxColor>) {
      vals.resize(bounded(w_.count()));
      for (VfxColor& c : vals) schema::fields(*this, c);
    } else {
      numbers(vals);
    }
  }

 private:
  // A count, bounded by what the run still holds (every element takes at
  // least one number); a run that disagrees fails in finish().
  size_t bounded(size_t n) { return std::min(n, w_.numbers_left()); }
  template <class T>
  void numbers(std::vector<T>& out) {
    out.resize(bounded(w_.count()));
    for (T& x : out) {
      if constexpr (std::is_same_v<T, double>) {
        x = w_.num();
      } else if constexpr (std::is_same_v<T, int32_t>) {
        x = w_.i32();
      } else {
        x = w_.u32();
      }
    }
  }

  js::Walk& w_;
};

}  // namespace

napi_value vfx_entry_to_js(Conv& c, VfxEntry& entry) {
  js::Flat f(c.env());
  ToFlat io(f);
  schema::fields(io, entry.header);
  f.count(entry.objects.size());
  for (const VfxObjectHeader& o : entry.objects) schema::fields(io, o);
  f.count(entry.patches.size());
  for (const VfxObjectPatch& p : entry.patches) {
    schema::for_each_track([&](const auto& t) { return io.track(t, p); });
  }
  if (auto& err = io.error()) {
    c.fail(std::move(*err));
    return nullptr;
  }
  return c.take(f.build(js::Builder::vfx_entry));
}

std::expected<void, Error> vfx_entry_from_js(napi_env env, napi_value value, VfxEntry& entry) {
  js::Walk walk(env);
  VK_TRY_VOID(walk.run(js::Walker::vfx_entry, value));
  FromFlat(walk).entry(entry);
  return walk.finish();
}

namespace {

std::expected<RoundtripResult, std::string> verify_op(std::span<const uint8_t> bytes) {
  return verify_vfx_entry_roundtrip(bytes);
}

// The memory the lists of an entry hold, roughly.
size_t held_bytes(const VfxEntry& e) {
  size_t n = e.objects.capacity() * sizeof(VfxObjectHeader) + e.patches.capacity() * sizeof(VfxObjectPatch);
  for (const VfxObjectPatch& patch : e.patches) {
    schema::for_each_track([&](const auto& t) {
      const auto& rec = patch.*(t.track);
      const auto& vals = rec.*(t.values);
      n += rec.timestamps.capacity() * sizeof(uint32_t) + vals.capacity() * sizeof(vals[0]);
      return true;
    });
  }
  return n;
}

}  // namespace

js::JsResult SerializeVfxEntry::call(napi_env env, std::span<napi_value, 1> args, napi_value) {
  // One entry per thread, reused so that its lists keep their memory from
  // call to call; a call made while it is in use (a getter that calls
  // back in) gets one of its own.
  thread_local VfxEntry kept;
  thread_local std::vector<uint8_t> kept_bytes;
  thread_local bool kept_busy = false;
  VfxEntry own;
  std::vector<uint8_t> own_bytes;
  const bool reuse = !kept_busy;
  VfxEntry& entry = reuse ? kept : own;
  std::vector<uint8_t>& bytes = reuse ? kept_bytes : own_bytes;
  kept_busy = kept_busy || reuse;
  js::JsResult out = [&]() -> js::JsResult {
    VK_TRY_VOID(vfx_entry_from_js(env, args[0], entry));
    auto written = write_vfx_entry_into(entry, bytes);
    if (!written) return std::unexpected(generic_failure(written.error()));
    js::Conv c(env);
    return c.finish(c.buffer_copy(bytes));
  }();
  if (reuse) {
    if (held_bytes(kept) > kKeptEntryBytes) kept = VfxEntry{};
    if (kept_bytes.capacity() > kKeptEntryBytes) kept_bytes = std::vector<uint8_t>{};
    kept_busy = false;
  }
  return out;
}

js::JsResult VerifyVfxRoundtrip::call(napi_env env, std::span<napi_value, 1> args, napi_value self) {
  return js::BufferRow<&verify_op, &js::roundtrip_result_to_js>::call(env, args, self);
}

}  // namespace vk::vfx

// Effect entries at the JavaScript boundary: the record tree to plain objects
// and back, and the three synchronous exports. Both directions walk the same
// record descriptions as the codec (vfx_schema.h), so property names and
// their order are those of the byte layout.
#include "parsers/vfx/vfx_js.h"

#include <algorithm>
#include <array>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "lib/exports.h"
#include "lib/flat_js.h"
#include "lib/walk_js.h"
#include "lib/roundtrip.h"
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
// descriptions and writes its numbers into one flat run; FromFlat walks the
// same descriptions over that run. Where the walker stopped, FromFlat makes
// the error the way a property-by-property reader would: by running the
// field's reader on the value the walker stopped at, so statuses and texts
// are the readers' own, and by adding " on {type}.{field}" for every
// enclosing field on the way out, innermost first.

Error vfx_missing_field_error(const char* name) {
  return new_error(Status::InvalidArg, std::string("Missing field `") + name + "`");
}

Error vfx_field_error_context(Error err, const char* type, const char* field) {
  return js::with_field_context(std::move(err), type, field);
}

enum class Kind { U32, I32, F64, Text, List };

class FromFlat {
 public:
  FromFlat(napi_env env, const js::Walked& w, napi_value input) : env_(env), w_(w), input_(input) {}
  bool ok() const { return !err_; }

  // Fills `e` completely; lists keep the memory they have.
  std::expected<void, Error> entry(VfxEntry& e) {
    type_ = "VfxEntry";
    enter_record(0);
    record("header", "VfxHeader", e.header);
    list_field("objects", e.objects, [&](VfxObjectHeader& o) { element_record("VfxObjectHeader", o); });
    list_field("patches", e.patches, [&](VfxObjectPatch& p) { element_record("VfxObjectPatch", p); });
    if (err_) return std::unexpected(std::move(*err_));
    if (p_ != w_.numbers().size() || w_.stopped()) {
      return std::unexpected(disagree("the end of the entry"));
    }
    return {};
  }

  // Record hooks, in the order the descriptions call them.
  void u8(const char* n, uint32_t& f) { u32(n, f); }
  void u16(const char* n, uint32_t& f) { u32(n, f); }
  void u32(const char* n, uint32_t& f) {
    if (field(n, Kind::U32)) f = js::number_to_u32(next());
  }
  void i16(const char* n, int32_t& f) { i32(n, f); }
  void i32(const char* n, int32_t& f) {
    if (field(n, Kind::I32)) f = js::number_to_i32(next());
  }
  void f32(const char* n, double& f) {
    if (field(n, Kind::F64)) f = next();
  }
  void unit8(const char* n, double& f) { f32(n, f); }
  void unit16(const char* n, double& f) { f32(n, f); }
  // Fixed-length in the file, any length here: the writer pads or cuts.
  void f32s(const char* n, std::vector<double>& v, size_t) { number_list(n, v, Kind::F64); }
  void unit16s(const char* n, std::vector<double>& v, size_t) { number_list(n, v, Kind::F64); }
  void u8s(const char* n, std::vector<uint32_t>& v, size_t) { number_list(n, v, Kind::U32); }
  void raw_bytes(const char* n, std::vector<uint32_t>& v, size_t) { number_list(n, v, Kind::U32); }
  void object_count(const char* n, uint32_t& f) { u32(n, f); }
  // Names are carried unchecked; the writer refuses unknown ones.
  void object_type(const char* n, std::string& s) { name(n, s, kObjectTypeNames); }
  void interpolation(const char* n, std::string& s) { name(n, s, kInterpolationNames); }
  // `kind` as text, then every variant that is given, whatever `kind` says.
  void configuration(const char* n, VfxConfiguration& cfg) {
    nested(n, "VfxConfiguration", [&] {
      name("kind", cfg.kind, kObjectTypeNames);
      schema::for_each_config_variant([&](const auto& var) {
        if (!ok()) return false;
        auto& variant = cfg.*(var.member);
        if (next() == 0) {
          variant.reset();
        } else {
          if (!variant) variant.emplace();
          nested(var.name, var.type_name, [&] { schema::fields(*this, *variant); });
        }
        return ok();
      });
    });
  }
  template <class R>
  void record(const char* n, const char* type, R& r) {
    nested(n, type, [&] { schema::fields(*this, r); });
  }
  template <class T>
  void patch_count(const T& t, VfxPatchCount& pc) {
    record(t.count_name, "VfxPatchCount", pc);
  }

 private:
  // Records: an object record and a patch group are list elements; the
  // rest are fields. The walker notes the depth of a record whose value is
  // undefined or null.
  template <class F>
  void nested(const char* n, const char* type, F&& body) {
    if (!ok() || read_from_holder(n)) return;
    if (record_stops_here()) {
      auto value = w_.stop_value();
      if (!value) return fail(std::move(value).error());
      if (is_undefined(*value)) return fail(vfx_missing_field_error(n));
      holder_ = *value;
    }
    const char* outer = type_;
    type_ = type;
    ++depth_;
    body();
    --depth_;
    type_ = outer;
    if (err_) err_ = vfx_field_error_context(std::move(*err_), outer, n);
  }
  void element_record(const char* type, VfxObjectHeader& o) {
    element(type, [&] { schema::fields(*this, o); });
  }
  void element_record(const char* type, VfxObjectPatch& patch) {
    element(type, [&] {
      schema::for_each_track([&](const auto& t) {
        nested(t.name, t.type_name, [&] { track(t, patch.*(t.track)); });
        return ok();
      });
    });
  }
  // An element whose value cannot hold properties fails at its first field.
  template <class F>
  void element(const char* type, F&& body) {
    if (!ok()) return;
    if (record_stops_here()) {
      auto value = w_.stop_value();
      if (!value) return fail(std::move(value).error());
      holder_ = *value;
    }
    const char* outer = type_;
    type_ = type;
    ++depth_;
    body();
    --depth_;
    type_ = outer;
  }
  template <class T, class Rec>
  void track(const T& t, Rec& rec) {
    using V = typename T::Value;
    number_list("timestamps", rec.timestamps, Kind::U32);
    if constexpr (std::is_same_v<V, double>) {
      number_list(t.values_name, rec.*(t.values), Kind::F64);
    } else if constexpr (std::is_same_v<V, VfxColor>) {
      list_field(t.values_name, rec.*(t.values), [&](VfxColor& c) {
        element("VfxColor", [&] { schema::fields(*this, c); });
      });
    } else {
      number_list(t.values_name, rec.*(t.values), Kind::I32);
    }
  }

  void enter_record(int depth) {
    if (stops_here() && stop_where() == depth) holder_ = input_;
  }
  // Whether the walker stopped at the next number.
  bool stops_here() const { return w_.stopped() && p_ == w_.numbers().size(); }
  bool record_stops_here() { return stops_here() && stop_where() == depth_ + 1; }
  double stop_where() {
    auto where = w_.stop_where();
    return where ? *where : -2;
  }

  // When the current record's value is undefined or null, reading its
  // first field fails as a property read; true when that happened here.
  bool read_from_holder(const char* n) {
    if (!holder_) return false;
    napi_value holder = holder_;
    holder_ = nullptr;
    auto got = js::get_field(env_, holder, n);
    fail(got ? disagree(n) : vfx_field_error_context(std::move(got).error(), type_, n));
    return true;
  }
  // A field of the current record. False when it cannot be taken: then the
  // error is kept.
  bool field(const char* n, Kind kind) {
    if (!ok() || read_from_holder(n)) return false;
    if (!stops_here()) return true;
    auto value = w_.stop_value();
    if (!value) {
      fail(std::move(value).error());
    } else if (is_undefined(*value)) {
      fail(vfx_missing_field_error(n));
    } else {
      auto err = reader_error(*value, kind);
      fail(vfx_field_error_context(err ? std::move(*err) : disagree(n), type_, n));
    }
    return false;
  }
  // A number element of a list; its failure names no index.
  bool number_element(Kind kind) {
    if (!stops_here()) return true;
    auto value = w_.stop_value();
    if (!value) {
      fail(std::move(value).error());
    } else {
      auto err = reader_error(*value, kind);
      fail(err ? std::move(*err) : disagree("a list element"));
    }
    return false;
  }
  // What the reader of `kind` gives for a value the walker did not take.
  std::optional<Error> reader_error(napi_value value, Kind kind) {
    switch (kind) {
      case Kind::U32:
        if (auto r = js::u32_from_js(env_, value); !r) return std::move(r).error();
        break;
      case Kind::I32:
        if (auto r = js::i32_from_js(env_, value); !r) return std::move(r).error();
        break;
      case Kind::F64:
        if (auto r = js::f64_from_js(env_, value); !r) return std::move(r).error();
        break;
      case Kind::Text:
        if (auto r = js::string_from_js(env_, value); !r) return std::move(r).error();
        break;
      case Kind::List:
        if (auto r = js::array_from_js(env_, value); !r) return std::move(r).error();
        break;
    }
    return std::nullopt;
  }

  // A list of numbers: its length, then the numbers, taken as one run up
  // to where the walker stopped (if it stopped inside the list, at the
  // element after the last one written).
  template <class T>
  void number_list(const char* n, std::vector<T>& out, Kind kind) {
    if (!field(n, Kind::List)) return;
    const double len = next();
    if (!ok()) return;
    const std::span<const double> run = w_.numbers().subspan(p_);
    const size_t taken = static_cast<size_t>(std::min(len, static_cast<double>(run.size())));
    out.resize(taken);
    for (size_t i = 0; i < taken; ++i) {
      if constexpr (std::is_same_v<T, double>) {
        out[i] = run[i];
      } else if constexpr (std::is_same_v<T, int32_t>) {
        out[i] = js::number_to_i32(run[i]);
      } else {
        out[i] = js::number_to_u32(run[i]);
      }
    }
    p_ += taken;
    if (static_cast<double>(taken) < len) {
      if (number_element(kind)) fail(disagree(n));
    }
    if (err_) err_ = vfx_field_error_context(std::move(*err_), type_, n);
  }
  // A list: its length, then each element. Nothing is reserved beyond what
  // the run can hold.
  template <class T, class F>
  void list_field(const char* n, std::vector<T>& out, F&& elem) {
    if (!field(n, Kind::List)) return;
    const double len = next();
    if (!ok()) return;
    // Every element takes at least one number.
    out.resize(static_cast<size_t>(std::min(len, static_cast<double>(w_.numbers().size() - p_ + 1))));
    for (size_t i = 0; static_cast<double>(i) < len && ok(); ++i) {
      if (i == out.size()) out.emplace_back();
      elem(out[i]);
    }
    if (err_) err_ = vfx_field_error_context(std::move(*err_), type_, n);
  }
  template <size_t N>
  void name(const char* n, std::string& s, const std::array<std::string_view, N>& names) {
    if (!field(n, Kind::Text)) return;
    const double code = next();
    if (!ok()) return;
    if (code >= 0 && code < static_cast<double>(N)) {
      s = names[static_cast<size_t>(code)];
      return;
    }
    auto value = w_.side(side_++);
    if (!value) return fail(std::move(value).error());
    auto text = js::string_from_js(env_, *value);
    if (!text) return fail(vfx_field_error_context(std::move(text).error(), type_, n));
    s = std::move(*text);
  }

  double next() {
    if (p_ < w_.numbers().size()) return w_.numbers()[p_++];
    if (ok()) fail(disagree("a number past the end"));
    return 0;
  }
  bool is_undefined(napi_value v) {
    napi_valuetype t;
    return napi_typeof(env_, v, &t) == napi_ok && t == napi_undefined;
  }
  Error disagree(std::string_view where) {
    return generic_failure("vfx: the argument walker and the reader disagree at " + std::string(where));
  }
  void fail(Error e) {
    if (!err_) err_ = std::move(e);
  }

  napi_env env_;
  const js::Walked& w_;
  napi_value input_;
  napi_value holder_ = nullptr;
  const char* type_ = "";
  int depth_ = 0;
  size_t p_ = 0;
  uint32_t side_ = 0;
  std::optional<Error> err_;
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
  VK_TRY(js::Walked walked, walk.run(js::Walker::vfx_entry, value));
  return FromFlat(env, walked, value).entry(entry);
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
}  // namespace vk::vfx

namespace vk::api {

napi_value parse_vfx_entry(napi_env env, napi_callback_info info) {
  return js::buffer_export<&vfx::read_vfx_entry, &vfx::vfx_entry_to_js>(env, info);
}

napi_value serialize_vfx_entry(napi_env env, napi_callback_info info) {
  return js::run_sync<1>(env, info, [env](std::span<napi_value, 1> args, napi_value) -> js::JsResult {
    // One entry per thread, reused so that its lists keep their memory from
    // call to call; a call made while it is in use (a getter that calls
    // back in) gets one of its own.
    thread_local vfx::VfxEntry kept;
    thread_local std::vector<uint8_t> kept_bytes;
    thread_local bool kept_busy = false;
    vfx::VfxEntry own;
    std::vector<uint8_t> own_bytes;
    const bool reuse = !kept_busy;
    vfx::VfxEntry& entry = reuse ? kept : own;
    std::vector<uint8_t>& bytes = reuse ? kept_bytes : own_bytes;
    kept_busy = kept_busy || reuse;
    js::JsResult out = [&]() -> js::JsResult {
      VK_TRY_VOID(vfx::vfx_entry_from_js(env, args[0], entry));
      auto written = vfx::write_vfx_entry_into(entry, bytes);
      if (!written) return std::unexpected(generic_failure(written.error()));
      js::Conv c(env);
      return c.finish(c.buffer_copy(bytes));
    }();
    if (reuse) {
      if (vfx::held_bytes(kept) > vfx::kKeptEntryBytes) kept = vfx::VfxEntry{};
      if (kept_bytes.capacity() > vfx::kKeptEntryBytes) kept_bytes = std::vector<uint8_t>{};
      kept_busy = false;
    }
    return out;
  });
}

napi_value verify_vfx_roundtrip(napi_env env, napi_callback_info info) {
  return js::buffer_export<&vfx::verify_op, &js::roundtrip_result_to_js>(env, info);
}

}  // namespace vk::api

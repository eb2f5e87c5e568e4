// Effect entries at the JavaScript boundary: the record tree to plain objects
// and back, and the three synchronous exports. Both directions walk the same
// record descriptions as the codec (vfx_schema.h), so property names and
// their order are those of the byte layout.
#include "parsers/vfx/vfx_js.h"

#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>

#include "lib/roundtrip.h"
#include "parsers/vfx/vfx_schema.h"

namespace vk::vfx {
namespace {

using js::Conv;

// ---------------------------------------------------------------------------
// To JavaScript

template <class R>
napi_value record_to_js(Conv& c, const R& r);
napi_value vfx_configuration_to_js(Conv& c, const VfxConfiguration& cfg);

// Collects one record's properties, then defines them in a single call.
class ToJs {
 public:
  explicit ToJs(Conv& c) : c_(c) {}
  bool ok() const { return c_.ok(); }

  void u8(const char* n, uint32_t v) { add(n, c_.u32(v)); }
  void u16(const char* n, uint32_t v) { add(n, c_.u32(v)); }
  void u32(const char* n, uint32_t v) { add(n, c_.u32(v)); }
  void i16(const char* n, int32_t v) { add(n, c_.i32(v)); }
  void i32(const char* n, int32_t v) { add(n, c_.i32(v)); }
  void f32(const char* n, double v) { add(n, c_.f64(v)); }
  void unit8(const char* n, double v) { add(n, c_.f64(v)); }
  void unit16(const char* n, double v) { add(n, c_.f64(v)); }
  // Short fixed-length lists are made together with their record.
  void f32s(const char* n, const std::vector<double>& v, size_t) { add_numbers(n, v); }
  void unit16s(const char* n, const std::vector<double>& v, size_t) { add_numbers(n, v); }
  void u8s(const char* n, const std::vector<uint32_t>& v, size_t) { add(n, c_.u32_list(v)); }
  void raw_bytes(const char* n, const std::vector<uint32_t>& v, size_t) { add(n, c_.u32_list(v)); }
  void object_count(const char* n, uint32_t v) { add(n, c_.u32(v)); }
  void object_type(const char* n, const std::string& s) { add(n, c_.string(s)); }
  void interpolation(const char* n, const std::string& s) { add(n, c_.string(s)); }
  void configuration(const char* n, const VfxConfiguration& cfg) { add(n, vfx_configuration_to_js(c_, cfg)); }
  template <class R>
  void record(const char* n, const char*, const R& r) {
    add(n, record_to_js(c_, r));
  }
  template <class T>
  void patch_count(const T& t, const VfxPatchCount& pc) {
    add(t.count_name, record_to_js(c_, pc));
  }

  napi_value finish() { return c_.object(std::span<const Conv::Prop>(props_, n_)); }

 private:
  // The largest record, VfxObjectHeader, has 30 properties.
  static constexpr size_t kMaxProps = 30;
  void add(const char* name, napi_value v) {
    if (n_ == kMaxProps) return c_.fail(generic_failure("vfx: record has too many properties"));
    props_[n_++] = Conv::Prop{name, v};
  }
  void add_numbers(const char* name, const std::vector<double>& v) {
    if (n_ == kMaxProps) return c_.fail(generic_failure("vfx: record has too many properties"));
    props_[n_++] = Conv::numbers(name, v);
  }

  Conv& c_;
  Conv::Prop props_[kMaxProps];
  size_t n_ = 0;
};

template <class R>
napi_value record_to_js(Conv& c, const R& r) {
  ToJs io(c);
  schema::fields(io, r);
  return io.finish();
}

// `kind` first; the variants that the record holds follow as ordinary
// properties, and an absent one does not exist on the object.
napi_value vfx_configuration_to_js(Conv& c, const VfxConfiguration& cfg) {
  napi_value obj = c.object({{"kind", c.string(cfg.kind)}});
  schema::for_each_config_variant([&](const auto& v) {
    if (const auto& rec = cfg.*(v.member)) c.set_field(obj, v.name, record_to_js(c, *rec));
    return c.ok();
  });
  return obj;
}

napi_value vfx_colors_to_js(Conv& c, const std::vector<VfxColor>& colors) {
  return c.list(colors, [](Conv& cc, const VfxColor& col) { return record_to_js(cc, col); });
}

template <class T>
napi_value track_to_js(Conv& c, const T& t, const VfxObjectPatch& patch) {
  using V = typename T::Value;
  const auto& rec = patch.*(t.track);
  napi_value timestamps = c.u32_list(rec.timestamps);
  napi_value values;
  if constexpr (std::is_same_v<V, double>) {
    values = c.f64_list(rec.*(t.values));
  } else if constexpr (std::is_same_v<V, VfxColor>) {
    values = vfx_colors_to_js(c, rec.*(t.values));
  } else {
    values = c.i32_list(rec.*(t.values));
  }
  return c.object({{"timestamps", timestamps}, {t.values_name, values}});
}

napi_value vfx_objects_to_js(Conv& c, const std::vector<VfxObjectHeader>& objects) {
  return c.list(objects, [](Conv& cc, const VfxObjectHeader& o) { return record_to_js(cc, o); });
}

napi_value vfx_patches_to_js(Conv& c, const std::vector<VfxObjectPatch>& patches) {
  return c.list(patches, [](Conv& cc, const VfxObjectPatch& p) {
    Conv::Prop props[8];
    size_t n = 0;
    schema::for_each_track([&](const auto& t) {
      props[n++] = Conv::Prop{t.name, track_to_js(cc, t, p)};
      return cc.ok();
    });
    return cc.object(std::span<const Conv::Prop>(props, n));
  });
}

// ---------------------------------------------------------------------------
// From JavaScript

Error vfx_missing_field_error(const char* name) {
  return new_error(Status::InvalidArg, std::string("Missing field `") + name + "`");
}

Error vfx_field_error_context(Error err, const char* type, const char* field) {
  return js::with_field_context(std::move(err), type, field);
}

// Reads the fields of one record from its JavaScript value, in the order the
// description calls them. The first failure is kept and no later property is
// touched, so no later getter runs.
class FromJs {
 public:
  FromJs(napi_env env, napi_value obj, const char* type) : env_(env), obj_(obj), type_(type) {}
  bool ok() const { return !err_; }

  template <class R>
  std::expected<R, Error> finish(R&& rec) {
    if (err_) return std::unexpected(std::move(*err_));
    return std::move(rec);
  }

  // A required property: undefined is "Missing field" (no context of its
  // own); a failing read or conversion gets " on {type}.{field}".
  template <class T, class F>
  void field(const char* name, T& out, F&& conv) {
    if (auto v = get(name)) {
      convert(name, *v, out, conv);
    } else if (ok()) {
      fail(vfx_missing_field_error(name));
    }
  }
  // An optional property: undefined leaves it absent; null is a value.
  template <class T, class F>
  void optional(const char* name, std::optional<T>& out, F&& conv) {
    if (auto v = get(name)) convert(name, *v, out.emplace(), conv);
  }

  // Readers of number lists.
  auto u32_list() {
    return [env = env_](napi_value v) { return js::u32_list_from_js(env, v); };
  }
  auto i32_list() {
    return [env = env_](napi_value v) { return js::i32_list_from_js(env, v); };
  }
  auto f64_list() {
    return [env = env_](napi_value v) { return js::f64_list_from_js(env, v); };
  }

  void u8(const char* n, uint32_t& f) { field(n, f, js::u32_reader(env_)); }
  void u16(const char* n, uint32_t& f) { field(n, f, js::u32_reader(env_)); }
  void u32(const char* n, uint32_t& f) { field(n, f, js::u32_reader(env_)); }
  void i16(const char* n, int32_t& f) { field(n, f, js::i32_reader(env_)); }
  void i32(const char* n, int32_t& f) { field(n, f, js::i32_reader(env_)); }
  void f32(const char* n, double& f) { field(n, f, js::f64_reader(env_)); }
  void unit8(const char* n, double& f) { field(n, f, js::f64_reader(env_)); }
  void unit16(const char* n, double& f) { field(n, f, js::f64_reader(env_)); }
  // Fixed-length in the file, any length here: the writer pads or cuts.
  void f32s(const char* n, std::vector<double>& v, size_t) { field(n, v, f64_list()); }
  void unit16s(const char* n, std::vector<double>& v, size_t) { field(n, v, f64_list()); }
  void u8s(const char* n, std::vector<uint32_t>& v, size_t) { field(n, v, u32_list()); }
  void raw_bytes(const char* n, std::vector<uint32_t>& v, size_t) { field(n, v, u32_list()); }
  void object_count(const char* n, uint32_t& f) { field(n, f, js::u32_reader(env_)); }
  // Names are carried unchecked; the writer refuses unknown ones.
  void object_type(const char* n, std::string& s) { field(n, s, js::string_reader(env_)); }
  void interpolation(const char* n, std::string& s) { field(n, s, js::string_reader(env_)); }
  void configuration(const char* n, VfxConfiguration& cfg);
  template <class R>
  void record(const char* n, const char* type, R& r);
  template <class T>
  void patch_count(const T& t, VfxPatchCount& pc) {
    record(t.count_name, "VfxPatchCount", pc);
  }

 private:
  void fail(Error e) { err_ = std::move(e); }
  // The property's value; nullopt when it is undefined or cannot be read
  // (then the failure is kept), or when an earlier field failed.
  std::optional<napi_value> get(const char* name) {
    if (err_) return std::nullopt;
    auto v = js::get_field(env_, obj_, name);
    if (!v) {
      fail(vfx_field_error_context(std::move(v).error(), type_, name));
      return std::nullopt;
    }
    return *v;
  }
  template <class T, class F>
  void convert(const char* name, napi_value v, T& out, F& conv) {
    auto r = conv(v);
    if (!r) return fail(vfx_field_error_context(std::move(r).error(), type_, name));
    out = std::move(*r);
  }

  napi_env env_;
  napi_value obj_;
  const char* type_;
  std::optional<Error> err_;
};

template <class R>
std::expected<R, Error> record_from_js(napi_env env, napi_value v, const char* type) {
  R rec{};
  FromJs io(env, v, type);
  schema::fields(io, rec);
  return io.finish(std::move(rec));
}

template <class R>
void FromJs::record(const char* n, const char* type, R& r) {
  field(n, r, [env = env_, type](napi_value v) { return record_from_js<R>(env, v, type); });
}

// `kind` as text, then every variant that is given, whatever `kind` says.
std::expected<VfxConfiguration, Error> vfx_configuration_from_js(napi_env env, napi_value v) {
  VfxConfiguration cfg;
  FromJs io(env, v, "VfxConfiguration");
  io.field("kind", cfg.kind, js::string_reader(env));
  schema::for_each_config_variant([&](const auto& var) {
    using C = typename std::remove_cvref_t<decltype(var)>::Record;
    io.optional(var.name, cfg.*(var.member),
                [env, type = var.type_name](napi_value x) { return record_from_js<C>(env, x, type); });
    return io.ok();
  });
  return io.finish(std::move(cfg));
}

void FromJs::configuration(const char* n, VfxConfiguration& cfg) {
  field(n, cfg, [env = env_](napi_value v) { return vfx_configuration_from_js(env, v); });
}

template <class T>
std::expected<typename T::Record, Error> track_from_js(napi_env env, napi_value v, const T& t) {
  using V = typename T::Value;
  typename T::Record rec;
  FromJs io(env, v, t.type_name);
  io.field("timestamps", rec.timestamps, io.u32_list());
  if constexpr (std::is_same_v<V, double>) {
    io.field(t.values_name, rec.*(t.values), io.f64_list());
  } else if constexpr (std::is_same_v<V, VfxColor>) {
    io.field(t.values_name, rec.*(t.values), [env](napi_value x) {
      return js::list_from_js(env, x, [env](napi_value el) { return record_from_js<VfxColor>(env, el, "VfxColor"); });
    });
  } else {
    io.field(t.values_name, rec.*(t.values), io.i32_list());
  }
  return io.finish(std::move(rec));
}

std::expected<VfxObjectPatch, Error> vfx_object_patch_from_js(napi_env env, napi_value v) {
  VfxObjectPatch patch;
  FromJs io(env, v, "VfxObjectPatch");
  schema::for_each_track([&](const auto& t) {
    io.field(t.name, patch.*(t.track), [env, &t](napi_value x) { return track_from_js(env, x, t); });
    return io.ok();
  });
  return io.finish(std::move(patch));
}

}  // namespace

napi_value vfx_entry_to_js(Conv& c, VfxEntry& entry) {
  napi_value header = record_to_js(c, entry.header);
  napi_value objects = vfx_objects_to_js(c, entry.objects);
  napi_value patches = vfx_patches_to_js(c, entry.patches);
  return c.object({{"header", header}, {"objects", objects}, {"patches", patches}});
}

std::expected<VfxEntry, Error> vfx_entry_from_js(napi_env env, napi_value value) {
  VfxEntry entry;
  FromJs io(env, value, "VfxEntry");
  io.record("header", "VfxHeader", entry.header);
  io.field("objects", entry.objects, [env](napi_value v) {
    return js::list_from_js(
        env, v, [env](napi_value el) { return record_from_js<VfxObjectHeader>(env, el, "VfxObjectHeader"); });
  });
  io.field("patches", entry.patches, [env](napi_value v) {
    return js::list_from_js(env, v, [env](napi_value el) { return vfx_object_patch_from_js(env, el); });
  });
  return io.finish(std::move(entry));
}

namespace {

std::expected<RoundtripResult, std::string> verify_op(std::span<const uint8_t> bytes) {
  return verify_vfx_entry_roundtrip(bytes);
}

}  // namespace

js::JsResult SerializeVfxEntry::call(napi_env env, std::span<napi_value, 1> args, napi_value) {
  VK_TRY(vfx::VfxEntry entry, vfx::vfx_entry_from_js(env, args[0]));
  auto bytes = vfx::write_vfx_entry(entry);
  if (!bytes) return std::unexpected(generic_failure(bytes.error()));
  js::Conv c(env);
  return c.finish(c.buffer(std::move(*bytes)));
}

js::JsResult VerifyVfxRoundtrip::call(napi_env env, std::span<napi_value, 1> args, napi_value self) {
  return js::BufferRow<&verify_op, &js::roundtrip_result_to_js>::call(env, args, self);
}

}  // namespace vk::vfx

/*
 * Converts a VFX entry between its file bytes and a VfxEntry record, and checks that the two
 * directions agree. The schema walks the fields in file order and calls a hook with the same name
 * on either VfxReader or VfxWriter, so one field list drives both directions. An entry is the
 * header, then all object records, then one group of keyframe tracks per object. The two halves
 * depend on each other: the patch counts inside an object record say how long its tracks are. Both
 * classes keep their first error until the calling function collects it.
 */
#include "parsers/vfx/vfx.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <string>
#include <type_traits>

#include "core/le.h"
#include "core/try.h"
#include "parsers/vfx/vfx_schema.h"

namespace vk::vfx {

// ---------------------------------------------------------------------------
// Unit values

double decode_unit8(uint8_t b) {
  // Sign and magnitude, not two's complement: the low 7 bits divided by 127, negated when bit 7 is
  // set. 0xC0 has magnitude 64 and gives -64/127, about -0.504; 0xFF gives exactly -1. The
  // division is done in f32 and only then widened.
  const uint32_t m = b & 0x7Fu;
  float v = static_cast<float>(m) / 127.0f;
  if ((b & 0x80u) && m != 0) v = -v;  // a signed zero magnitude stays +0
  return static_cast<double>(v);
}

double decode_unit16(uint16_t w) {
  // Same rule with 15 magnitude bits: 0x7FFF gives 1 and 0xFFFF gives -1.
  const uint32_t m = w & 0x7FFFu;
  float v = static_cast<float>(m) / 32767.0f;
  if ((w & 0x8000u) && m != 0) v = -v;
  return static_cast<double>(v);
}

namespace {

// Inverse of the decoders for a field of Bits bits, where scale is the largest magnitude. For 8
// bits, 0.5 * 127 = 63.5 rounds to 64 and is stored as 0x40, while -0.5 rounds to -64 and is
// stored as 128 + 64 = 0xC0.
template <unsigned Bits>
uint32_t encode_unit(double v, float scale) {
  const float x = static_cast<float>(v) * scale;
  const float r = std::round(x);  // halves away from zero, in f32
  int64_t q;
  // NaN fails both range comparisons below and would reach the integer cast, which is undefined
  // for it, so it is turned into 0 first.
  if (std::isnan(r)) {
    q = 0;
  } else if (r >= 2147483648.0f) {
    // Saturates at the int32 limits, infinities included, so that the cast in the last branch only
    // sees values it can represent.
    q = std::numeric_limits<int32_t>::max();
  } else if (r < -2147483648.0f) {
    q = std::numeric_limits<int32_t>::min();
  } else {
    q = static_cast<int64_t>(r);
  }
  // A negative q becomes the sign bit plus its magnitude. q is 64 bits wide, so negating the int32
  // minimum cannot overflow. A tiny negative input that rounds to zero takes the first branch and
  // loses its sign.
  const uint64_t stored = q >= 0 ? static_cast<uint64_t>(q)
                                 : (uint64_t{1} << (Bits - 1)) + static_cast<uint64_t>(-q);
  // Keeps the low Bits bits; magnitudes above 1 are not clamped to the unit range here.
  return static_cast<uint32_t>(stored & ((uint64_t{1} << Bits) - 1));
}

}  // namespace

uint8_t encode_unit8(double v) { return static_cast<uint8_t>(encode_unit<8>(v, 127.0f)); }
uint16_t encode_unit16(double v) { return static_cast<uint16_t>(encode_unit<16>(v, 32767.0f)); }

namespace {

// ---------------------------------------------------------------------------
// Reader: a strictly forward cursor. The first failure is kept and every
// later hook does nothing, so the record walk reads as straight-line code.

struct VfxMessages {
  // Wording of a short read, for example "vfx-reader: read 4 bytes at pos 10, buf len 12".
  static std::string short_read(size_t wanted, size_t at, size_t len) {
    return "vfx-reader: read " + std::to_string(wanted) + " bytes at pos " + std::to_string(at) + ", buf len " +
           std::to_string(len);
  }
};

// Hooks for reading. Each one asks need() before an unchecked read, so a field keeps its previous
// value once an error is set. The name argument serves only to match the signature the schema
// calls.
class VfxReader {
 public:
  explicit VfxReader(std::span<const uint8_t> bytes) : cur_(bytes) {}

  bool ok() const { return !err_; }
  // Call only when ok() is false: it dereferences the stored error and moves it out.
  std::string take_error() { return std::move(*err_); }
  size_t remaining() const { return cur_.remaining(); }

  void u8(const char*, uint32_t& f) {
    if (need(1)) f = cur_.read_unchecked<uint8_t>();
  }
  void u16(const char*, uint32_t& f) {
    if (need(2)) f = cur_.read_unchecked<uint16_t>();
  }
  void u32(const char*, uint32_t& f) {
    if (need(4)) f = cur_.read_unchecked<uint32_t>();
  }
  void i16(const char*, int32_t& f) {
    if (need(2)) f = cur_.read_unchecked<int16_t>();
  }
  void i32(const char*, int32_t& f) {
    if (need(4)) f = cur_.read_unchecked<int32_t>();
  }
  void f32(const char*, double& f) {
    if (need(4)) f = static_cast<double>(cur_.read_unchecked<float>());
  }
  void unit8(const char*, double& f) {
    if (need(1)) f = decode_unit8(cur_.read_unchecked<uint8_t>());
  }
  void unit16(const char*, double& f) {
    if (need(2)) f = decode_unit16(cur_.read_unchecked<uint16_t>());
  }
  void f32s(const char* name, std::vector<double>& v, size_t n) { fixed(name, v, n, &VfxReader::f32); }
  void unit16s(const char* name, std::vector<double>& v, size_t n) { fixed(name, v, n, &VfxReader::unit16); }
  void u8s(const char* name, std::vector<uint32_t>& v, size_t n) { fixed(name, v, n, &VfxReader::u8); }
  // Takes all n bytes in one check, unlike u8s, which checks each element. With 5 bytes left and n
  // = 8, u8s fails at the sixth element, while this asks for 8 at once, fails at the first and
  // leaves v unchanged.
  void raw_bytes(const char*, std::vector<uint32_t>& v, size_t n) {
    std::span<const uint8_t> b;
    if (!take(n, b)) return;
    v.assign(b.begin(), b.end());
  }
  void object_count(const char* name, uint32_t& f) { u16(name, f); }

  void object_type(const char*, std::string& s) {
    if (!need(1)) return;
    const uint8_t code = cur_.read_unchecked<uint8_t>();
    // The code indexes the name table, so it is checked against the table's size before use.
    if (code >= kObjectTypeNames.size()) return fail("vfx: unknown VfxObjectType " + std::to_string(code));
    // Remembered for configuration(), whose layout depends on it; the type must therefore be read
    // before the configuration of the same object.
    object_type_code_ = code;
    s = kObjectTypeNames[code];
  }
  void interpolation(const char*, std::string& s) {
    if (!need(1)) return;
    const uint8_t code = cur_.read_unchecked<uint8_t>();
    if (code >= kInterpolationNames.size()) {
      return fail("vfx: unknown VfxObjectInterpolationType " + std::to_string(code));
    }
    s = kInterpolationNames[code];
  }

  // The layout follows the type code read just before; only codes 0..2 get
  // here, and anything past Targeted reads as Randomness.
  void configuration(const char*, VfxConfiguration& c) {
    schema::for_each_config_variant([&](const auto& v) {
      // The Randomness variant accepts whatever code reaches it, so exactly one variant is always
      // chosen.
      constexpr bool last = std::is_same_v<typename std::remove_cvref_t<decltype(v)>::Record, VfxConfigRandomness>;
      // Returning true moves on to the next variant, false ends the search.
      if (v.code != object_type_code_ && !last) return true;
      c.kind = v.kind;
      // Creates the chosen variant in place and reads its fields directly into it; the other
      // variants are not touched.
      schema::fields(*this, (c.*v.member).emplace());
      return false;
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

  // One track of a patch group: `count` u16 timestamps, then the values.
  // Whole runs are bounds-checked at once; a run that does not fit fails as
  // the element-by-element read would have, at the first element past the
  // end, and nothing is reserved before the run is known to fit.
  template <class T>
  bool track(const T& t, uint32_t count, VfxObjectPatch& patch) {
    using V = typename T::Value;
    // t describes one track through member pointers: which record of the patch it fills, which
    // vector holds the values, and how many numbers make a keyframe.
    auto& rec = patch.*(t.track);
    std::span<const uint8_t> b;
    if (!run(count, 2, b)) return false;
    rec.timestamps.resize(count);
    for (size_t j = 0; j < count; ++j) rec.timestamps[j] = load_u16le(b.data() + 2 * j);

    auto& vals = rec.*(t.values);
    if constexpr (std::is_same_v<V, double>) {
      // A keyframe holds t.width floats stored back to back: count 4 with width 3 means 12 floats,
      // or 48 bytes, after 8 bytes of timestamps.
      const size_t n = static_cast<size_t>(count) * t.width;
      if (!run(n, 4, b)) return false;
      vals.resize(n);
      for (size_t j = 0; j < n; ++j) vals[j] = static_cast<double>(load_f32le(b.data() + 4 * j));
    } else if constexpr (std::is_same_v<V, VfxColor>) {
      // Colours are four single bytes each, so the check runs over count * 4 elements of size 1
      // and a short read is placed at the exact byte.
      if (!run(static_cast<size_t>(count) * 4, 1, b)) return false;
      vals.resize(count);
      for (size_t j = 0; j < count; ++j) {
        const uint8_t* p = b.data() + 4 * j;
        vals[j] = VfxColor{p[0], p[1], p[2], p[3]};
      }
    } else {
      // Any other value type stops the build here instead of being read as an integer.
      static_assert(std::is_same_v<V, int32_t>);
      if (!run(count, 4, b)) return false;
      vals.resize(count);
      for (size_t j = 0; j < count; ++j) vals[j] = load_i32le(b.data() + 4 * j);
    }
    return true;
  }

 private:
  // n elements, each read on its own so that a short read names its element.
  template <class T>
  void fixed(const char* name, std::vector<T>& v, size_t n, void (VfxReader::*read_one)(const char*, T&)) {
    // The list ends up with n elements even when reading fails partway; those not reached stay
    // zero.
    v.assign(n, T{});
    for (T& x : v) (this->*read_one)(name, x);
  }
  void fail(std::string text) {
    if (!err_) err_ = std::move(text);
  }
  // Keeps the cursor's failure as the first one; true when the check passed.
  bool keep(std::expected<void, std::string>&& checked) {
    if (checked) return true;
    err_ = std::move(checked).error();
    return false;
  }
  // Does not consult the cursor once an error is set, so a later short read cannot replace the
  // first message.
  bool need(size_t n) { return !err_ && keep(cur_.need(n)); }
  bool take(size_t n, std::span<const uint8_t>& out) {
    if (!need(n)) return false;
    out = cur_.take_unchecked(n);
    return true;
  }
  // `elems` reads of `size` bytes each, checked as one.
  bool run(size_t elems, size_t size, std::span<const uint8_t>& out) {
    if (err_ || !keep(cur_.need_run(elems, size))) return false;
    // The product is formed and the cursor moved only after need_run has accepted the run.
    out = cur_.take_unchecked(elems * size);
    return true;
  }

  Cursor<VfxMessages> cur_;
  std::optional<std::string> err_;
  uint8_t object_type_code_ = 0;
};

// ---------------------------------------------------------------------------
// Writer: appends in file order; the first failure is kept.

class VfxWriter {
 public:
  // Keeps a reference to out, so the vector must outlive the writer. object_count is the number
  // the header will carry.
  VfxWriter(std::vector<uint8_t>& out, uint32_t object_count) : out_(out), object_count_(object_count) {}

  bool ok() const { return !err_; }
  std::string take_error() { return std::move(*err_); }
  // The patch group of the object being written, if the entry has one.
  void set_group(const VfxObjectPatch* group) { group_ = group; }

  // The number hooks append without looking at err_, so bytes may still be added after a failure;
  // callers must test ok() before using the output.
  void u8(const char*, uint32_t v) { out_.push_back(static_cast<uint8_t>(v)); }
  void u16(const char*, uint32_t v) { put_le(v, 2); }
  void u32(const char*, uint32_t v) { put_le(v, 4); }
  // The cast to unsigned keeps the two's complement bits: -2 is written as FE FF.
  void i16(const char*, int32_t v) { put_le(static_cast<uint32_t>(v), 2); }
  void i32(const char*, int32_t v) { put_le(static_cast<uint32_t>(v), 4); }
  // Narrows to f32 and writes its bit pattern: 1.0 is 0x3F800000, stored as 00 00 80 3F.
  void f32(const char*, double v) { put_le(std::bit_cast<uint32_t>(static_cast<float>(v)), 4); }
  void unit8(const char*, double v) { out_.push_back(encode_unit8(v)); }
  void unit16(const char*, double v) { put_le(encode_unit16(v), 2); }

  void f32s(const char* name, const std::vector<double>& v, size_t n) { fixed(name, v, n, &VfxWriter::f32); }
  void unit16s(const char* name, const std::vector<double>& v, size_t n) { fixed(name, v, n, &VfxWriter::unit16); }
  void u8s(const char* name, const std::vector<uint32_t>& v, size_t n) { fixed(name, v, n, &VfxWriter::u8); }
  void raw_bytes(const char* name, const std::vector<uint32_t>& v, size_t n) { u8s(name, v, n); }

  // The count of the objects actually written, not the stored header field.
  void object_count(const char* name, uint32_t) { u16(name, object_count_); }

  void object_type(const char*, const std::string& s) {
    name_code(s, kObjectTypeNames, "object_type");
  }
  void interpolation(const char*, const std::string& s) {
    name_code(s, kInterpolationNames, "interpolation");
  }

  // The layout follows `kind`, whatever the object type says.
  void configuration(const char*, const VfxConfiguration& c) {
    if (!ok()) return;
    // The walk returns true only when no variant stopped it, which here means that no kind
    // matched.
    const bool unknown = schema::for_each_config_variant([&](const auto& v) {
      if (c.kind != v.kind) return true;
      const auto& variant = c.*(v.member);
      if (!variant) {
        fail(std::string("VfxConfiguration kind=") + v.kind + " but " + v.name + " is None");
      } else {
        schema::fields(*this, *variant);
      }
      return false;
    });
    if (unknown) fail("vfx: unknown configuration kind '" + c.kind + "'");
  }

  template <class R>
  void record(const char*, const char*, const R& r) {
    schema::fields(*this, r);
  }

  // The count comes from the group's timestamps when the group exists.
  template <class T>
  void patch_count(const T& t, const VfxPatchCount& pc) {
    // Editing the timestamps is enough to change the count in the file; pc.count is used only for
    // an object without a group. The two addresses are written back as stored.
    u32(nullptr, group_ ? static_cast<uint32_t>((group_->*(t.track)).timestamps.size()) : pc.count);
    u32(nullptr, pc.timestamps_address);
    u32(nullptr, pc.values_address);
  }

  template <class T>
  bool track(const T& t, const VfxObjectPatch& patch, size_t group_index) {
    using V = typename T::Value;
    const auto& rec = patch.*(t.track);
    // grow() may reallocate the buffer, so p is valid only until the next call and is fetched
    // again for the values.
    uint8_t* p = grow(rec.timestamps.size() * 2);
    for (uint32_t ts : rec.timestamps) {
      p[0] = static_cast<uint8_t>(ts);
      p[1] = static_cast<uint8_t>(ts >> 8);
      p += 2;
    }
    const auto& vals = rec.*(t.values);
    if constexpr (std::is_same_v<V, double>) {
      // Seven numbers with width 3 leave a remainder of 1 and are refused; six make two keyframes.
      if (vals.size() % t.width != 0) {
        fail(std::string("vfx: ") + t.values_name + " of patch group " + std::to_string(group_index) + " holds " +
             std::to_string(vals.size()) + " numbers, not a whole number of keyframes of " +
             std::to_string(t.width));
        return false;
      }
      p = grow(vals.size() * 4);
      for (double v : vals) {
        const uint32_t bits = std::bit_cast<uint32_t>(static_cast<float>(v));
        for (int k = 0; k < 4; ++k) *p++ = static_cast<uint8_t>(bits >> (8 * k));
      }
    } else if constexpr (std::is_same_v<V, VfxColor>) {
      p = grow(vals.size() * 4);
      for (const VfxColor& c : vals) {
        *p++ = static_cast<uint8_t>(c.blue);
        *p++ = static_cast<uint8_t>(c.green);
        *p++ = static_cast<uint8_t>(c.red);
        *p++ = static_cast<uint8_t>(c.alpha);
      }
    } else {
      p = grow(vals.size() * 4);
      for (int32_t v : vals) {
        const auto bits = static_cast<uint32_t>(v);
        for (int k = 0; k < 4; ++k) *p++ = static_cast<uint8_t>(bits >> (8 * k));
      }
    }
    return true;
  }

 private:
  // Fixed-length lists: missing elements are written as 0 (an encoded 0 for
  // unit values), elements beyond n are dropped.
  template <class T>
  void fixed(const char* name, const std::vector<T>& v, size_t n, void (VfxWriter::*write_one)(const char*, T)) {
    for (size_t i = 0; i < n; ++i) (this->*write_one)(name, i < v.size() ? v[i] : T{});
  }
  template <size_t N>
  void name_code(const std::string& s, const std::array<std::string_view, N>& names, const char* label) {
    // The position of the name in the table is its code, matching the reader's lookup. An unknown
    // name appends nothing.
    const auto it = std::find(names.begin(), names.end(), std::string_view(s));
    if (it == names.end()) {
      fail(std::string("vfx: unknown ") + label + " '" + s + "'");
      return;
    }
    out_.push_back(static_cast<uint8_t>(it - names.begin()));
  }
  void fail(std::string text) {
    if (!err_) err_ = std::move(text);
  }
  // The low n bytes of v, little-endian.
  void put_le(uint32_t v, size_t n) {
    uint8_t* p = grow(n);
    for (size_t k = 0; k < n; ++k) p[k] = static_cast<uint8_t>(v >> (8 * k));
  }
  uint8_t* grow(size_t n) {
    const size_t at = out_.size();
    // resize also advances the end of the output, so the caller must fill all n bytes it asked
    // for.
    out_.resize(at + n);
    return out_.data() + at;
  }

  std::vector<uint8_t>& out_;
  uint32_t object_count_;
  const VfxObjectPatch* group_ = nullptr;
  std::optional<std::string> err_;
};

}  // namespace

// ---------------------------------------------------------------------------

std::expected<VfxEntry, std::string> read_vfx_entry(std::span<const uint8_t> bytes) {
  VfxReader r(bytes);
  VfxEntry entry;
  schema::fields(r, entry.header);
  // Tested before object_count is used, since a failed header read leaves it unreliable.
  if (!r.ok()) return std::unexpected(r.take_error());

  // Sized from the count only as far as the remaining bytes can hold records.
  const size_t n = entry.header.object_count;
  // With a count of 500 but bytes for only 10 records left, space for 10 is reserved.
  entry.objects.reserve(std::min(n, r.remaining() / schema::kObjectSize));
  for (size_t i = 0; i < n; ++i) {
    schema::fields(r, entry.objects.emplace_back());
    // Leaves at the first failed record, so an overstated count does not go on appending empty
    // objects.
    if (!r.ok()) return std::unexpected(r.take_error());
  }

  // The full count can be reserved here because n object records have already been read
  // successfully.
  entry.patches.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    VfxObjectPatch& patch = entry.patches.emplace_back();
    const VfxObjectHeader& obj = entry.objects[i];
    // Each track takes its length from the matching patch count of object i, so patches[i] belongs
    // to objects[i]. The first failing track ends the walk.
    const bool read = schema::for_each_track([&](const auto& t) { return r.track(t, (obj.*(t.count)).count, patch); });
    if (!read) return std::unexpected(r.take_error());
  }
  return entry;
}

std::expected<std::vector<uint8_t>, std::string> write_vfx_entry(const VfxEntry& entry) {
  std::vector<uint8_t> out;
  VK_TRY_VOID(write_vfx_entry_into(entry, out));
  return out;
}

// Replaces the contents of out. On failure out holds whatever was written up to that point, so use
// it only on success.
std::expected<void, std::string> write_vfx_entry_into(const VfxEntry& entry, std::vector<uint8_t>& out) {
  // Sized once: every value of a track takes 4 bytes, a timestamp 2.
  size_t size = schema::kHeaderSize + schema::kObjectSize * entry.objects.size();
  for (const VfxObjectPatch& patch : entry.patches) {
    schema::for_each_track([&](const auto& t) {
      const auto& rec = patch.*(t.track);
      size += 2 * rec.timestamps.size() + 4 * (rec.*(t.values)).size();
      return true;
    });
  }
  out.clear();
  out.reserve(size);
  VfxWriter w(out, static_cast<uint32_t>(entry.objects.size()));
  schema::fields(w, entry.header);

  for (size_t i = 0; i < entry.objects.size(); ++i) {
    // Must precede the object's fields, because patch_count() reads the group while they are
    // written. Objects without a patch group get null.
    w.set_group(i < entry.patches.size() ? &entry.patches[i] : nullptr);
    schema::fields(w, entry.objects[i]);
    if (!w.ok()) return std::unexpected(w.take_error());
  }

  for (size_t i = 0; i < entry.patches.size(); ++i) {
    const VfxObjectPatch& patch = entry.patches[i];
    if (!schema::for_each_track([&](const auto& t) { return w.track(t, patch, i); })) {
      return std::unexpected(w.take_error());
    }
  }
  return {};
}

RoundtripResult verify_vfx_entry_roundtrip(std::span<const uint8_t> bytes) {
  auto entry = read_vfx_entry(bytes);
  // A read failure is passed on in place of the rewritten bytes, so the comparison receives the
  // error itself; a write failure reaches it the same way.
  if (!entry) return compare_roundtrip(bytes, std::unexpected(std::move(entry).error()));
  return compare_roundtrip(bytes, write_vfx_entry(*entry));
}

}  // namespace vk::vfx

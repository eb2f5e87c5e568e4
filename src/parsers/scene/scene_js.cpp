/*
 * Turns parsed scenes, scene metadata and debug trees into JavaScript by writing each into a flat
 * buffer and passing it to a builder in one call. The order of writes is the format: lists carry
 * their length first, optional parts a flag, and record slots have fixed places, so a change here
 * needs the same change in the builder script. ParseSceneDebug joins the debug parser to this
 * conversion, once as a direct call and once split into read, run and to_js for the asynchronous
 * form.
 */
#include "parsers/scene/scene_js.h"

#include <algorithm>

#include "binding/flat_js.h"

namespace vk::scene {

namespace {

using vk::js::Conv;
using vk::js::Flat;

// Model ids of the object tree are shown as signed 32-bit numbers: the same
// bits read as int32_t (a signed type may alias its unsigned counterpart).
std::span<const int32_t> signed_ids(const std::vector<uint32_t>& ids) {
  // An id of 0xFFFFFFFF thus shows as -1. The span borrows the vector's storage, so the vector
  // must outlive it.
  return {reinterpret_cast<const int32_t*>(ids.data()), ids.size()};
}

// What scene.builder.js reads, in its order.

template <size_t N>
void put(double* out, const std::array<double, N>& values) {
  for (double v : values) *out++ = Flat::as_js(v);
}

// Recursion follows the tree, whose depth the reader bounds.
void write_objects(Flat& f, const std::vector<SceneObject>& objects) {
  f.count(objects.size());
  for (const SceneObject& o : objects) {
    // Ten slots: type and model index, 3 for position, 4 for rotation, 1 for scale. All are filled
    // before the recursion writes more to f.
    double* p = f.room(10);
    p[0] = o.inter_type;
    p[1] = o.model_index;
    put(p + 2, o.position);
    put(p + 5, o.rotation);
    p[9] = Flat::as_js(o.scale);
    write_objects(f, o.children);
  }
}

void write_metadata(Flat& f, const SceneMetadata& m) {
  double* p = f.room(12);
  put(p, m.bounds_min);
  put(p + 3, m.bounds_max);
  put(p + 6, m.bounds_sphere);
  p[9] = Flat::as_js(m.bounds_sphere_radius);
  p[10] = m.catalog_offset;
  p[11] = m.catalog_count;
  // The list's own length is needed beside catalog_count, which may promise more ids than were
  // present: a count of 10 in a 147-byte payload leaves (147 - 135) / 4 = 3 ids.
  f.count(m.model_catalog.size());
  f.u32s(m.model_catalog);
  f.num(m.placement_record_length);
  f.num(m.placement_start_offset);
}

// Names that are a handful of static strings go over once each: a name is
// its index among the names seen so far, and a new one (index = their
// count) is followed by its text.
class NameRun {
 public:
  void write(Flat& f, const char* name) {
    // Compares addresses, not text, which works because the names are static strings. Names A, B,
    // A go over as 0 "A", 1 "B", 0.
    auto it = std::find(seen_.begin(), seen_.end(), name);
    f.count(static_cast<size_t>(it - seen_.begin()));
    if (it == seen_.end()) {
      seen_.push_back(name);
      f.str(name);
    }
  }

 private:
  std::vector<const char*> seen_;
};

void write_placements(Flat& f, const std::vector<ScenePlacement>& list) {
  NameRun names;
  f.count(list.size());
  for (const ScenePlacement& pl : list) {
    names.write(f, pl.visibility_name);
    // The 35 slots are 7 leading numbers, 10 for the bounds, 3 for position, 4 for rotation and 11
    // for the remaining fields; the last index used must stay 34.
    double* p = f.room(35);
    p[0] = pl.offset;
    p[1] = pl.record_length;
    p[2] = pl.candidate_id;
    p[3] = pl.visibility_code;
    p[4] = pl.catalog_index;
    p[5] = pl.model_id;
    p[6] = pl.raw_color;
    put(p + 7, pl.bounds.min);
    put(p + 10, pl.bounds.max);
    put(p + 13, pl.bounds.sphere);
    p[16] = Flat::as_js(pl.bounds.sphere_radius);
    put(p + 17, pl.position);
    put(p + 20, pl.rotation);
    p[24] = Flat::as_js(pl.uniform_scale);
    p[25] = pl.animation_offset;
    p[26] = pl.anim_color_id;
    p[27] = pl.anim_texture_transform_id;
    p[28] = pl.anim_texture_id;
    p[29] = pl.anim_unknown;
    p[30] = pl.source_blending;
    p[31] = pl.destination_blending;
    p[32] = pl.render_flag_a;
    p[33] = pl.render_flag_b;
    p[34] = pl.billboard ? 1 : 0;
  }
}

// What sceneDebug.builder.js reads, in its order: a node's texts, then its
// numbers, then its children.
void write_debug_nodes(Flat& f, NameRun& meanings, const std::vector<SceneDebugNode>& nodes) {
  f.count(nodes.size());
  for (const SceneDebugNode& n : nodes) {
    f.str(n.tree_path);
    // One NameRun serves the whole tree, so an index given in one branch stays good in every later
    // one.
    meanings.write(f, n.extra_meaning);
    f.boolean(n.raw_bytes_hex.has_value());
    if (n.raw_bytes_hex) f.str(*n.raw_bytes_hex);
    double* p = f.room(7);
    p[0] = n.depth;
    p[1] = n.inter_type;
    p[2] = n.model_index;
    p[3] = n.model_id;
    p[4] = n.obj_size;
    p[5] = n.child_count;
    p[6] = n.consumed_bytes;
    f.nums(n.raw_position_file);
    f.nums(n.position_three);
    f.i32s(n.raw_quat_i16);
    f.nums(n.quat_decoded_before_normalize);
    f.nums(n.quat_normalized);
    f.i32s(n.extra_offset67);
    f.num(n.extra_as_float);
    f.nums(n.computed_rotation);
    f.num(n.computed_scale);
    write_debug_nodes(f, meanings, n.children);
  }
}

}  // namespace

napi_value scene_to_js(Conv& c, SceneData& rec) {
  Flat f(c.env());
  // The scene builder serves two shapes; a leading 0 announces a whole scene, a leading 1 the
  // metadata alone.
  f.num(0);
  f.count(rec.model_ids.size());
  f.i32s(signed_ids(rec.model_ids));
  f.nums(rec.ambient_color);
  f.nums(rec.bg_color);
  // Both flags go before the objects, although the parts they announce come after them.
  f.boolean(rec.metadata.has_value());
  f.boolean(rec.placements.has_value());
  write_objects(f, rec.objects);
  if (rec.metadata) write_metadata(f, *rec.metadata);
  if (rec.placements) write_placements(f, *rec.placements);
  return c.take(f.build(js::Builder::scene));
}

napi_value scene_metadata_to_js(Conv& c, SceneMetadata& m) {
  Flat f(c.env());
  f.num(1);
  write_metadata(f, m);
  return c.take(f.build(js::Builder::scene));
}

napi_value scene_debug_to_js(Conv& c, SceneDebugData& rec) {
  Flat f(c.env());
  f.count(rec.model_ids.size());
  f.i32s(signed_ids(rec.model_ids));
  f.nums(rec.ambient_color);
  f.nums(rec.bg_color);
  NameRun meanings;
  write_debug_nodes(f, meanings, rec.objects);
  f.num(rec.total_objects);
  return c.take(f.build(js::Builder::sceneDebug));
}

js::JsResult ParseSceneDebug::call(napi_env env, std::span<napi_value, 2> args, napi_value) {
  VK_TRY(js::BufferView data, js::buffer_from_js(env, args[0]));
  VK_TRY(const std::optional<bool> include, js::optional_bool_from_js(env, args[1]));
  auto rec = scene::read_scene_debug(data.bytes(), include);
  // The record owns all its data, so the buffer can go before the conversion, and it goes on
  // failure too.
  data.release();
  if (!rec) return std::unexpected(generic_failure(rec.error()));
  js::Conv c(env);
  return c.finish(scene::scene_debug_to_js(c, *rec));
}

std::expected<ParseSceneDebug::Input, Error> ParseSceneDebug::read(napi_env env, std::span<napi_value, 2> args) {
  VK_TRY(js::BufferView view, js::buffer_from_js(env, args[0]));
  VK_TRY(std::optional<bool> include, js::optional_bool_from_js(env, args[1]));
  // Copied last, so a bad flag is refused before any bytes are copied. Input then owns all that
  // run needs.
  VK_TRY(std::vector<uint8_t> bytes, js::copy_and_release(view));
  return Input{std::move(bytes), include};
}

std::expected<SceneDebugData, Error> ParseSceneDebug::run(Input&& in) {
  auto r = read_scene_debug(in.bytes, in.include_raw_bytes);
  // Frees the copy before the result is passed on; nothing in the record points into it.
  in.bytes = {};
  return to_error_result(std::move(r));
}

}  // namespace vk::scene

#include "parsers/scene/scene_js.h"

#include <algorithm>

#include "lib/exports.h"
#include "lib/flat_js.h"

namespace vk::scene {

namespace {

using vk::js::Conv;
using vk::js::Flat;

// Model ids of the object tree are shown as signed 32-bit numbers: the same
// bits read as int32_t (a signed type may alias its unsigned counterpart).
std::span<const int32_t> signed_ids(const std::vector<uint32_t>& ids) {
  return {reinterpret_cast<const int32_t*>(ids.data()), ids.size()};
}

napi_value signed_ids(Conv& c, const std::vector<uint32_t>& ids) { return c.i32_list(signed_ids(ids)); }

// What scene.builder.js reads, in its order.

template <size_t N>
void put(double* out, const std::array<double, N>& values) {
  for (double v : values) *out++ = Flat::as_js(v);
}

// Recursion follows the tree, whose depth the reader bounds.
void write_objects(Flat& f, const std::vector<SceneObject>& objects) {
  f.count(objects.size());
  for (const SceneObject& o : objects) {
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
  f.count(m.model_catalog.size());
  f.u32s(m.model_catalog);
  f.num(m.placement_record_length);
  f.num(m.placement_start_offset);
}

// The names are a handful of static strings: each distinct one goes over
// once and a placement carries its index.
void write_placements(Flat& f, const std::vector<ScenePlacement>& list) {
  std::vector<const char*> names;
  std::vector<uint32_t> name_index(list.size());
  for (size_t k = 0; k < list.size(); ++k) {
    const char* name = list[k].visibility_name;
    auto it = std::find(names.begin(), names.end(), name);
    name_index[k] = static_cast<uint32_t>(it - names.begin());
    if (it == names.end()) names.push_back(name);
  }
  f.count(names.size());
  for (const char* name : names) f.str(name);
  f.count(list.size());
  for (size_t k = 0; k < list.size(); ++k) {
    const ScenePlacement& pl = list[k];
    double* p = f.room(36);
    p[0] = pl.offset;
    p[1] = pl.record_length;
    p[2] = pl.candidate_id;
    p[3] = pl.visibility_code;
    p[4] = name_index[k];
    p[5] = pl.catalog_index;
    p[6] = pl.model_id;
    p[7] = pl.raw_color;
    put(p + 8, pl.bounds.min);
    put(p + 11, pl.bounds.max);
    put(p + 14, pl.bounds.sphere);
    p[17] = Flat::as_js(pl.bounds.sphere_radius);
    put(p + 18, pl.position);
    put(p + 21, pl.rotation);
    p[25] = Flat::as_js(pl.uniform_scale);
    p[26] = pl.animation_offset;
    p[27] = pl.anim_color_id;
    p[28] = pl.anim_texture_transform_id;
    p[29] = pl.anim_texture_id;
    p[30] = pl.anim_unknown;
    p[31] = pl.source_blending;
    p[32] = pl.destination_blending;
    p[33] = pl.render_flag_a;
    p[34] = pl.render_flag_b;
    p[35] = pl.billboard ? 1 : 0;
  }
}

napi_value debug_nodes_to_js(Conv& c, const std::vector<SceneDebugNode>& nodes);

void set_raw_bytes_hex_property(Conv& c, napi_value obj, const std::string& hex) {
  c.set_field(obj, "rawBytesHex", c.string(hex));
}

napi_value debug_node_to_js(Conv& c, const SceneDebugNode& n) {
  napi_value obj = c.object({
      {"treePath", c.string(n.tree_path)},
      {"depth", c.u32(n.depth)},
      {"interType", c.u32(n.inter_type)},
      {"modelIndex", c.u32(n.model_index)},
      {"modelId", c.i32(n.model_id)},
      {"objSize", c.u32(n.obj_size)},
      {"childCount", c.u32(n.child_count)},
      {"consumedBytes", c.u32(n.consumed_bytes)},
      Conv::numbers("rawPositionFile", n.raw_position_file),
      Conv::numbers("positionThree", n.position_three),
      {"rawQuatI16", c.i32_list(n.raw_quat_i16)},
      Conv::numbers("quatDecodedBeforeNormalize", n.quat_decoded_before_normalize),
      Conv::numbers("quatNormalized", n.quat_normalized),
      {"extraOffset67", c.i32_list(n.extra_offset67)},
      {"extraAsFloat", c.f64(n.extra_as_float)},
      {"extraMeaning", c.string(n.extra_meaning)},
      Conv::numbers("computedRotation", n.computed_rotation),
      {"computedScale", c.f64(n.computed_scale)},
      {"children", debug_nodes_to_js(c, n.children)},
  });
  if (n.raw_bytes_hex) set_raw_bytes_hex_property(c, obj, *n.raw_bytes_hex);
  return obj;
}

napi_value debug_nodes_to_js(Conv& c, const std::vector<SceneDebugNode>& nodes) {
  return c.list(nodes, [](Conv& cc, const SceneDebugNode& n) { return debug_node_to_js(cc, n); });
}

}  // namespace

napi_value scene_to_js(Conv& c, SceneData& rec) {
  Flat f(c.env());
  f.num(0);
  f.count(rec.model_ids.size());
  f.i32s(signed_ids(rec.model_ids));
  write_objects(f, rec.objects);
  f.nums(rec.ambient_color);
  f.nums(rec.bg_color);
  f.boolean(rec.metadata.has_value());
  f.boolean(rec.placements.has_value());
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
  return c.object({
      {"modelIds", signed_ids(c, rec.model_ids)},
      Conv::numbers("ambientColor", rec.ambient_color),
      Conv::numbers("bgColor", rec.bg_color),
      {"objects", debug_nodes_to_js(c, rec.objects)},
      {"totalObjects", c.u32(rec.total_objects)},
  });
}

}  // namespace vk::scene

namespace vk::api {

napi_value parse_scene(napi_env env, napi_callback_info info) {
  return js::buffer_export<&scene::read_scene, &scene::scene_to_js>(env, info);
}

napi_value parse_scene_with_metadata(napi_env env, napi_callback_info info) {
  return js::buffer_export<&scene::read_scene_with_metadata, &scene::scene_to_js>(env, info);
}

napi_value parse_scene_metadata(napi_env env, napi_callback_info info) {
  return js::buffer_export<&scene::read_scene_metadata, &scene::scene_metadata_to_js>(env, info);
}

napi_value parse_scene_debug(napi_env env, napi_callback_info info) {
  return js::run_sync<2>(env, info, [env](std::span<napi_value, 2> args, napi_value) -> js::JsResult {
    VK_TRY(js::BufferView data, js::buffer_from_js(env, args[0]));
    VK_TRY(const std::optional<bool> include, js::optional_bool_from_js(env, args[1]));
    auto rec = scene::read_scene_debug(data.bytes(), include);
    data.release();
    if (!rec) return std::unexpected(generic_failure(rec.error()));
    js::Conv c(env);
    return c.finish(scene::scene_debug_to_js(c, *rec));
  });
}

}  // namespace vk::api

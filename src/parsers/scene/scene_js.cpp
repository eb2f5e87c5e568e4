#include "parsers/scene/scene_js.h"

#include "lib/exports.h"

namespace vk::scene {

namespace {

using vk::js::Conv;

// Short fixed-size number arrays (positions, quaternions, colours) are made
// element by element: they are far too short to need a handle scope each.
template <class T, size_t N, class Make>
napi_value small_list(Conv& c, const std::array<T, N>& items, Make make) {
  napi_value arr = c.new_array(N);
  for (size_t i = 0; i < N && c.ok(); ++i) c.set_element(arr, static_cast<uint32_t>(i), make(c, items[i]));
  return arr;
}

template <size_t N>
napi_value f64_array(Conv& c, const std::array<double, N>& items) {
  return small_list(c, items, [](Conv& cc, double v) { return cc.f64(v); });
}

template <size_t N>
napi_value i32_array(Conv& c, const std::array<int32_t, N>& items) {
  return small_list(c, items, [](Conv& cc, int32_t v) { return cc.i32(v); });
}

// Model ids of the object tree are shown as signed 32-bit numbers.
napi_value signed_ids(Conv& c, const std::vector<uint32_t>& ids) {
  return c.list(ids, [](Conv& cc, uint32_t id) { return cc.i32(static_cast<int32_t>(id)); });
}

napi_value scene_objects_to_js(Conv& c, const std::vector<SceneObject>& objects);

napi_value object_to_js(Conv& c, const SceneObject& o) {
  return c.object({
      {"interType", c.u32(o.inter_type)},
      {"modelIndex", c.u32(o.model_index)},
      {"position", f64_array(c, o.position)},
      {"rotation", f64_array(c, o.rotation)},
      {"scale", c.f64(o.scale)},
      {"children", scene_objects_to_js(c, o.children)},
  });
}

// Recursion follows the tree, whose depth the reader bounds.
napi_value scene_objects_to_js(Conv& c, const std::vector<SceneObject>& objects) {
  return c.list(objects, [](Conv& cc, const SceneObject& o) { return object_to_js(cc, o); });
}

napi_value placement_bounds_to_js(Conv& c, const PlacementBounds& b) {
  return c.object({
      {"min", f64_array(c, b.min)},
      {"max", f64_array(c, b.max)},
      {"sphere", f64_array(c, b.sphere)},
      {"sphereRadius", c.f64(b.sphere_radius)},
  });
}

napi_value placement_to_js(Conv& c, const ScenePlacement& p) {
  return c.object({
      {"offset", c.i32(p.offset)},
      {"recordLength", c.i32(p.record_length)},
      {"candidateId", c.u32(p.candidate_id)},
      {"visibilityCode", c.u32(p.visibility_code)},
      {"visibilityName", c.string(p.visibility_name)},
      {"catalogIndex", c.u32(p.catalog_index)},
      {"modelId", c.i32(p.model_id)},
      {"rawColor", c.u32(p.raw_color)},
      {"bounds", placement_bounds_to_js(c, p.bounds)},
      {"position", f64_array(c, p.position)},
      {"rotation", f64_array(c, p.rotation)},
      {"uniformScale", c.f64(p.uniform_scale)},
      {"animationOffset", c.u32(p.animation_offset)},
      {"animColorId", c.i32(p.anim_color_id)},
      {"animTextureTransformId", c.i32(p.anim_texture_transform_id)},
      {"animTextureId", c.i32(p.anim_texture_id)},
      {"animUnknown", c.i32(p.anim_unknown)},
      {"sourceBlending", c.u32(p.source_blending)},
      {"destinationBlending", c.u32(p.destination_blending)},
      {"renderFlagA", c.u32(p.render_flag_a)},
      {"renderFlagB", c.u32(p.render_flag_b)},
      {"billboard", c.boolean(p.billboard)},
  });
}

void set_metadata_property(Conv& c, napi_value obj, SceneMetadata& m) {
  c.set_field(obj, "metadata", scene_metadata_to_js(c, m));
}

void set_placements_property(Conv& c, napi_value obj, const std::vector<ScenePlacement>& list) {
  c.set_field(obj, "placements", c.list(list, [](Conv& cc, const ScenePlacement& p) {
    return placement_to_js(cc, p);
  }));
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
      {"rawPositionFile", f64_array(c, n.raw_position_file)},
      {"positionThree", f64_array(c, n.position_three)},
      {"rawQuatI16", i32_array(c, n.raw_quat_i16)},
      {"quatDecodedBeforeNormalize", f64_array(c, n.quat_decoded_before_normalize)},
      {"quatNormalized", f64_array(c, n.quat_normalized)},
      {"extraOffset67", i32_array(c, n.extra_offset67)},
      {"extraAsFloat", c.f64(n.extra_as_float)},
      {"extraMeaning", c.string(n.extra_meaning)},
      {"computedRotation", f64_array(c, n.computed_rotation)},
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
  napi_value obj = c.object({
      {"modelIds", signed_ids(c, rec.model_ids)},
      {"objects", scene_objects_to_js(c, rec.objects)},
      {"ambientColor", f64_array(c, rec.ambient_color)},
      {"bgColor", f64_array(c, rec.bg_color)},
  });
  if (rec.metadata) set_metadata_property(c, obj, *rec.metadata);
  if (rec.placements) set_placements_property(c, obj, *rec.placements);
  return obj;
}

napi_value scene_metadata_to_js(Conv& c, SceneMetadata& m) {
  return c.object({
      {"boundsMin", f64_array(c, m.bounds_min)},
      {"boundsMax", f64_array(c, m.bounds_max)},
      {"boundsSphere", f64_array(c, m.bounds_sphere)},
      {"boundsSphereRadius", c.f64(m.bounds_sphere_radius)},
      {"catalogOffset", c.i32(m.catalog_offset)},
      {"catalogCount", c.i32(m.catalog_count)},
      {"modelCatalog", c.u32_list(m.model_catalog)},
      {"placementRecordLength", c.i32(m.placement_record_length)},
      {"placementStartOffset", c.i32(m.placement_start_offset)},
  });
}

napi_value scene_debug_to_js(Conv& c, SceneDebugData& rec) {
  return c.object({
      {"modelIds", signed_ids(c, rec.model_ids)},
      {"ambientColor", f64_array(c, rec.ambient_color)},
      {"bgColor", f64_array(c, rec.bg_color)},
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

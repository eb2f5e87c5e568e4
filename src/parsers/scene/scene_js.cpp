#include "parsers/scene/scene_js.h"

#include "lib/exports.h"

namespace vk::scene {

namespace {

using vk::js::Conv;

// Model ids of the object tree are shown as signed 32-bit numbers: the same
// bits read as int32_t (a signed type may alias its unsigned counterpart).
napi_value signed_ids(Conv& c, const std::vector<uint32_t>& ids) {
  return c.i32_list(std::span<const int32_t>(reinterpret_cast<const int32_t*>(ids.data()), ids.size()));
}

napi_value scene_objects_to_js(Conv& c, const std::vector<SceneObject>& objects);

napi_value object_to_js(Conv& c, const SceneObject& o) {
  return c.object({
      {"interType", c.u32(o.inter_type)},
      {"modelIndex", c.u32(o.model_index)},
      Conv::numbers("position", o.position),
      Conv::numbers("rotation", o.rotation),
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
      Conv::numbers("min", b.min),
      Conv::numbers("max", b.max),
      Conv::numbers("sphere", b.sphere),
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
      Conv::numbers("position", p.position),
      Conv::numbers("rotation", p.rotation),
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
  napi_value obj = c.object({
      {"modelIds", signed_ids(c, rec.model_ids)},
      {"objects", scene_objects_to_js(c, rec.objects)},
      Conv::numbers("ambientColor", rec.ambient_color),
      Conv::numbers("bgColor", rec.bg_color),
  });
  if (rec.metadata) set_metadata_property(c, obj, *rec.metadata);
  if (rec.placements) set_placements_property(c, obj, *rec.placements);
  return obj;
}

napi_value scene_metadata_to_js(Conv& c, SceneMetadata& m) {
  return c.object({
      Conv::numbers("boundsMin", m.bounds_min),
      Conv::numbers("boundsMax", m.bounds_max),
      Conv::numbers("boundsSphere", m.bounds_sphere),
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

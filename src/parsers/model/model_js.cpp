#include "parsers/model/model_js.h"

#include "lib/exports.h"

namespace vk::model {

using js::Conv;

namespace {

napi_value face_group_to_js(js::Conv& c, const FaceGroup& g) {
  return c.object({{"textureId", c.i32(g.texture_id)}, {"indices", c.u32_list(g.indices)}});
}

napi_value mesh_group_to_js(js::Conv& c, const MeshGroup& g) {
  return c.object({{"textureId", c.i32(g.texture_id)},
                   {"smooth", c.u32(g.smooth)},
                   {"groupIndex", c.i32(g.group_index)}});
}

napi_value anim_key_to_js(js::Conv& c, const AnimKey& k) {
  return c.object({{"time", c.i32(k.time)}, Conv::numbers("values", k.values)});
}

napi_value mesh_object_to_js(js::Conv& c, const MeshObject& o) {
  return c.object({Conv::numbers("position", o.position),
                   Conv::numbers("rotation", o.rotation),
                   Conv::numbers("scale", o.scale),
                   {"groups", c.list(o.groups, mesh_group_to_js)},
                   {"animPos", anim_keys_to_js(c, o.anim_pos)},
                   {"animRot", anim_keys_to_js(c, o.anim_rot)},
                   {"animScale", anim_keys_to_js(c, o.anim_scale)}});
}

}  // namespace

napi_value anim_keys_to_js(js::Conv& c, std::span<const AnimKey> keys) {
  return c.list(keys, anim_key_to_js);
}

napi_value model_to_js(js::Conv& c, ModelData& rec) {
  return c.object({{"vertexCount", c.i32(rec.vertex_count)},
                   {"positions", c.f64_list(rec.positions)},
                   {"uvs", c.f64_list(rec.uvs)},
                   {"normals", c.f64_list(rec.normals)},
                   {"faceGroups", c.list(rec.face_groups, face_group_to_js)},
                   {"meshObjects", c.list(rec.mesh_objects, mesh_object_to_js)},
                   {"uvScale", c.f64(rec.uv_scale)},
                   {"trailingWarnings", c.string_list(rec.trailing_warnings)}});
}

}  // namespace vk::model

namespace vk::api {

napi_value parse_model(napi_env env, napi_callback_info info) {
  return js::buffer_export<&model::read_model, &model::model_to_js>(env, info);
}

}  // namespace vk::api

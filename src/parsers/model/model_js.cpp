/*
 * Flattens a parsed model into one run of numbers and strings and hands it to the model builder in
 * a single call. The order of writes is the format: a list goes after its length, while fixed-size
 * fields carry none, so moving or adding a field here needs the same change in the builder.
 */
#include "parsers/model/model_js.h"

#include "binding/flat_js.h"

namespace vk::model {

namespace {

// Per key its time, then its values (3, or 4 for rotation keys).
void write_anim_keys(js::Flat& f, std::span<const AnimKey> keys) {
  f.count(keys.size());
  for (const AnimKey& k : keys) {
    f.num(k.time);
    // No count goes with the values; the track's place in the order tells whether 3 or 4 follow.
    f.nums(k.values);
  }
}

void write_numbers(js::Flat& f, std::span<const double> values) {
  f.count(values.size());
  f.nums(values);
}

}  // namespace

napi_value model_to_js(js::Conv& c, ModelData& rec) {
  js::Flat f(c.env());
  f.num(rec.vertex_count);
  write_numbers(f, rec.positions);
  write_numbers(f, rec.uvs);
  write_numbers(f, rec.normals);
  f.count(rec.face_groups.size());
  for (const FaceGroup& g : rec.face_groups) {
    f.num(g.texture_id);
    f.count(g.indices.size());
    f.u32s(g.indices);
  }
  f.count(rec.mesh_objects.size());
  for (const MeshObject& o : rec.mesh_objects) {
    f.nums(o.position);
    f.nums(o.rotation);
    f.nums(o.scale);
    f.count(o.groups.size());
    for (const MeshGroup& g : o.groups) {
      f.num(g.texture_id);
      f.num(g.smooth);
      f.num(g.group_index);
    }
    write_anim_keys(f, o.anim_pos);
    write_anim_keys(f, o.anim_rot);
    write_anim_keys(f, o.anim_scale);
  }
  f.num(rec.uv_scale);
  f.count(rec.trailing_warnings.size());
  for (const std::string& w : rec.trailing_warnings) f.str(w);
  return c.take(f.build(js::Builder::model));
}

}  // namespace vk::model

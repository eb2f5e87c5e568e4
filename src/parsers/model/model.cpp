/*
 * Decodes a little binary model payload into a ModelData record in one forward pass, with a single
 * ModelReader handed from function to function. After a skipped header come the UV scale, the
 * vertex arrays, the face groups and then the mesh objects, each with its animation keys and mesh
 * groups. Face groups have to be decoded before mesh objects, because a mesh group writes its
 * texture id back into the face group it names. The first failed read or negative count ends the
 * parse with an error string and no partial model, while a nonzero word after a mesh object only
 * adds a warning.
 */
#include "parsers/model/model.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "core/try.h"

namespace vk::model {

namespace {

constexpr size_t kHeaderSkip = 48;
constexpr size_t kMinPayload = 54;  // header, uvScale and the vertex count
// A 4-byte texture id, a 1-byte smooth value and a 2-byte group index.
constexpr size_t kMeshGroupSize = 7;
constexpr size_t kVec3KeySize = 2 + 12;
constexpr size_t kQuatKeySize = 2 + 8;
// A mesh object with empty key lists and no groups.
constexpr size_t kMinMeshObjectSize = 12 + 8 + 12 + 2 + 2 + 2 + 2 + 2;

// Reserves no more elements than the remaining bytes could ever fill, so a
// large count in a short payload ends in the short-read message, not in a
// large allocation.
template <class T>
void reserve_bounded(std::vector<T>& v, size_t count, size_t remaining, size_t bytes_each) {
  // With 140 bytes left and 14 bytes a key, a claimed count of 32767 reserves room for 10 keys.
  // The divisor must be the smallest encoded size of an element, or valid input would outgrow the
  // reservation.
  v.reserve(std::min(count, remaining / bytes_each));
}

}  // namespace

std::string ModelMessages::short_read(size_t wanted, size_t at, size_t len) {
  return "model-parser: read " + std::to_string(wanted) + " bytes at " + std::to_string(at) +
         ", buffer length " + std::to_string(len);
}

std::expected<size_t, std::string> read_model_count(ModelReader& r, const char* what) {
  // Taken before the read, so that the message gives the offset of the count itself rather than of
  // what follows it.
  size_t at = r.pos();
  VK_TRY(int16_t n, r.read<int16_t>());
  if (n < 0) {
    return std::unexpected("model-parser: negative " + std::string(what) + " count " +
                           std::to_string(n) + " at " + std::to_string(at));
  }
  return static_cast<size_t>(n);
}

// Scales the components to about -1..1, then divides by their length, so (0, 0, 0, 16384) becomes
// (0, 0, 0, 1). A quaternion of nearly zero length has no direction to keep and becomes the
// identity, which also avoids a division by zero.
std::array<double, 4> quat_from_i16(int16_t x, int16_t y, int16_t z, int16_t w) {
  const double q[4] = {x / 32767.0, y / 32767.0, z / 32767.0, w / 32767.0};
  const double len = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (len > 0.0000001) return {q[0] / len, q[1] / len, q[2] / len, q[3] / len};
  return {0.0, 0.0, 0.0, 1.0};
}

std::expected<std::vector<FaceGroup>, std::string> read_face_groups(ModelReader& r) {
  VK_TRY(size_t count, read_model_count(r, "face group"));
  std::vector<FaceGroup> groups;
  reserve_bounded(groups, count, r.remaining(), 2);
  for (size_t g = 0; g < count; ++g) {
    VK_TRY(uint16_t n, r.read<uint16_t>());
    // This check covers the whole index run, which is what permits the unchecked reads below. The
    // index count is unsigned, so up to 65535 indices are accepted, unlike the signed counts
    // elsewhere.
    VK_TRY_VOID(r.need_run(n, 2));
    FaceGroup fg;
    fg.indices.resize(n);
    for (uint32_t& idx : fg.indices) idx = r.read_unchecked<uint16_t>();
    groups.push_back(std::move(fg));
  }
  return groups;
}

std::expected<std::vector<AnimKey>, std::string> read_vec3_keys(ModelReader& r) {
  VK_TRY(size_t count, read_model_count(r, "vec3 key"));
  std::vector<AnimKey> keys;
  reserve_bounded(keys, count, r.remaining(), kVec3KeySize);
  for (size_t k = 0; k < count; ++k) {
    AnimKey key;
    VK_TRY(key.time, r.read<int16_t>());
    key.values.resize(3);
    for (double& v : key.values) {
      VK_TRY(v, r.read<float>());
    }
    keys.push_back(std::move(key));
  }
  return keys;
}

std::expected<std::vector<AnimKey>, std::string> read_quat_keys(ModelReader& r) {
  VK_TRY(size_t count, read_model_count(r, "quaternion key"));
  std::vector<AnimKey> keys;
  reserve_bounded(keys, count, r.remaining(), kQuatKeySize);
  for (size_t k = 0; k < count; ++k) {
    AnimKey key;
    VK_TRY(key.time, r.read<int16_t>());
    int16_t q[4];
    for (int16_t& c : q) {
      VK_TRY(c, r.read<int16_t>());
    }
    auto rot = quat_from_i16(q[0], q[1], q[2], q[3]);
    key.values.assign(rot.begin(), rot.end());
    keys.push_back(std::move(key));
  }
  return keys;
}

std::expected<std::vector<MeshGroup>, std::string> read_mesh_groups(ModelReader& r,
                                                                    std::vector<FaceGroup>& faces) {
  VK_TRY(size_t count, read_model_count(r, "mesh group"));
  std::vector<MeshGroup> groups;
  reserve_bounded(groups, count, r.remaining(), kMeshGroupSize);
  for (size_t i = 0; i < count; ++i) {
    MeshGroup mg;
    VK_TRY(uint32_t texture_id, r.read<uint32_t>());
    VK_TRY(uint8_t smooth, r.read<uint8_t>());
    VK_TRY(int16_t group_index, r.read<int16_t>());
    mg.texture_id = static_cast<int32_t>(texture_id);
    mg.smooth = smooth;
    mg.group_index = group_index;
    // An index that is negative or past the last face group changes no face group, yet the mesh
    // group is still recorded with it. Since all mesh objects share the same face groups, the last
    // mesh group to name one decides its texture.
    if (group_index >= 0 && static_cast<size_t>(group_index) < faces.size()) {
      faces[static_cast<size_t>(group_index)].texture_id = mg.texture_id;
    }
    groups.push_back(mg);
  }
  return groups;
}

namespace {

// Each run is checked whole before anything is allocated for it, so a large
// count in a short payload ends in the short-read message of its first
// missing value.
std::expected<void, std::string> read_vertices(ModelReader& r, size_t count, ModelData& m) {
  // Must already be set by the caller, as the UVs are scaled while they are read.
  const double uv_scale = m.uv_scale;

  // The count is at most 32767, so these products cannot overflow. Positions, UVs and normals are
  // three separate runs, not interleaved per vertex.
  VK_TRY_VOID(r.need_run(3 * count, 4));
  m.positions.resize(3 * count);
  for (double& p : m.positions) p = r.read_unchecked<float>();

  VK_TRY_VOID(r.need_run(2 * count, 2));
  m.uvs.resize(2 * count);
  for (size_t i = 0; i < count; ++i) {
    const double s = r.read_unchecked<int16_t>();
    const double t = r.read_unchecked<int16_t>();
    m.uvs[2 * i] = s * uv_scale;
    // V is flipped: with a scale of 1/1024, a stored t of 256 gives 1 - 0.25 = 0.75.
    m.uvs[2 * i + 1] = 1.0 - t * uv_scale;
  }

  VK_TRY_VOID(r.need_run(3 * count, 1));
  m.normals.resize(3 * count);
  // A stored -128 gives slightly less than -1, as nothing is clamped or normalised here.
  for (double& n : m.normals) n = r.read_unchecked<int8_t>() / 127.0;
  return {};
}

std::string trailing_warning(size_t index, uint16_t word) {
  // A 16-bit word needs at most four digits and the terminator, so it always fits.
  char hex[8];
  std::snprintf(hex, sizeof hex, "%04X", static_cast<unsigned>(word));
  return "meshObject[" + std::to_string(index) + "]: trailing word = 0x" + hex + ", expected 0";
}

std::expected<MeshObject, std::string> read_mesh_object(ModelReader& r, std::vector<FaceGroup>& faces) {
  MeshObject obj;
  for (double& v : obj.position) {
    VK_TRY(v, r.read<float>());
  }
  int16_t q[4];
  for (int16_t& c : q) {
    VK_TRY(c, r.read<int16_t>());
  }
  obj.rotation = quat_from_i16(q[0], q[1], q[2], q[3]);
  for (double& v : obj.scale) {
    VK_TRY(v, r.read<float>());
  }
  // File order differs from record order: the key lists precede the groups.
  VK_TRY(obj.anim_pos, read_vec3_keys(r));
  VK_TRY(obj.anim_rot, read_quat_keys(r));
  VK_TRY(obj.anim_scale, read_vec3_keys(r));
  VK_TRY(obj.groups, read_mesh_groups(r, faces));
  return obj;
}

}  // namespace

std::expected<ModelData, std::string> read_model(std::span<const uint8_t> bytes) {
  if (bytes.size() < kMinPayload) {
    return std::unexpected("model data too short (" + std::to_string(bytes.size()) + " bytes)");
  }
  ModelReader r(bytes, kHeaderSkip);
  ModelData m;
  VK_TRY(float uv_scale, r.read<float>());
  m.uv_scale = uv_scale;
  VK_TRY(size_t vertex_count, read_model_count(r, "vertex"));
  m.vertex_count = static_cast<int32_t>(vertex_count);
  VK_TRY_VOID(read_vertices(r, vertex_count, m));

  VK_TRY(m.face_groups, read_face_groups(r));

  VK_TRY(size_t object_count, read_model_count(r, "mesh object"));
  reserve_bounded(m.mesh_objects, object_count, r.remaining(), kMinMeshObjectSize);
  for (size_t k = 0; k < object_count; ++k) {
    VK_TRY(MeshObject obj, read_mesh_object(r, m.face_groups));
    m.mesh_objects.push_back(std::move(obj));
    // This word belongs to the object's encoding, so a payload that ends before it fails even
    // though the object itself was complete.
    VK_TRY(uint16_t word, r.read<uint16_t>());
    if (word != 0) m.trailing_warnings.push_back(trailing_warning(k, word));
  }
  return m;
}

}  // namespace vk::model

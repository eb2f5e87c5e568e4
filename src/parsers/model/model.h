// Model payloads: a vertex pool, face groups of 16-bit indices and mesh
// objects with a transform, keyframe tracks and texture assignments.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/le.h"

namespace vk::model {

struct FaceGroup {
  int32_t texture_id = -1;  // -1 until a mesh group assigns one
  std::vector<uint32_t> indices;
};

struct MeshGroup {
  int32_t texture_id = 0;  // the stored u32 taken as signed
  uint32_t smooth = 0;
  int32_t group_index = 0;
};

struct AnimKey {
  int32_t time = 0;
  // 3 values for position and scale keys, 4 (x, y, z, w) for rotation keys.
  std::vector<double> values;
};

struct MeshObject {
  std::array<double, 3> position{};
  std::array<double, 4> rotation{};
  std::array<double, 3> scale{};
  std::vector<MeshGroup> groups;
  std::vector<AnimKey> anim_pos;
  std::vector<AnimKey> anim_rot;
  std::vector<AnimKey> anim_scale;
};

struct ModelData {
  int32_t vertex_count = 0;
  std::vector<double> positions;
  std::vector<double> uvs;
  std::vector<double> normals;
  std::vector<FaceGroup> face_groups;
  std::vector<MeshObject> mesh_objects;
  double uv_scale = 0.0;
  std::vector<std::string> trailing_warnings;
};

struct ModelMessages {
  // "model-parser: read {size} bytes at {pos}, buffer length {len}".
  static std::string short_read(size_t wanted, size_t at, size_t len);
};
// The forward-only cursor over a model payload.
using ModelReader = Cursor<ModelMessages>;

// A count stored as i16; a negative one is refused rather than used as a
// size. `what` names the count in the message.
std::expected<size_t, std::string> read_model_count(ModelReader& r, const char* what);

std::expected<std::vector<FaceGroup>, std::string> read_face_groups(ModelReader& r);
std::expected<std::vector<AnimKey>, std::string> read_vec3_keys(ModelReader& r);
std::expected<std::vector<AnimKey>, std::string> read_quat_keys(ModelReader& r);
// Also assigns each named face group its texture id, in file order.
std::expected<std::vector<MeshGroup>, std::string> read_mesh_groups(ModelReader& r,
                                                                    std::vector<FaceGroup>& faces);

// The rotation quaternion from four raw i16 components: each over 32767,
// then normalised; a (near) zero-length one becomes the identity (0, 0, 0, 1).
std::array<double, 4> quat_from_i16(int16_t x, int16_t y, int16_t z, int16_t w);

std::expected<ModelData, std::string> read_model(std::span<const uint8_t> bytes);

}  // namespace vk::model

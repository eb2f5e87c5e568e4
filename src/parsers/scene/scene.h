// Scene payloads: the tree of placed objects, the metadata block with the
// placement records found by a scan, and a debug view of the object tree.
// Pure code: every reader is a function of its bytes and keeps no state.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace vk::scene {

// Record size by interType: 0 -> 19, 1 -> 69, 2 -> 75, 3 -> 88, else 19.
inline constexpr std::array<uint32_t, 4> SCENE_OBJECT_SIZES = {19, 69, 75, 88};
inline uint32_t scene_object_size(uint32_t inter_type) {
  return inter_type < SCENE_OBJECT_SIZES.size() ? SCENE_OBJECT_SIZES[inter_type] : 19;
}

// Children deeper than this are never read, so the tree holds depths 0..32.
inline constexpr uint32_t SCENE_MAX_DEPTH = 32;

// Where the model id list starts; also the metadata's catalog offset.
inline constexpr size_t SCENE_HEADER_SIZE = 135;

struct SceneObject {
  uint32_t inter_type = 0;
  uint32_t model_index = 0;  // the int16 sign-extended, taken as unsigned
  std::array<double, 3> position{};
  std::array<double, 4> rotation{0, 0, 0, 1};
  double scale = 1.0;
  std::vector<SceneObject> children;
};

struct SceneMetadata {
  std::array<double, 3> bounds_min{};
  std::array<double, 3> bounds_max{};
  std::array<double, 3> bounds_sphere{};
  double bounds_sphere_radius = 0;
  int32_t catalog_offset = static_cast<int32_t>(SCENE_HEADER_SIZE);
  int32_t catalog_count = 0;
  std::vector<uint32_t> model_catalog;
  int32_t placement_record_length = 0;
  int32_t placement_start_offset = -1;
};

struct PlacementBounds {
  std::array<double, 3> min{};
  std::array<double, 3> max{};
  std::array<double, 3> sphere{};
  double sphere_radius = 0;
};

struct ScenePlacement {
  int32_t offset = 0;
  int32_t record_length = 0;
  uint32_t candidate_id = 0;
  uint32_t visibility_code = 0;
  const char* visibility_name = "";  // one of the static names below
  uint32_t catalog_index = 0;
  int32_t model_id = 0;
  uint32_t raw_color = 0;
  PlacementBounds bounds;
  std::array<double, 3> position{};
  std::array<double, 4> rotation{};
  double uniform_scale = 1.0;
  uint32_t animation_offset = 0;
  int32_t anim_color_id = -1;
  int32_t anim_texture_transform_id = -1;
  int32_t anim_texture_id = -1;
  int32_t anim_unknown = -1;
  uint32_t source_blending = 0;
  uint32_t destination_blending = 0;
  uint32_t render_flag_a = 0;
  uint32_t render_flag_b = 0;
  bool billboard = false;
};

struct SceneData {
  std::vector<uint32_t> model_ids;
  std::vector<SceneObject> objects;
  std::array<double, 3> ambient_color{};
  std::array<double, 3> bg_color{};
  std::optional<SceneMetadata> metadata;
  std::optional<std::vector<ScenePlacement>> placements;
};

struct SceneDebugNode {
  std::string tree_path;
  uint32_t depth = 0;
  uint32_t inter_type = 0;
  uint32_t model_index = 0;
  int32_t model_id = -1;
  uint32_t obj_size = 0;
  uint32_t child_count = 0;
  uint32_t consumed_bytes = 0;
  std::array<double, 3> raw_position_file{};
  std::array<double, 3> position_three{};
  std::array<int32_t, 4> raw_quat_i16{0, 0, 0, 1};
  std::array<double, 4> quat_decoded_before_normalize{0, 0, 0, 1};
  std::array<double, 4> quat_normalized{0, 0, 0, 1};
  std::array<int32_t, 4> extra_offset67{};
  double extra_as_float = 0;
  const char* extra_meaning = "none";
  std::array<double, 4> computed_rotation{0, 0, 0, 1};
  double computed_scale = 1.0;
  std::vector<SceneDebugNode> children;
  std::optional<std::string> raw_bytes_hex;
};

struct SceneDebugData {
  std::vector<uint32_t> model_ids;
  std::array<double, 3> ambient_color{};
  std::array<double, 3> bg_color{};
  std::vector<SceneDebugNode> objects;
  uint32_t total_objects = 0;
};

struct PlacementScan {
  std::vector<ScenePlacement> placements;
  int32_t record_length = 0;
  int32_t start_offset = -1;
};

// Lengths a placement record may have, always tried in this order.
inline constexpr std::array<uint32_t, 3> PLACEMENT_RECORD_LENGTHS = {69, 75, 88};

// Name of a visibility code (0..5); codes above 5 make a record invalid.
const char* visibility_name(uint32_t code);

// The object tree; metadata and placements are left absent.
std::expected<SceneData, std::string> read_scene(std::span<const uint8_t> bytes);

// The object tree plus the metadata block and the placements of the scan.
std::expected<SceneData, std::string> read_scene_with_metadata(std::span<const uint8_t> bytes);

// The metadata block alone, with the scan's summary (its list is dropped).
// The object tree is not read.
std::expected<SceneMetadata, std::string> read_scene_metadata(std::span<const uint8_t> bytes);

// The debug view of the object tree; `include_raw_bytes` true adds each
// record's bytes in hexadecimal (absent counts as false).
std::expected<SceneDebugData, std::string> read_scene_debug(std::span<const uint8_t> bytes,
                                                            std::optional<bool> include_raw_bytes);

// One placement record of length `len` at `offset`, or nothing when any of
// its validation checks fails.
std::optional<ScenePlacement> read_placement_candidate(std::span<const uint8_t> bytes,
                                                       size_t offset, uint32_t len,
                                                       std::span<const uint32_t> catalog);

// Finds the runs of at least three consecutive valid placement records from
// `start` on. Never fails; linear in the payload length.
PlacementScan scan_placements(std::span<const uint8_t> bytes, size_t start,
                              std::span<const uint32_t> catalog);

// 1 + the node count of every subtree below, in 32-bit arithmetic.
uint32_t count_debug_nodes(const SceneDebugNode& node);

}  // namespace vk::scene

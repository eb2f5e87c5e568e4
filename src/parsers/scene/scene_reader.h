// The cursor and the record layout shared by every view of a scene payload.
// The object tree reader and the debug reader both decode a record through
// read_record_fields, so offsets, read order and messages exist once.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <new>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/le.h"
#include "parsers/scene/scene.h"

namespace vk::scene {

struct SceneMessages {
  // "scene-parser: read {wanted}B at offset {at}, buf={len}".
  static std::string short_read(size_t wanted, size_t at, size_t len);
};

// Runs a reader whose results grow with the payload (trees, hex texts, the
// scan's scores) and turns running out of memory into an error of its own
// instead of an exception leaving the module.
template <class F>
auto with_memory_guard(size_t payload_len, F&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
  } catch (const std::length_error&) {
  }
  return std::unexpected("scene-parser: not enough memory for a payload of " +
                         std::to_string(payload_len) + " bytes");
}

// The cursor over a scene payload. A record's fields are peeked at from its
// first byte, so a short read names the record's position and the bytes
// wanted from there; then the whole record is skipped.
using SceneReader = Cursor<SceneMessages>;

// The payload header up to and including the top-level object count; the
// reader stands on the first top-level record.
struct SceneHeader {
  std::vector<uint32_t> model_ids;
  std::array<double, 3> ambient_color{};
  std::array<double, 3> bg_color{};
  uint16_t object_count = 0;
  SceneReader reader;
};

// Fails on payloads of 135 bytes or fewer, on a negative model count and on
// a model id list or object count that runs past the end.
std::expected<SceneHeader, std::string> read_scene_header(std::span<const uint8_t> bytes);

// The raw and decoded fields of one object record at the reader's position.
struct RecordFields {
  uint32_t inter_type = 0;
  int16_t model_index = 0;
  uint32_t size = 0;
  // Position and quaternion (false for interType 0, whose record holds none).
  bool has_transform = false;
  std::array<double, 3> position{};        // floats at +47, +51, +55
  std::array<int16_t, 4> quat_raw{0, 0, 0, 1};
  std::array<double, 4> quat_decoded{0, 0, 0, 1};
  std::array<double, 4> quat_normalized{0, 0, 0, 1};
  // The float at +67 (and, when asked for, its four bytes): records of 71
  // bytes or more only, i.e. interTypes 2 and 3.
  bool has_extra = false;
  std::array<uint8_t, 4> extra_bytes{};
  double extra_float = 0;
  int16_t child_count = 0;
};

// Reads in the order first byte, modelIndex, position, quaternion, (the four
// bytes at +67 when `peek_extra_bytes`), the float at +67, child count; the
// first read past the end fails with its message.
std::expected<RecordFields, std::string> read_record_fields(const SceneReader& r,
                                                            bool peek_extra_bytes);

// Quaternion q (x, y, z, w) times the rotation by theta about Y, q on the
// left; not normalised again.
std::array<double, 4> rotate_about_y(const std::array<double, 4>& q, double theta);

struct ReadObject {
  SceneObject object;
  size_t consumed = 0;  // byte length of the record's subtree
};

// The record at the reader's position (not moved) and its subtree. Children
// are read below depth 32 only.
std::expected<ReadObject, std::string> read_scene_object(const SceneReader& r, uint32_t depth);

// The debug node at the reader's position (not moved) and its subtree.
std::expected<SceneDebugNode, std::string> read_scene_debug_node(
    const SceneReader& r, uint32_t depth, std::string path,
    std::span<const uint32_t> model_ids, bool include_raw_bytes);

}  // namespace vk::scene

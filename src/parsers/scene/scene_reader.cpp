/*
 * Parses a scene payload: a fixed header, the model ids, an object count and then the object
 * records, each followed at once by its children. Two recursive readers walk this tree, one for
 * plain objects and one for the debug view, and both decode a record through read_record_fields.
 * They leave the caller's cursor where it is and report the bytes their whole subtree took, which
 * the caller must skip to reach the next sibling. A failed read ends the parse with its message,
 * so a partial tree is never returned.
 */
#include "parsers/scene/scene_reader.h"

#include <cmath>
#include <utility>

#include "core/hex.h"
#include "core/try.h"

namespace vk::scene {

std::string SceneMessages::short_read(size_t wanted, size_t at, size_t len) {
  std::string s = "scene-parser: read ";
  s += std::to_string(wanted);
  s += "B at offset ";
  s += std::to_string(at);
  s += ", buf=";
  s += std::to_string(len);
  return s;
}

namespace {

// Colours are stored last component first.
std::array<double, 3> colour_at(std::span<const uint8_t> b, size_t at) {
  // Bytes 0, 51, 255 from `at` on give {1.0, 0.2, 0.0}.
  return {b[at + 2] / 255.0, b[at + 1] / 255.0, b[at] / 255.0};
}

// Decoded components are multiples of 1/32767, so the smallest non-zero length is about 0.00003,
// well above the limit: only four zero components become the identity.
std::array<double, 4> normalized(const std::array<double, 4>& q) {
  double l = std::sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (l > 1e-7) return {q[0] / l, q[1] / l, q[2] / l, q[3] / l};
  return {0, 0, 0, 1};
}

}  // namespace

std::expected<SceneHeader, std::string> read_scene_header(std::span<const uint8_t> bytes) {
  // Past this check every header byte can be loaded directly. A 136-byte payload with no models
  // still passes here and fails later, at the two-byte object count.
  if (bytes.size() <= SCENE_HEADER_SIZE) {
    return std::unexpected("scene data too short (" + std::to_string(bytes.size()) + " bytes)");
  }
  SceneHeader h;
  h.ambient_color = colour_at(bytes, 95);
  h.bg_color = colour_at(bytes, 103);

  // Takes bytes 133 and 134, the last two of the header, so the ids start right after it.
  int16_t model_count = load_i16le(bytes.data() + 133);
  if (model_count < 0) {
    // The format gives no meaning to a negative count; refusing it keeps a
    // damaged header from being read as 32768+ ids.
    return std::unexpected("scene-parser: negative model count " + std::to_string(model_count) +
                           " at offset 133");
  }

  h.reader = SceneReader(bytes);
  VK_TRY_VOID(h.reader.skip(SCENE_HEADER_SIZE));
  // The count is at most 32767, and what is reserved never exceeds what the
  // remaining bytes can hold.
  h.model_ids.reserve(std::min<size_t>(static_cast<size_t>(model_count),
                                       (bytes.size() - SCENE_HEADER_SIZE) / 4));
  for (int i = 0; i < model_count; ++i) {
    VK_TRY(uint32_t id, h.reader.read<uint32_t>());
    h.model_ids.push_back(id);
  }
  // Unlike the model count this one is unsigned. Reading it leaves the cursor on the first object
  // record, where both tree views start.
  VK_TRY(h.object_count, h.reader.read<uint16_t>());
  return h;
}

// Decodes the record at the cursor by peeking, so r does not move; offsets are relative to the
// record's start.
std::expected<RecordFields, std::string> read_record_fields(const SceneReader& r,
                                                            bool peek_extra_bytes) {
  RecordFields f;
  VK_TRY(uint8_t inter_type, r.peek<uint8_t>(0));
  f.inter_type = inter_type;
  VK_TRY(f.model_index, r.peek<int16_t>(1));
  f.size = scene_object_size(f.inter_type);

  if (f.inter_type != 0) {
    // For interTypes above 3 these offsets lie past the 19-byte record; they
    // are read from the bytes that follow it all the same.
    f.has_transform = true;
    // The fields lie back to back: position at 47, 51 and 55, the quaternion from 59 to 66, and
    // the extra float, where there is one, at 67.
    for (size_t i = 0; i < 3; ++i) {
      VK_TRY(f.position[i], r.peek<float>(47 + 4 * i));
    }
    for (size_t i = 0; i < 4; ++i) {
      VK_TRY(f.quat_raw[i], r.peek<int16_t>(59 + 2 * i));
      f.quat_decoded[i] = f.quat_raw[i] / 32767.0;
    }
    f.quat_normalized = normalized(f.quat_decoded);
    // The extra float ends at byte 71. A 69-byte record has its child count at 67 instead, so only
    // interTypes 2 (75 bytes) and 3 (88 bytes) get here.
    if (f.size >= 71) {
      f.has_extra = true;
      if (peek_extra_bytes) {
        for (size_t i = 0; i < 4; ++i) {
          VK_TRY(f.extra_bytes[i], r.peek<uint8_t>(67 + i));
        }
      }
      VK_TRY(f.extra_float, r.peek<float>(67));
    }
  }
  // The child count is the record's last two bytes: at 17, 67, 73 or 86 for sizes 19, 69, 75 and
  // 88. This peek also proves that the whole record lies within the payload.
  VK_TRY(f.child_count, r.peek<int16_t>(f.size - 2));
  return f;
}

// The product q * (0, sin h, 0, cos h) with h half the angle in radians, so the turn is about the
// object's own y axis. A unit q stays unit length; the identity turned by pi gives (0, 1, 0, 0).
std::array<double, 4> rotate_about_y(const std::array<double, 4>& q, double theta) {
  double h = 0.5 * theta;
  double sn = std::sin(h);
  double cs = std::cos(h);
  auto [x, y, z, w] = q;
  return {x * cs - z * sn, y * cs + w * sn, z * cs + x * sn, w * cs - y * sn};
}

std::expected<ReadObject, std::string> read_scene_object(const SceneReader& r, uint32_t depth) {
  VK_TRY(RecordFields f, read_record_fields(r, false));
  ReadObject out;
  SceneObject& o = out.object;
  o.inter_type = f.inter_type;
  o.model_index = static_cast<uint32_t>(static_cast<int32_t>(f.model_index));
  if (f.has_transform) {
    o.position = f.position;
    o.rotation = f.quat_normalized;
    // The same four bytes mean a scale for interType 3 and an angle for interType 2; other types
    // keep scale 1.0 and their stored rotation.
    if (f.inter_type == 3) o.scale = f.extra_float;
    if (f.inter_type == 2) o.rotation = rotate_about_y(f.quat_normalized, f.extra_float);
  }
  out.consumed = f.size;

  // At the depth limit the child count is ignored and consumed covers the record alone, so the
  // parent goes on reading right after it.
  if (depth < SCENE_MAX_DEPTH) {
    // A negative count, sign-extended and taken as unsigned, never ends the
    // loop: records are read until one runs past the payload. Each child
    // takes at least 19 bytes, so that point always comes.
    const uint64_t k = static_cast<uint64_t>(static_cast<int64_t>(f.child_count));
    // A copy walks the children, leaving r on this record for the caller.
    SceneReader child = r;
    VK_TRY_VOID(child.skip(f.size));
    for (uint64_t i = 0; i < k; ++i) {
      VK_TRY(ReadObject c, read_scene_object(child, depth + 1));
      VK_TRY_VOID(child.skip(c.consumed));
      // Adds the child's whole subtree, not just its record: a 69-byte parent with two childless
      // 19-byte children reports 107.
      out.consumed += c.consumed;
      o.children.push_back(std::move(c.object));
    }
  }
  return out;
}

namespace {

struct ReadNode {
  SceneDebugNode node;
  size_t consumed = 0;
};

std::expected<ReadNode, std::string> read_debug_subtree(const SceneReader& r, uint32_t depth,
                                                        std::string path,
                                                        std::span<const uint32_t> model_ids,
                                                        bool include_raw_bytes) {
  VK_TRY(RecordFields f, read_record_fields(r, true));
  ReadNode out;
  SceneDebugNode& n = out.node;
  n.tree_path = std::move(path);
  n.depth = depth;
  n.inter_type = f.inter_type;
  n.model_index = static_cast<uint32_t>(static_cast<int32_t>(f.model_index));
  // A negative index, sign-extended and taken as unsigned, is larger than any list here, so it
  // gets -1 like other indices out of range.
  n.model_id = n.model_index < model_ids.size() ? static_cast<int32_t>(model_ids[n.model_index]) : -1;
  n.obj_size = f.size;
  if (include_raw_bytes) {
    size_t end = std::min(r.pos() + f.size, r.len());
    n.raw_bytes_hex = hex_of(r.bytes().subspan(r.pos(), end - r.pos()));
  }
  if (f.has_transform) {
    n.raw_position_file = {f.position[0], f.position[2], f.position[1]};
    n.position_three = f.position;
    for (size_t i = 0; i < 4; ++i) n.raw_quat_i16[i] = f.quat_raw[i];
    n.quat_decoded_before_normalize = f.quat_decoded;
    n.quat_normalized = f.quat_normalized;
  }
  // NaN marks a record without the extra float. InterTypes 2 and 3 always have one, so the NaN
  // never reaches the rotation or scale below.
  n.extra_as_float = f.has_extra ? f.extra_float : std::nan("");
  for (size_t i = 0; i < 4; ++i) n.extra_offset67[i] = f.extra_bytes[i];
  n.computed_rotation = n.quat_normalized;
  if (f.inter_type == 2) {
    n.extra_meaning = "interType2Rotation";
    n.computed_rotation = rotate_about_y(n.quat_normalized, n.extra_as_float);
  } else if (f.inter_type == 3) {
    n.extra_meaning = "interType3Scale";
    n.computed_scale = n.extra_as_float;
  }
  // This view shows a negative count as no children instead of failing.
  n.child_count = f.child_count > 0 ? static_cast<uint32_t>(f.child_count) : 0;
  out.consumed = f.size;

  if (depth < SCENE_MAX_DEPTH) {
    SceneReader child = r;
    VK_TRY_VOID(child.skip(f.size));
    for (uint32_t i = 0; i < n.child_count; ++i) {
      // Paths are zero-based indices from the root: "2/0/1" is the second child of the first child
      // of the third object.
      std::string child_path = n.tree_path + "/" + std::to_string(i);
      VK_TRY(ReadNode c, read_debug_subtree(child, depth + 1, std::move(child_path), model_ids,
                                            include_raw_bytes));
      VK_TRY_VOID(child.skip(c.consumed));
      out.consumed += c.consumed;
      n.children.push_back(std::move(c.node));
    }
  }
  n.consumed_bytes = static_cast<uint32_t>(out.consumed);
  return out;
}

}  // namespace

std::expected<SceneDebugNode, std::string> read_scene_debug_node(
    const SceneReader& r, uint32_t depth, std::string path,
    std::span<const uint32_t> model_ids, bool include_raw_bytes) {
  // The byte count is dropped here but remains in the node's consumed_bytes.
  VK_TRY(ReadNode n, read_debug_subtree(r, depth, std::move(path), model_ids, include_raw_bytes));
  return std::move(n.node);
}

// ---------------------------------------------------------------------------
// The two tree views

namespace {

std::expected<SceneData, std::string> read_scene_unguarded(std::span<const uint8_t> bytes) {
  VK_TRY(SceneHeader h, read_scene_header(bytes));
  SceneData d;
  d.model_ids = std::move(h.model_ids);
  d.ambient_color = h.ambient_color;
  d.bg_color = h.bg_color;
  for (uint32_t i = 0; i < h.object_count; ++i) {
    VK_TRY(ReadObject o, read_scene_object(h.reader, 0));
    // Top-level subtrees lie back to back, so skipping all of this one puts the cursor on the next
    // root.
    VK_TRY_VOID(h.reader.skip(o.consumed));
    d.objects.push_back(std::move(o.object));
  }
  return d;
}

}  // namespace

std::expected<SceneData, std::string> read_scene(std::span<const uint8_t> bytes) {
  return with_memory_guard(bytes.size(), [&] { return read_scene_unguarded(bytes); });
}

uint32_t count_debug_nodes(const SceneDebugNode& node) {
  uint32_t n = 1;
  for (const auto& c : node.children) n += count_debug_nodes(c);
  return n;
}

namespace {

std::expected<SceneDebugData, std::string> read_scene_debug_unguarded(std::span<const uint8_t> bytes,
                                                                      bool include) {
  VK_TRY(SceneHeader h, read_scene_header(bytes));
  SceneDebugData d;
  // Moved before the loop because the debug reader looks up each node's model id in d.model_ids.
  d.model_ids = std::move(h.model_ids);
  d.ambient_color = h.ambient_color;
  d.bg_color = h.bg_color;
  for (uint32_t k = 0; k < h.object_count; ++k) {
    VK_TRY(ReadNode n, read_debug_subtree(h.reader, 0, std::to_string(k), d.model_ids, include));
    VK_TRY_VOID(h.reader.skip(n.consumed));
    // Counted before the move below, which would leave n.node without its children.
    d.total_objects += count_debug_nodes(n.node);
    d.objects.push_back(std::move(n.node));
  }
  return d;
}

}  // namespace

std::expected<SceneDebugData, std::string> read_scene_debug(std::span<const uint8_t> bytes,
                                                            std::optional<bool> include_raw_bytes) {
  const bool include = include_raw_bytes.value_or(false);
  return with_memory_guard(bytes.size(), [&] { return read_scene_debug_unguarded(bytes, include); });
}

}  // namespace vk::scene

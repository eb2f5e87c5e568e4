// Runs every scene view and the placement scan over arbitrary bytes and
// checks what must hold between them; a violation aborts via __builtin_trap.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "parsers/scene/scene.h"

namespace {

using namespace vk::scene;

void check(bool ok) {
  if (!ok) __builtin_trap();
}

size_t count_objects(const std::vector<SceneObject>& objects) {
  size_t n = objects.size();
  for (const auto& o : objects) n += count_objects(o.children);
  return n;
}

// Bit for bit, so NaN scales compare equal to themselves.
template <size_t N>
bool same_bits(const std::array<double, N>& a, const std::array<double, N>& b) {
  return std::memcmp(a.data(), b.data(), sizeof(a)) == 0;
}

// The debug view decodes each record as the object view does: same fields,
// same transform, same children.
void check_same_tree(const std::vector<SceneObject>& objects, const std::vector<SceneDebugNode>& nodes) {
  check(objects.size() == nodes.size());
  for (size_t i = 0; i < objects.size(); ++i) {
    const SceneObject& o = objects[i];
    const SceneDebugNode& n = nodes[i];
    check(o.inter_type == n.inter_type && o.model_index == n.model_index);
    check(same_bits(o.position, n.position_three));
    check(same_bits(o.rotation, n.computed_rotation));
    check(same_bits(std::array<double, 1>{o.scale}, std::array<double, 1>{n.computed_scale}));
    check_same_tree(o.children, n.children);
  }
}

void check_scan(std::span<const uint8_t> bytes, const PlacementScan& s) {
  size_t end = 0;
  for (const ScenePlacement& p : s.placements) {
    const size_t off = static_cast<size_t>(p.offset);
    const size_t len = static_cast<size_t>(p.record_length);
    check(len == 69 || len == 75 || len == 88);
    check(off >= end && off + len <= bytes.size());  // runs never overlap
    check(p.visibility_name != nullptr);
    end = off + len;
  }
  check(s.placements.empty() == (s.start_offset == -1));
  if (!s.placements.empty()) {
    check(s.placements.size() >= 3);
    check(s.start_offset == s.placements[0].offset);
    check(s.record_length == s.placements[0].record_length);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);

  auto tree = read_scene(bytes);
  auto with_meta = read_scene_with_metadata(bytes);
  check(tree.has_value() == with_meta.has_value());
  if (tree) {
    check(!tree->metadata && !tree->placements);
    check(with_meta->metadata && with_meta->placements);
    check(count_objects(tree->objects) == count_objects(with_meta->objects));
    check_scan(bytes, PlacementScan{*with_meta->placements, with_meta->metadata->placement_record_length,
                                    with_meta->metadata->placement_start_offset});
  } else {
    check(tree.error() == with_meta.error());
  }

  auto debug = read_scene_debug(bytes, (size & 1) != 0);
  // The debug view differs only by accepting negative child counts, so every
  // tree the object view reads it reads too, node for node.
  if (tree) {
    check(debug.has_value());
    check(debug->total_objects == count_objects(tree->objects));
    check_same_tree(tree->objects, debug->objects);
  }

  auto meta = read_scene_metadata(bytes);
  check(meta.has_value() == (size >= 96));
  if (meta) {
    check(meta->model_catalog.size() <= static_cast<size_t>(meta->catalog_count));
    PlacementScan scan = scan_placements(bytes, 135 + 4 * meta->model_catalog.size(), meta->model_catalog);
    check_scan(bytes, scan);
    check(scan.start_offset == meta->placement_start_offset);
    check(scan.record_length == meta->placement_record_length);
  }
  return 0;
}

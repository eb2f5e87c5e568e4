// libFuzzer target for the model reader: any input must end in a model or an
// error text, never a crash, and a parsed model must be self-consistent.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "parsers/model/model.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto r = vk::model::read_model(std::span<const uint8_t>(data, size));
  if (!r) {
    if (r.error().empty()) std::abort();
    return 0;
  }
  const auto& m = *r;
  const size_t v = static_cast<size_t>(m.vertex_count);
  if (m.vertex_count < 0 || m.positions.size() != 3 * v || m.uvs.size() != 2 * v ||
      m.normals.size() != 3 * v) {
    std::abort();
  }
  // Every byte of the vertex pool came from the payload.
  if (54 + 19 * v > size) std::abort();
  for (const auto& o : m.mesh_objects) {
    for (const auto& k : o.anim_pos)
      if (k.values.size() != 3) std::abort();
    for (const auto& k : o.anim_rot)
      if (k.values.size() != 4) std::abort();
    for (const auto& k : o.anim_scale)
      if (k.values.size() != 3) std::abort();
  }
  if (m.trailing_warnings.size() > m.mesh_objects.size()) std::abort();
  return 0;
}

// libFuzzer target for the three sequence readers: every input ends in a
// sequence or an error text, and no stream exceeds its frame limit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "parsers/sequence/sequence.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::span<const uint8_t> bytes(data, size);
  using namespace vk::sequence;

  if (auto c = read_color_sequence(bytes)) {
    if (10 + 6 * c->frames.size() > size) std::abort();
  } else if (c.error().empty()) {
    std::abort();
  }

  if (auto t = read_texture_sequence(bytes)) {
    if (10 + 6 * t->frames.size() > size) std::abort();
    for (const auto& f : t->frames)
      if (f.texture_id < 0 || f.texture_id > 65535 || f.scale <= 0.0) std::abort();
  } else if (t.error().empty()) {
    std::abort();
  }

  if (auto m = read_texture_transform_sequence(bytes)) {
    if (m->offset_frames.size() > kMaxTransformFrames || m->scale_frames.size() > kMaxTransformFrames)
      std::abort();
    if (!m->offset_frames.empty() && m->offset_frames[0].time != 0) std::abort();
    if (!m->scale_frames.empty() && m->scale_frames[0].time != 0) std::abort();
  } else if (m.error().empty()) {
    std::abort();
  }
  return 0;
}

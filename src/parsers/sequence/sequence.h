// Keyframe sequence payloads: colour (VKed), texture (VKes) and texture
// transform (VKem). No tag in the payload is checked: the caller picks the
// reader, and the tags only name the payload kind in messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/le.h"

namespace vk::sequence {

struct ColorFrame {
  uint32_t time = 0;
  uint32_t color = 0;  // stored word, channels not split
};
struct ColorSequence {
  std::vector<ColorFrame> frames;
};

struct TextureFrame {
  uint32_t time = 0;
  int32_t texture_id = 0;
  double scale = 1.0;
};
struct TextureSequence {
  std::vector<TextureFrame> frames;
};

struct OffsetFrame {
  uint32_t time = 0;
  double u = 0.0;
  double v = 0.0;
};
struct ScaleFrame {
  uint32_t time = 0;
  double sx = 0.0;
  double sy = 0.0;
  double sz = 0.0;
};
struct TextureTransformSequence {
  uint32_t offset_stream_end = 0;
  uint32_t scale_stream_offset = 0;
  std::vector<OffsetFrame> offset_frames;
  std::vector<ScaleFrame> scale_frames;
};

struct SequenceMessages {
  // "sequence-parser: need {n} bytes at offset {pos}, buf={len}".
  static std::string short_read(size_t wanted, size_t at, size_t len);
};
// The cursor shared by the three readers.
using SequenceReader = Cursor<SequenceMessages>;

// Most frames a VKem stream may hold (inclusive).
inline constexpr uint32_t kMaxTransformFrames = 1024;

std::expected<ColorSequence, std::string> read_color_sequence(std::span<const uint8_t> bytes);
std::expected<TextureSequence, std::string> read_texture_sequence(std::span<const uint8_t> bytes);
std::expected<TextureTransformSequence, std::string> read_texture_transform_sequence(
    std::span<const uint8_t> bytes);

// Where the scale stream of a VKem payload starts, given the position p just
// after the offset frames, the stored scale stream offset and the payload
// length: the stored offset when it lies at or after p with its count inside
// the payload, else p aligned up to 4 when that still fits, else p.
size_t locate_scale_stream(size_t p, uint32_t scale_stream_offset, size_t len);

}  // namespace vk::sequence

#include "parsers/sequence/sequence.h"

#include <algorithm>

#include "core/try.h"

namespace vk::sequence {

namespace {

constexpr size_t kFrameTableStart = 10;  // 8 skipped bytes and the u16 count
constexpr size_t kFrameSize = 6;
constexpr size_t kTransformHeader = 24;

// The colour and texture sequences share their framing: a u16 count at 8 and
// fixed six-byte frames from 10; only the tag and the frame layout differ.
std::expected<size_t, std::string> check_frame_table(std::span<const uint8_t> bytes, const char* tag) {
  if (bytes.size() < kFrameTableStart) {
    return std::unexpected(std::string(tag) + " payload too short: " + std::to_string(bytes.size()) +
                           " bytes (min 10)");
  }
  const size_t count = load_u16le(bytes.data() + 8);
  const size_t need = kFrameSize * count + kFrameTableStart;
  if (bytes.size() < need) {
    return std::unexpected(std::string(tag) + " frame table truncated: need " + std::to_string(need) +
                           " bytes, have " + std::to_string(bytes.size()));
  }
  return count;
}

}  // namespace

std::string SequenceMessages::short_read(size_t wanted, size_t at, size_t len) {
  return "sequence-parser: need " + std::to_string(wanted) + " bytes at offset " + std::to_string(at) +
         ", buf=" + std::to_string(len);
}

std::expected<ColorSequence, std::string> read_color_sequence(std::span<const uint8_t> bytes) {
  VK_TRY(size_t count, check_frame_table(bytes, "VKed"));
  SequenceReader r(bytes, kFrameTableStart);
  ColorSequence seq;
  // The table was checked to hold every frame.
  seq.frames.resize(count);
  for (ColorFrame& f : seq.frames) {
    f.time = r.read_unchecked<uint16_t>();
    f.color = r.read_unchecked<uint32_t>();
  }
  return seq;
}

std::expected<TextureSequence, std::string> read_texture_sequence(std::span<const uint8_t> bytes) {
  VK_TRY(size_t count, check_frame_table(bytes, "VKes"));
  SequenceReader r(bytes, kFrameTableStart);
  TextureSequence seq;
  seq.frames.resize(count);
  for (TextureFrame& f : seq.frames) {
    f.time = r.read_unchecked<uint16_t>();
    f.texture_id = r.read_unchecked<uint16_t>();
    const uint16_t scale = r.read_unchecked<uint16_t>();
    // Stored in 1/256 units; 0 stands for the neutral scale.
    f.scale = scale == 0 ? 1.0 : scale * (1.0 / 256.0);
  }
  return seq;
}

size_t locate_scale_stream(size_t p, uint32_t scale_stream_offset, size_t len) {
  const uint64_t offset = scale_stream_offset;
  if (p <= offset && offset + 4 <= len) return static_cast<size_t>(offset);
  if (p % 4 != 0 && p <= len && len - p >= 2) {
    const size_t aligned = (p + 3) & ~static_cast<size_t>(3);
    if (aligned <= len) return aligned;
  }
  return p;
}

std::expected<TextureTransformSequence, std::string> read_texture_transform_sequence(
    std::span<const uint8_t> bytes) {
  if (bytes.size() < kTransformHeader) {
    return std::unexpected("VKem payload too short: " + std::to_string(bytes.size()) + " bytes (min 24)");
  }
  TextureTransformSequence seq;
  seq.offset_stream_end = load_u32le(bytes.data() + 12);
  seq.scale_stream_offset = load_u32le(bytes.data() + 16);
  const uint32_t offset_count = load_u32le(bytes.data() + 20);
  if (offset_count > kMaxTransformFrames) {
    return std::unexpected("VKem offset_frame_count suspiciously large: " + std::to_string(offset_count));
  }

  SequenceReader r(bytes, kTransformHeader);
  // Room for the frames the stored count names, as far as the bytes left
  // could hold them (every frame takes at least 8).
  seq.offset_frames.reserve(std::min<size_t>(offset_count, r.remaining() / 8));
  for (uint32_t i = 0; i < offset_count; ++i) {
    OffsetFrame f;
    if (i == 0) {
      // The first frame carries no time of its own; it starts at 0.
      VK_TRY_VOID(r.need(8));
    } else {
      VK_TRY_VOID(r.need(10));
      f.time = r.read_unchecked<uint16_t>();
    }
    f.u = r.read_unchecked<float>();
    f.v = r.read_unchecked<float>();
    seq.offset_frames.push_back(f);
  }

  r.seek(locate_scale_stream(r.pos(), seq.scale_stream_offset, r.len()));
  if (r.remaining() < 4) return seq;  // no scale stream: not an error

  VK_TRY(uint32_t scale_count, r.read<uint32_t>());
  if (scale_count > kMaxTransformFrames) {
    return std::unexpected("VKem scale_frame_count suspiciously large: " + std::to_string(scale_count));
  }
  seq.scale_frames.reserve(std::min<size_t>(scale_count, r.remaining() / 12));
  for (uint32_t i = 0; i < scale_count; ++i) {
    ScaleFrame f;
    if (i == 0) {
      VK_TRY_VOID(r.need(12));
    } else {
      VK_TRY_VOID(r.need(14));
      f.time = r.read_unchecked<uint16_t>();
    }
    f.sx = r.read_unchecked<float>();
    f.sy = r.read_unchecked<float>();
    f.sz = r.read_unchecked<float>();
    seq.scale_frames.push_back(f);
  }
  return seq;
}

}  // namespace vk::sequence

#include "parsers/sequence/sequence_js.h"

#include "lib/exports.h"

namespace vk::sequence {

namespace {

napi_value color_frame_to_js(js::Conv& c, const ColorFrame& f) {
  return c.object({{"time", c.u32(f.time)}, {"color", c.u32(f.color)}});
}

napi_value texture_frame_to_js(js::Conv& c, const TextureFrame& f) {
  return c.object({{"time", c.u32(f.time)}, {"textureId", c.i32(f.texture_id)}, {"scale", c.f64(f.scale)}});
}

napi_value offset_frame_to_js(js::Conv& c, const OffsetFrame& f) {
  return c.object({{"time", c.u32(f.time)}, {"u", c.f64(f.u)}, {"v", c.f64(f.v)}});
}

napi_value scale_frame_to_js(js::Conv& c, const ScaleFrame& f) {
  return c.object(
      {{"time", c.u32(f.time)}, {"sx", c.f64(f.sx)}, {"sy", c.f64(f.sy)}, {"sz", c.f64(f.sz)}});
}

}  // namespace

napi_value color_frames_to_js(js::Conv& c, std::span<const ColorFrame> frames) {
  return c.list(frames, color_frame_to_js);
}

napi_value texture_frames_to_js(js::Conv& c, std::span<const TextureFrame> frames) {
  return c.list(frames, texture_frame_to_js);
}

napi_value color_sequence_to_js(js::Conv& c, ColorSequence& rec) {
  return c.object({{"frames", color_frames_to_js(c, rec.frames)}});
}

napi_value texture_sequence_to_js(js::Conv& c, TextureSequence& rec) {
  return c.object({{"frames", texture_frames_to_js(c, rec.frames)}});
}

napi_value texture_transform_sequence_to_js(js::Conv& c, TextureTransformSequence& rec) {
  return c.object({{"offsetStreamEnd", c.u32(rec.offset_stream_end)},
                   {"scaleStreamOffset", c.u32(rec.scale_stream_offset)},
                   {"offsetFrames", c.list(rec.offset_frames, offset_frame_to_js)},
                   {"scaleFrames", c.list(rec.scale_frames, scale_frame_to_js)}});
}

}  // namespace vk::sequence

namespace vk::api {

napi_value parse_color_sequence_sync(napi_env env, napi_callback_info info) {
  return js::buffer_export<&sequence::read_color_sequence, &sequence::color_sequence_to_js>(env, info);
}

napi_value parse_texture_sequence_sync(napi_env env, napi_callback_info info) {
  return js::buffer_export<&sequence::read_texture_sequence, &sequence::texture_sequence_to_js>(env, info);
}

napi_value parse_texture_transform_sequence_sync(napi_env env, napi_callback_info info) {
  return js::buffer_export<&sequence::read_texture_transform_sequence,
                           &sequence::texture_transform_sequence_to_js>(env, info);
}

}  // namespace vk::api

#include "parsers/sequence/sequence_js.h"

#include "lib/exports.h"
#include "lib/flat_js.h"

namespace vk::sequence {

napi_value color_sequence_to_js(js::Conv& c, ColorSequence& rec) {
  js::Flat f(c.env());
  f.count(rec.frames.size());
  for (const ColorFrame& fr : rec.frames) {
    f.num(fr.time);
    f.num(fr.color);
  }
  return c.take(f.build(js::Builder::color_sequence));
}

napi_value texture_sequence_to_js(js::Conv& c, TextureSequence& rec) {
  js::Flat f(c.env());
  f.count(rec.frames.size());
  for (const TextureFrame& fr : rec.frames) {
    f.num(fr.time);
    f.num(fr.texture_id);
    f.num(fr.scale);
  }
  return c.take(f.build(js::Builder::texture_sequence));
}

napi_value texture_transform_sequence_to_js(js::Conv& c, TextureTransformSequence& rec) {
  js::Flat f(c.env());
  f.num(rec.offset_stream_end);
  f.num(rec.scale_stream_offset);
  f.count(rec.offset_frames.size());
  for (const OffsetFrame& fr : rec.offset_frames) {
    f.num(fr.time);
    f.num(fr.u);
    f.num(fr.v);
  }
  f.count(rec.scale_frames.size());
  for (const ScaleFrame& fr : rec.scale_frames) {
    f.num(fr.time);
    f.num(fr.sx);
    f.num(fr.sy);
    f.num(fr.sz);
  }
  return c.take(f.build(js::Builder::texture_transform_sequence));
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

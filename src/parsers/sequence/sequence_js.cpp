/*
 * Flattens a decoded sequence into a run of numbers, each frame list led by its count, and has the
 * builder for that kind turn it into the JavaScript value. No field names are written, so the
 * order of the writes carries the meaning.
 */
#include "parsers/sequence/sequence_js.h"

#include "binding/flat_js.h"

namespace vk::sequence {

namespace {

using js::Flat;

// The frame count, then `per` numbers of each frame written by put(out, f).
template <class Frame, class Put>
void write_frames(Flat& f, const std::vector<Frame>& frames, size_t per, Put put) {
  f.count(frames.size());
  // Two frames at `per` 3 take 6 doubles; put must fill exactly `per` slots and return the
  // position after them, where the next frame starts.
  double* out = f.room(per * frames.size());
  for (const Frame& fr : frames) out = put(out, fr);
}

}  // namespace

napi_value color_sequence_to_js(js::Conv& c, ColorSequence& rec) {
  Flat f(c.env());
  write_frames(f, rec.frames, 2, [](double* out, const ColorFrame& fr) {
    *out++ = fr.time;
    *out++ = fr.color;
    return out;
  });
  return c.take(f.build(js::Builder::color_sequence));
}

napi_value texture_sequence_to_js(js::Conv& c, TextureSequence& rec) {
  Flat f(c.env());
  write_frames(f, rec.frames, 3, [](double* out, const TextureFrame& fr) {
    *out++ = fr.time;
    *out++ = fr.texture_id;
    *out++ = fr.scale;
    return out;
  });
  return c.take(f.build(js::Builder::texture_sequence));
}

napi_value texture_transform_sequence_to_js(js::Conv& c, TextureTransformSequence& rec) {
  Flat f(c.env());
  f.num(rec.offset_stream_end);
  f.num(rec.scale_stream_offset);
  write_frames(f, rec.offset_frames, 3, [](double* out, const OffsetFrame& fr) {
    *out++ = fr.time;
    *out++ = Flat::as_js(fr.u);
    *out++ = Flat::as_js(fr.v);
    return out;
  });
  // Without a scale stream this list is empty, and its count of 0 is still written.
  write_frames(f, rec.scale_frames, 4, [](double* out, const ScaleFrame& fr) {
    *out++ = fr.time;
    *out++ = Flat::as_js(fr.sx);
    *out++ = Flat::as_js(fr.sy);
    *out++ = Flat::as_js(fr.sz);
    return out;
  });
  return c.take(f.build(js::Builder::texture_transform_sequence));
}

}  // namespace vk::sequence

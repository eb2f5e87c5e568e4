// JavaScript forms of the three sequence kinds (shared by the synchronous
// exports and their async twins), each made by its builder in one call.
#pragma once

#include <node_api.h>

#include "binding/export_js.h"
#include "parsers/sequence/sequence.h"

namespace vk::sequence {

// {frames}: an array of {time, color} and of {time, textureId, scale}.
napi_value color_sequence_to_js(vk::js::Conv& c, ColorSequence& rec);
napi_value texture_sequence_to_js(vk::js::Conv& c, TextureSequence& rec);

// {offsetStreamEnd, scaleStreamOffset, offsetFrames, scaleFrames}.
napi_value texture_transform_sequence_to_js(vk::js::Conv& c, TextureTransformSequence& rec);

// parseColorSequenceSync, parseTextureSequenceSync,
// parseTextureTransformSequenceSync and their Async twins.
using ParseColorSequence = js::BufferRow<&read_color_sequence, &color_sequence_to_js>;
using ParseTextureSequence = js::BufferRow<&read_texture_sequence, &texture_sequence_to_js>;
using ParseTextureTransformSequence =
    js::BufferRow<&read_texture_transform_sequence, &texture_transform_sequence_to_js>;

}  // namespace vk::sequence

// JavaScript forms of the three sequence kinds (shared by the synchronous
// exports and their async twins), each made by its builder in one call.
#pragma once

#include <node_api.h>

#include "lib/js.h"
#include "parsers/sequence/sequence.h"

namespace vk::sequence {

// {frames}: an array of {time, color} and of {time, textureId, scale}.
napi_value color_sequence_to_js(vk::js::Conv& c, ColorSequence& rec);
napi_value texture_sequence_to_js(vk::js::Conv& c, TextureSequence& rec);

// {offsetStreamEnd, scaleStreamOffset, offsetFrames, scaleFrames}.
napi_value texture_transform_sequence_to_js(vk::js::Conv& c, TextureTransformSequence& rec);

}  // namespace vk::sequence

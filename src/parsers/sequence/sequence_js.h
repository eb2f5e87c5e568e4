// JavaScript forms of the three sequence kinds (shared by the synchronous
// exports and their async twins).
#pragma once

#include <node_api.h>

#include <span>

#include "lib/js.h"
#include "parsers/sequence/sequence.h"

namespace vk::sequence {

// Arrays of frame objects: {time, color} and {time, textureId, scale}.
napi_value color_frames_to_js(vk::js::Conv& c, std::span<const ColorFrame> frames);
napi_value texture_frames_to_js(vk::js::Conv& c, std::span<const TextureFrame> frames);

// The export results: an object whose single property `frames` holds the
// converted frame list.
napi_value color_sequence_to_js(vk::js::Conv& c, ColorSequence& rec);
napi_value texture_sequence_to_js(vk::js::Conv& c, TextureSequence& rec);

// {offsetStreamEnd, scaleStreamOffset, offsetFrames, scaleFrames}.
napi_value texture_transform_sequence_to_js(vk::js::Conv& c, TextureTransformSequence& rec);

}  // namespace vk::sequence

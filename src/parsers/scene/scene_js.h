// Conversion of scene records to JavaScript, shared by the synchronous
// exports and their asynchronous twins.
#pragma once

#include "lib/js.h"
#include "parsers/scene/scene.h"

namespace vk::scene {

// {modelIds, objects, ambientColor, bgColor}, then "metadata" and
// "placements" set after them when present.
napi_value scene_to_js(vk::js::Conv& c, SceneData& rec);

// The nine properties of SceneMetadata, in field order.
napi_value scene_metadata_to_js(vk::js::Conv& c, SceneMetadata& rec);

// {modelIds, ambientColor, bgColor, objects, totalObjects}; each node has
// rawBytesHex only when it was read.
napi_value scene_debug_to_js(vk::js::Conv& c, SceneDebugData& rec);

}  // namespace vk::scene

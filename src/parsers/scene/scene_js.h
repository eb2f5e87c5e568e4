// Conversion of scene records to JavaScript, shared by the synchronous
// exports and their asynchronous twins.
#pragma once

#include "binding/export_js.h"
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

// parseScene, parseSceneWithMetadata, parseSceneMetadata and their Async
// twins.
using ParseScene = js::BufferRow<&read_scene, &scene_to_js>;
using ParseSceneWithMetadata = js::BufferRow<&read_scene_with_metadata, &scene_to_js>;
using ParseSceneMetadata = js::BufferRow<&read_scene_metadata, &scene_metadata_to_js>;

// parseSceneDebug(data, includeRawBytes?) and parseSceneDebugAsync: the
// flag is passed to the parser unchanged.
struct ParseSceneDebug : js::CallRow<2> {
  static js::JsResult call(napi_env env, Args args, napi_value self);

  struct Input {
    std::vector<uint8_t> bytes;
    std::optional<bool> include_raw_bytes;
  };
  static std::expected<Input, Error> read(napi_env env, Args args);
  static std::expected<SceneDebugData, Error> run(Input&& in);
  static napi_value to_js(js::Conv& c, SceneDebugData& rec) { return scene_debug_to_js(c, rec); }
};

}  // namespace vk::scene

// JavaScript form of a parsed model (shared by parseModel and its async twin).
#pragma once

#include <node_api.h>

#include <span>

#include "lib/js.h"
#include "parsers/model/model.h"

namespace vk::model {

// {vertexCount, positions, uvs, normals, faceGroups, meshObjects, uvScale,
// trailingWarnings}, in that order.
napi_value model_to_js(vk::js::Conv& c, ModelData& rec);

// An array of {time, values} objects.
napi_value anim_keys_to_js(vk::js::Conv& c, std::span<const AnimKey> keys);

}  // namespace vk::model

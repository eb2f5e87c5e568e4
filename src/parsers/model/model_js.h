// JavaScript form of a parsed model (shared by parseModel and its async twin).
#pragma once

#include <node_api.h>

#include "binding/export_js.h"
#include "parsers/model/model.h"

namespace vk::model {

// {vertexCount, positions, uvs, normals, faceGroups, meshObjects, uvScale,
// trailingWarnings}, in that order, made by the model builder in one call.
napi_value model_to_js(vk::js::Conv& c, ModelData& rec);

// parseModel and parseModelAsync.
using ParseModel = js::BufferRow<&read_model, &model_to_js>;

}  // namespace vk::model

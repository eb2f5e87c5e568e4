// Conversion of collision grids to JavaScript, shared by the synchronous
// export and its asynchronous twin.
#pragma once

#include "binding/export_js.h"
#include "parsers/collision/collision.h"

namespace vk::collision {

// {width, height, grid}; the grid Buffer takes over the record's cells.
napi_value collision_grid_to_js(vk::js::Conv& c, CollisionGrid& grid);

// parseCollisionGrid and parseCollisionGridAsync.
struct ParseCollisionGrid : js::BufferRow<&read_collision_grid, &collision_grid_to_js> {
  static js::JsResult call(napi_env env, std::span<napi_value, 1> args, napi_value self);
};

// collisionGridToRgba(width, height, grid).
struct CollisionGridToRgba : js::CallRow<3> {
  static js::JsResult call(napi_env env, Args args, napi_value self);
};

}  // namespace vk::collision

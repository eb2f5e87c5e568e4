// Conversion of collision grids to JavaScript, shared by the synchronous
// export and its asynchronous twin.
#pragma once

#include "lib/js.h"
#include "parsers/collision/collision.h"

namespace vk::collision {

// {width, height, grid}; the grid Buffer takes over the record's cells.
napi_value collision_grid_to_js(vk::js::Conv& c, CollisionGrid& grid);

}  // namespace vk::collision

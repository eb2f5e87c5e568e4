#include "parsers/collision/collision_js.h"

#include "lib/exports.h"

namespace vk::collision {

napi_value collision_grid_to_js(vk::js::Conv& c, CollisionGrid& grid) {
  return c.object({
      {"width", c.u32(grid.width)},
      {"height", c.u32(grid.height)},
      {"grid", c.buffer(std::move(grid.grid))},
  });
}

}  // namespace vk::collision

namespace vk::api {

napi_value parse_collision_grid(napi_env env, napi_callback_info info) {
  return js::buffer_export<&collision::read_collision_grid, &collision::collision_grid_to_js>(env, info);
}

napi_value collision_grid_to_rgba(napi_env env, napi_callback_info info) {
  return js::run_sync<3>(env, info, [env](std::span<napi_value, 3> args, napi_value) -> js::JsResult {
    VK_TRY(const uint32_t width, js::u32_from_js(env, args[0]));
    VK_TRY(const uint32_t height, js::u32_from_js(env, args[1]));
    VK_TRY(js::BufferView grid, js::buffer_from_js(env, args[2]));
    auto rgba = collision::collision_grid_to_rgba(width, height, grid.bytes(), js::buffer_max_length());
    grid.release();
    if (!rgba) return std::unexpected(generic_failure(rgba.error()));
    js::Conv c(env);
    return c.finish(c.buffer(std::move(*rgba)));
  });
}

}  // namespace vk::api

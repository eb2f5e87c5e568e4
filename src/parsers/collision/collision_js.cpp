#include "parsers/collision/collision_js.h"

#include <cstring>

#include "binding/flat_js.h"

namespace vk::collision {

namespace {

napi_value grid_to_js(js::Conv& c, uint32_t width, uint32_t height, napi_value cells) {
  if (!c.ok()) return nullptr;
  js::Flat f(c.env());
  f.num(width);
  f.num(height);
  f.value(cells);
  return c.take(f.build(js::Builder::collision_grid));
}

}  // namespace

napi_value collision_grid_to_js(vk::js::Conv& c, CollisionGrid& grid) {
  napi_value cells = c.buffer(std::move(grid.grid));
  return grid_to_js(c, grid.width, grid.height, cells);
}

// The cells go from the argument straight into the memory of the result's
// Buffer (one copy, into memory Node hands out without clearing it first),
// where the asynchronous twin, whose job copies them off the JavaScript
// thread, hands its copy over.
js::JsResult ParseCollisionGrid::call(napi_env env, std::span<napi_value, 1> args, napi_value) {
  VK_TRY(js::BufferView view, js::buffer_from_js(env, args[0]));
  auto grid = collision::view_collision_grid(view.bytes());
  if (!grid) return std::unexpected(generic_failure(grid.error()));
  js::Conv c(env);
  napi_value cells = nullptr;
  std::span<uint8_t> dst = js::new_buffer_memory(env, grid->cells.size(), &cells);
  if (!cells) {
    // Large cells were to live in memory of the module's own, which could
    // not be had; a copy through Node would end the process instead.
    if (grid->cells.size() >= js::kNodeMemoryBelow) return std::unexpected(generic_failure("out of memory"));
    cells = c.buffer_copy(grid->cells);  // gives the failure its status and text
  } else if (!dst.empty()) {
    std::memcpy(dst.data(), grid->cells.data(), dst.size());
  }
  view.release();
  return c.finish(collision::grid_to_js(c, grid->width, grid->height, cells));
}

js::JsResult CollisionGridToRgba::call(napi_env env, std::span<napi_value, 3> args, napi_value) {
  VK_TRY(const uint32_t width, js::u32_from_js(env, args[0]));
  VK_TRY(const uint32_t height, js::u32_from_js(env, args[1]));
  VK_TRY(js::BufferView grid, js::buffer_from_js(env, args[2]));
  // Rendered straight into the Buffer that is returned (see decodeTexture).
  auto size = collision::collision_rgba_bytes(width, height, grid.bytes());
  if (!size) {
    grid.release();
    return std::unexpected(generic_failure(std::move(size).error()));
  }
  napi_value image = nullptr;
  std::span<uint8_t> dst;
  if (*size <= js::buffer_max_length()) dst = js::new_buffer_memory(env, *size, &image);
  if (image) {
    collision::collision_grid_to_rgba_into(grid.bytes(), dst);
    grid.release();
    return image;
  }
  // No such Buffer: the ordinary path gives its own answer.
  auto rgba = collision::collision_grid_to_rgba(width, height, grid.bytes(), js::buffer_max_length());
  grid.release();
  if (!rgba) return std::unexpected(generic_failure(rgba.error()));
  js::Conv c(env);
  return c.finish(c.buffer(std::move(*rgba)));
}

}  // namespace vk::collision

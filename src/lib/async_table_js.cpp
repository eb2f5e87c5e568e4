// The asynchronous exports, one row each. A row names what its job
// captures, the pure operation the job runs and the conversion its
// settlement uses (the synchronous twin's).
#include "archive/archive.h"
#include "archive/archive_js.h"
#include "lib/async_js.h"
#include "lib/exports.h"
#include "parsers/collision/collision_js.h"
#include "parsers/model/model_js.h"
#include "parsers/scene/scene_js.h"
#include "parsers/sequence/sequence_js.h"
#include "parsers/texture/texture_js.h"
#include "parsers/vfx/vfx_js.h"

namespace vk::async {
namespace {

// parseSceneDebugAsync: the bytes and the optional flag, passed to the
// parser unchanged.
struct SceneDebugRow {
  static constexpr size_t argc = 2;
  struct Input {
    std::vector<uint8_t> bytes;
    std::optional<bool> include_raw_bytes;
  };
  static std::expected<Input, Error> read(napi_env env, std::span<napi_value, 2> args) {
    VK_TRY(js::BufferView view, js::buffer_from_js(env, args[0]));
    VK_TRY(std::optional<bool> include, js::optional_bool_from_js(env, args[1]));
    VK_TRY(std::vector<uint8_t> bytes, copy_and_release(view));
    return Input{std::move(bytes), include};
  }
  static std::expected<scene::SceneDebugData, Error> run(Input&& in) {
    auto r = scene::read_scene_debug(in.bytes, in.include_raw_bytes);
    in.bytes = {};
    return to_error_result(std::move(r));
  }
  static napi_value to_js(js::Conv& c, scene::SceneDebugData& rec) { return scene::scene_debug_to_js(c, rec); }
};

// veskArchiveSave: the header is checked by the task, before any job; the
// job writes the archive. Every entry's bytes are copied during the call.
struct ArchiveSaveRow {
  static constexpr size_t argc = 3;
  struct Input {
    std::string header_hex;
    archive::VeskWriteRequest request;
    std::string out_path;
  };
  struct Saved {};
  static std::expected<Input, Error> read(napi_env env, std::span<napi_value, 3> args) {
    Input in;
    VK_TRY(in.header_hex, js::string_from_js(env, args[0]));
    VK_TRY(auto inputs, archive::entry_inputs_from_js(env, args[1]));
    VK_TRY(in.out_path, js::string_from_js(env, args[2]));
    VK_TRY(in.request.entries, archive::write_entries_from_inputs(std::move(inputs)));
    return in;
  }
  static std::expected<void, Error> prepare(Input& in) {
    VK_TRY(in.request.header, archive::decode_header_hex(in.header_hex));
    return {};
  }
  static std::expected<Saved, Error> run(Input&& in) {
    Input owned = std::move(in);
    VK_TRY_VOID(archive::save_archive(owned.request, owned.out_path));
    return Saved{};
  }
  static napi_value to_js(js::Conv& c, Saved&) { return c.undefined(); }
};

}  // namespace
}  // namespace vk::async

namespace vk::api {

using async::BufferRow;
using async::start_async_export;

napi_value vesk_archive_save(napi_env env, napi_callback_info info) {
  return start_async_export<async::ArchiveSaveRow>(env, info);
}
napi_value parse_model_async(napi_env env, napi_callback_info info) {
  return start_async_export<BufferRow<&model::read_model, &model::model_to_js>>(env, info);
}
napi_value parse_scene_async(napi_env env, napi_callback_info info) {
  return start_async_export<BufferRow<&scene::read_scene, &scene::scene_to_js>>(env, info);
}
napi_value decode_texture_async(napi_env env, napi_callback_info info) {
  return start_async_export<BufferRow<&texture::decode_texture_for_js, &texture::decoded_texture_to_js>>(env, info);
}
napi_value parse_vfx_entry_async(napi_env env, napi_callback_info info) {
  return start_async_export<BufferRow<&vfx::read_vfx_entry, &vfx::vfx_entry_to_js>>(env, info);
}
napi_value parse_scene_debug_async(napi_env env, napi_callback_info info) {
  return start_async_export<async::SceneDebugRow>(env, info);
}
napi_value parse_collision_grid_async(napi_env env, napi_callback_info info) {
  return start_async_export<BufferRow<&collision::read_collision_grid, &collision::collision_grid_to_js>>(env, info);
}
napi_value parse_color_sequence_async(napi_env env, napi_callback_info info) {
  return start_async_export<BufferRow<&sequence::read_color_sequence, &sequence::color_sequence_to_js>>(env, info);
}
napi_value parse_scene_metadata_async(napi_env env, napi_callback_info info) {
  return start_async_export<BufferRow<&scene::read_scene_metadata, &scene::scene_metadata_to_js>>(env, info);
}
napi_value parse_texture_sequence_async(napi_env env, napi_callback_info info) {
  return start_async_export<BufferRow<&sequence::read_texture_sequence, &sequence::texture_sequence_to_js>>(env,
                                                                                                            info);
}
napi_value parse_scene_with_metadata_async(napi_env env, napi_callback_info info) {
  return start_async_export<BufferRow<&scene::read_scene_with_metadata, &scene::scene_to_js>>(env, info);
}
napi_value parse_texture_transform_sequence_async(napi_env env, napi_callback_info info) {
  return start_async_export<
      BufferRow<&sequence::read_texture_transform_sequence, &sequence::texture_transform_sequence_to_js>>(env, info);
}

}  // namespace vk::api

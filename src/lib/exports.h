// The JavaScript functions of every export, by internal name. Feature folders
// define the synchronous ones beside their conversions; the asynchronous ones
// are rows of the async family table (lib/async_table.cpp).
#pragma once

#include <node_api.h>

namespace vk::api {

#define VK_EXPORT_FN(name) napi_value name(napi_env env, napi_callback_info info)

VK_EXPORT_FN(parse_scene);
VK_EXPORT_FN(parse_scene_debug);
VK_EXPORT_FN(parse_scene_metadata);
VK_EXPORT_FN(parse_scene_with_metadata);
VK_EXPORT_FN(decode_texture);
VK_EXPORT_FN(parse_texture_meta);
VK_EXPORT_FN(parse_color_sequence_sync);
VK_EXPORT_FN(parse_texture_sequence_sync);
VK_EXPORT_FN(parse_texture_transform_sequence_sync);
VK_EXPORT_FN(parse_vfx_entry);
VK_EXPORT_FN(vesk_archive_save);
VK_EXPORT_FN(parse_model_async);
VK_EXPORT_FN(parse_scene_async);
VK_EXPORT_FN(parse_text_archive);
VK_EXPORT_FN(serialize_vfx_entry);
VK_EXPORT_FN(decode_texture_async);
VK_EXPORT_FN(verify_vfx_roundtrip);
VK_EXPORT_FN(vesk_archive_save_sync);
VK_EXPORT_FN(parse_vfx_entry_async);
VK_EXPORT_FN(vesk_archive_bytes_sync);
VK_EXPORT_FN(serialize_text_archive);
VK_EXPORT_FN(parse_scene_debug_async);
VK_EXPORT_FN(upsert_text_archive_entry);
VK_EXPORT_FN(parse_collision_grid_async);
VK_EXPORT_FN(parse_color_sequence_async);
VK_EXPORT_FN(parse_scene_metadata_async);
VK_EXPORT_FN(parse_texture_sequence_async);
VK_EXPORT_FN(verify_text_archive_roundtrip);
VK_EXPORT_FN(parse_scene_with_metadata_async);
VK_EXPORT_FN(parse_texture_transform_sequence_async);
VK_EXPORT_FN(sha256_hex);
VK_EXPORT_FN(inflate_zlib);
VK_EXPORT_FN(parse_model);
VK_EXPORT_FN(parse_collision_grid);
VK_EXPORT_FN(collision_grid_to_rgba);

// The class VeskArchive: its constructor and methods (src/archive).
VK_EXPORT_FN(vesk_archive_constructor);
VK_EXPORT_FN(vesk_archive_entry_ids);
VK_EXPORT_FN(vesk_archive_has_entry);
VK_EXPORT_FN(vesk_archive_read_entry_sync);

#undef VK_EXPORT_FN

}  // namespace vk::api

// The module entry: the export table, the class registry and what every load
// installs on its exports object.
#include <atomic>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "archive/archive_js.h"
#include "binding/async_js.h"
#include "binding/export_js.h"
#include "module/utility_js.h"
#include "parsers/collision/collision_js.h"
#include "parsers/model/model_js.h"
#include "parsers/scene/scene_js.h"
#include "parsers/sequence/sequence_js.h"
#include "parsers/text/text_js.h"
#include "parsers/texture/texture_js.h"
#include "parsers/vfx/vfx_js.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define VK_CPU_PAUSE() _mm_pause()
#else
#define VK_CPU_PAUSE() std::this_thread::yield()
#endif

namespace vk {

namespace {

using async::start_async_export;
using js::sync_export;

struct ExportRegistration {
  const char* js_name;
  const char* internal_name;
  napi_callback call;
};

// Every export: its JavaScript name, its internal name (in messages) and the
// entry point its row gives (binding/export_js.h). Install order: the order is
// part of the module's surface, since scripts see the exports object's keys
// in this order.
constexpr ExportRegistration kExportTable[] = {
    {"parseScene", "parse_scene", sync_export<scene::ParseScene>},
    {"parseSceneDebug", "parse_scene_debug", sync_export<scene::ParseSceneDebug>},
    {"parseSceneMetadata", "parse_scene_metadata", sync_export<scene::ParseSceneMetadata>},
    {"parseSceneWithMetadata", "parse_scene_with_metadata", sync_export<scene::ParseSceneWithMetadata>},
    {"decodeTexture", "decode_texture", sync_export<texture::DecodeTexture>},
    {"parseTextureMeta", "parse_texture_meta", sync_export<texture::ParseTextureMeta>},
    {"parseColorSequenceSync", "parse_color_sequence_sync", sync_export<sequence::ParseColorSequence>},
    {"parseTextureSequenceSync", "parse_texture_sequence_sync", sync_export<sequence::ParseTextureSequence>},
    {"parseTextureTransformSequenceSync", "parse_texture_transform_sequence_sync",
     sync_export<sequence::ParseTextureTransformSequence>},
    {"parseVfxEntry", "parse_vfx_entry", sync_export<vfx::ParseVfxEntry>},
    {"veskArchiveSave", "vesk_archive_save", start_async_export<archive::Save>},
    {"parseModelAsync", "parse_model_async", start_async_export<model::ParseModel>},
    {"parseSceneAsync", "parse_scene_async", start_async_export<scene::ParseScene>},
    {"parseTextArchive", "parse_text_archive", sync_export<text::ParseTextArchive>},
    {"serializeVfxEntry", "serialize_vfx_entry", sync_export<vfx::SerializeVfxEntry>},
    {"decodeTextureAsync", "decode_texture_async", start_async_export<texture::DecodeTexture>},
    {"verifyVfxRoundtrip", "verify_vfx_roundtrip", sync_export<vfx::VerifyVfxRoundtrip>},
    {"veskArchiveSaveSync", "vesk_archive_save_sync", sync_export<archive::Save>},
    {"parseVfxEntryAsync", "parse_vfx_entry_async", start_async_export<vfx::ParseVfxEntry>},
    {"veskArchiveBytesSync", "vesk_archive_bytes_sync", sync_export<archive::BytesSync>},
    {"serializeTextArchive", "serialize_text_archive", sync_export<text::SerializeTextArchive>},
    {"parseSceneDebugAsync", "parse_scene_debug_async", start_async_export<scene::ParseSceneDebug>},
    {"upsertTextArchiveEntry", "upsert_text_archive_entry", sync_export<text::UpsertTextArchiveEntry>},
    {"parseCollisionGridAsync", "parse_collision_grid_async", start_async_export<collision::ParseCollisionGrid>},
    {"parseColorSequenceAsync", "parse_color_sequence_async", start_async_export<sequence::ParseColorSequence>},
    {"parseSceneMetadataAsync", "parse_scene_metadata_async", start_async_export<scene::ParseSceneMetadata>},
    {"parseTextureSequenceAsync", "parse_texture_sequence_async",
     start_async_export<sequence::ParseTextureSequence>},
    {"verifyTextArchiveRoundtrip", "verify_text_archive_roundtrip", sync_export<text::VerifyTextArchiveRoundtrip>},
    {"parseSceneWithMetadataAsync", "parse_scene_with_metadata_async",
     start_async_export<scene::ParseSceneWithMetadata>},
    {"parseTextureTransformSequenceAsync", "parse_texture_transform_sequence_async",
     start_async_export<sequence::ParseTextureTransformSequence>},
    {"sha256Hex", "sha256_hex", sync_export<Sha256Hex>},
    {"inflateZlib", "inflate_zlib", sync_export<InflateZlib>},
    {"parseModel", "parse_model", sync_export<model::ParseModel>},
    {"parseCollisionGrid", "parse_collision_grid", sync_export<collision::ParseCollisionGrid>},
    {"collisionGridToRgba", "collision_grid_to_rgba", sync_export<collision::CollisionGridToRgba>},
};

struct ClassProperty {
  const char* name;
  napi_callback call;
  bool constructor;
};

struct ClassEntry {
  std::string js_name;
  std::vector<ClassProperty> properties;
};

// Classes by type key. A second registration of a key appends its
// properties: the archive class registers its name first and its members
// second, and what is defined is the merged entry.
class ClassRegistry {
 public:
  void register_class(const std::string& key, const std::string& js_name, std::vector<ClassProperty> props) {
    std::unique_lock lock(mutex_);
    auto [it, inserted] = classes_.try_emplace(key);
    if (inserted) {
      it->second.js_name = js_name;
      order_.push_back(key);
    }
    for (auto& p : props) it->second.properties.push_back(p);
  }

  std::vector<ClassEntry> snapshot() const {
    std::shared_lock lock(mutex_);
    std::vector<ClassEntry> out;
    for (const auto& key : order_) out.push_back(classes_.at(key));
    return out;
  }

 private:
  mutable std::shared_mutex mutex_;
  std::unordered_map<std::string, ClassEntry> classes_;
  std::vector<std::string> order_;
};

void register_classes(ClassRegistry& r) {
  r.register_class("VeskArchive", "VeskArchive", {});
  r.register_class("VeskArchive", "VeskArchive",
                   {{"constructor", sync_export<archive::Construct>, true},
                    {"entryIds", sync_export<archive::EntryIds>, false},
                    {"hasEntry", sync_export<archive::HasEntry>, false},
                    {"readEntrySync", sync_export<archive::ReadEntrySync>, false}});
}

const ClassRegistry& class_registry() {
  static ClassRegistry registry;
  static std::once_flag once;
  std::call_once(once, [] { register_classes(registry); });
  return registry;
}

napi_value constructor_missing(napi_env env, napi_callback_info) {
  js::throw_error(env, generic_failure("Class contains no `constructor`, can not new it!"));
  return nullptr;
}

std::atomic<bool> g_first_load_done{false};

std::expected<void, Error> install_function(napi_env env, napi_value exports, const ExportRegistration& reg) {
  napi_value fn;
  VK_NAPI(napi_create_function(env, reg.js_name, NAPI_AUTO_LENGTH, reg.call, nullptr, &fn),
          std::string("Failed to register function `") + reg.internal_name + "`");
  VK_NAPI(napi_set_named_property(env, exports, reg.js_name, fn),
          std::string("Failed to register export `") + reg.js_name + "`");
  return {};
}

void install_functions(napi_env env, napi_value exports) {
  for (const ExportRegistration& reg : kExportTable) {
    auto installed = install_function(env, exports, reg);
    if (!installed) js::throw_error(env, installed.error());
  }
}

std::expected<void, Error> install_class(napi_env env, napi_value exports, const ClassEntry& cls) {
  auto failed = [&] { return "Failed to register class `" + cls.js_name + "`"; };
  napi_callback ctor = constructor_missing;
  std::vector<napi_property_descriptor> descs;
  for (const ClassProperty& p : cls.properties) {
    if (p.constructor) {
      ctor = p.call;
      continue;
    }
    napi_value method = nullptr;
    VK_NAPI(napi_create_function(env, p.name, NAPI_AUTO_LENGTH, p.call, nullptr, &method), failed());
    descs.push_back(napi_property_descriptor{
        p.name, nullptr, nullptr, nullptr, nullptr, method,
        static_cast<napi_property_attributes>(napi_writable | napi_enumerable | napi_configurable), nullptr});
  }
  // The methods go onto the prototype after the class is made: methods
  // that napi_define_class makes check their receiver themselves, and a
  // method called on a foreign object must reach its own unwrap (and its
  // own error text) instead.
  napi_value klass, prototype;
  VK_NAPI(napi_define_class(env, cls.js_name.c_str(), cls.js_name.size(), ctor, nullptr, 0, nullptr, &klass),
          failed());
  VK_NAPI(napi_get_named_property(env, klass, "prototype", &prototype), failed());
  VK_NAPI(napi_define_properties(env, prototype, descs.size(), descs.data()), failed());
  // The environment keeps its class constructors alive by name.
  napi_ref ref;
  if (napi_create_reference(env, klass, 1, &ref) == napi_ok) {
    auto& refs = js::env_data(env)->classes;
    if (auto it = refs.find(cls.js_name); it != refs.end()) napi_delete_reference(env, it->second);
    refs[cls.js_name] = ref;
  }
  VK_NAPI(napi_set_named_property(env, exports, cls.js_name.c_str(), klass), failed());
  return {};
}

void install_classes(napi_env env, napi_value exports) {
  for (const ClassEntry& cls : class_registry().snapshot()) {
    auto installed = install_class(env, exports, cls);
    if (!installed) js::throw_error(env, installed.error());
  }
}

napi_value register_module(napi_env env, napi_value exports) {
  // Node-API functions resolve from the host process when the library is
  // loaded, so there is nothing to bind here.
  if (count_load() != 0) {
    // A concurrent load must not overtake the first one's set-up.
    while (!g_first_load_done.load(std::memory_order_acquire)) VK_CPU_PAUSE();
  }
  // A C++ exception here is reported like any failure of the load, and the
  // load still counts as done, so no later load waits for it forever.
  try {
    js::read_buffer_max_length(env);
    install_functions(env, exports);
    install_classes(env, exports);
    ensure_runtime(env);
  } catch (...) {
    js::throw_error(env, js::escaped_exception_error(std::current_exception()));
  }
  g_first_load_done.store(true, std::memory_order_release);
  return exports;
}

}  // namespace
}  // namespace vk

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(napi_env env,
                                                                                     napi_value exports) {
  return vk::register_module(env, exports);
}

extern "C" __attribute__((visibility("default"))) int32_t node_api_module_get_api_version_v1() {
  return NAPI_VERSION;
}

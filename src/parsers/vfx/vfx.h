// Visual-effect entries: the record model, the reader and the writer.
// Pure C++: no Node-API here, so the native tests and the fuzzer use it as is.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/roundtrip.h"

namespace vk::vfx {

// Every integer is held in 32 bits whatever its width in the file and every
// float as a double although the file holds f32; the writer narrows back.

struct VfxHeader {
  int32_t vfx_id = 0;
  uint32_t unk1 = 0;
  uint32_t unk2 = 0;
  uint32_t object_count = 0;
  uint32_t unk3 = 0;
  int32_t unk_id2 = 0;
  uint32_t unk4 = 0;
  bool operator==(const VfxHeader&) const = default;
};

struct VfxAnimationHeader {
  uint32_t unk = 0;
  uint32_t length = 0;
  uint32_t ticks = 0;
  uint32_t speed = 0;
  bool operator==(const VfxAnimationHeader&) const = default;
};

struct VfxPatchCount {
  uint32_t count = 0;
  uint32_t timestamps_address = 0;
  uint32_t values_address = 0;
  bool operator==(const VfxPatchCount&) const = default;
};

struct VfxConfigNormal {
  double origin_height = 0;
  std::vector<double> origin_offset;
  double target_height = 0;
  std::vector<double> target_offset;
  double distance_offset = 0;
  double travel_speed = 0;
  double height_parabola = 0;
  uint32_t unk1 = 0;
  double plane_parabola = 0;
  bool operator==(const VfxConfigNormal&) const = default;
};

struct VfxConfigTargeted {
  double origin_height = 0;
  uint32_t follow_entity_height = 0;
  std::vector<uint32_t> padding_bytes;
  bool operator==(const VfxConfigTargeted&) const = default;
};

struct VfxConfigRandomness {
  std::vector<double> emitters_offset;
  std::vector<double> emitters_rotation;
  std::vector<double> emitters_distance;
  std::vector<double> emitters_vector;
  std::vector<uint32_t> emitters_count;
  std::vector<uint32_t> particles_rotation;
  std::vector<uint32_t> particles_scale;
  uint32_t gravity = 0;
  uint32_t first_tick_intensity = 0;
  uint32_t intensity = 0;
  uint32_t rate = 0;
  uint32_t tick_delay_min = 0;
  uint32_t tick_delay_max = 0;
  uint32_t particle_lifespan_min = 0;
  uint32_t particle_lifespan_max = 0;
  bool operator==(const VfxConfigRandomness&) const = default;
};

// `kind` names the layout; a parsed entry holds exactly the variant it names.
struct VfxConfiguration {
  std::string kind;
  std::optional<VfxConfigNormal> normal;
  std::optional<VfxConfigTargeted> targeted;
  std::optional<VfxConfigRandomness> randomness;
  bool operator==(const VfxConfiguration&) const = default;
};

struct VfxObjectHeader {
  uint32_t ft = 0;
  std::string object_type;
  uint32_t camera_lock = 0;
  uint32_t only_on_hit = 0;
  uint32_t split_damage = 0;
  uint32_t source_blending = 0;
  uint32_t destination_blending = 0;
  int32_t model1_id = 0;
  int32_t model2_id = 0;
  uint32_t on_target = 0;
  VfxConfiguration configuration;
  VfxAnimationHeader animation_ticks_info;
  int32_t anim_offset = 0;
  uint32_t anim_duration = 0;
  uint32_t flag0 = 0;
  std::string interpolation;
  uint32_t follow_previous_object = 0;
  uint32_t has_depth_test = 0;
  uint32_t has_transform = 0;
  uint32_t flag2 = 0;
  uint32_t flag3 = 0;
  uint32_t has_texture_transform = 0;
  VfxPatchCount patch_rotation_count;
  VfxPatchCount patch_scale_count;
  VfxPatchCount patch_translation_count;
  VfxPatchCount patch_color_count;
  VfxPatchCount patch_texture_count;
  VfxPatchCount patch_texture_rotation_count;
  VfxPatchCount patch_texture_scale_count;
  VfxPatchCount patch_texture_translate_count;
  bool operator==(const VfxObjectHeader&) const = default;
};

struct VfxColor {
  uint32_t blue = 0;
  uint32_t green = 0;
  uint32_t red = 0;
  uint32_t alpha = 0;
  bool operator==(const VfxColor&) const = default;
};

// Float tracks keep their keyframes flat: keyframe j of a track of width w
// occupies positions w*j .. w*j+w-1.
struct VfxPatchRotation {
  std::vector<uint32_t> timestamps;
  std::vector<double> rotations;
  bool operator==(const VfxPatchRotation&) const = default;
};
struct VfxPatchScale {
  std::vector<uint32_t> timestamps;
  std::vector<double> scales;
  bool operator==(const VfxPatchScale&) const = default;
};
struct VfxPatchTranslation {
  std::vector<uint32_t> timestamps;
  std::vector<double> translations;
  bool operator==(const VfxPatchTranslation&) const = default;
};
struct VfxPatchColor {
  std::vector<uint32_t> timestamps;
  std::vector<VfxColor> colors;
  bool operator==(const VfxPatchColor&) const = default;
};
struct VfxPatchTexture {
  std::vector<uint32_t> timestamps;
  std::vector<int32_t> textures;
  bool operator==(const VfxPatchTexture&) const = default;
};
struct VfxPatchTextureRotation {
  std::vector<uint32_t> timestamps;
  std::vector<double> texture_rotations;
  bool operator==(const VfxPatchTextureRotation&) const = default;
};
struct VfxPatchTextureScale {
  std::vector<uint32_t> timestamps;
  std::vector<double> texture_scales;
  bool operator==(const VfxPatchTextureScale&) const = default;
};
struct VfxPatchTextureTranslation {
  std::vector<uint32_t> timestamps;
  std::vector<double> texture_translations;
  bool operator==(const VfxPatchTextureTranslation&) const = default;
};

struct VfxObjectPatch {
  VfxPatchRotation rotation;
  VfxPatchScale scale;
  VfxPatchTranslation translation;
  VfxPatchColor color;
  VfxPatchTexture texture;
  VfxPatchTextureRotation texture_rotation;
  VfxPatchTextureScale texture_scale;
  VfxPatchTextureTranslation texture_translation;
  bool operator==(const VfxObjectPatch&) const = default;
};

struct VfxEntry {
  VfxHeader header;
  std::vector<VfxObjectHeader> objects;
  std::vector<VfxObjectPatch> patches;
  bool operator==(const VfxEntry&) const = default;
};

// Names of the byte codes, index = code.
inline constexpr std::array<std::string_view, 3> kObjectTypeNames = {"Normal", "Targeted", "Randomness"};
inline constexpr std::array<std::string_view, 4> kInterpolationNames = {"RunOnce", "RunOnceAndToFirst",
                                                                        "Repeat", "OnlyLast"};

// Sign-magnitude unit values. Decoding divides in f32 and widens; the sign
// bit with magnitude 0 decodes to +0. Encoding rounds halves away from zero,
// saturates to 32 bits and then wraps into the field, without clamping.
double decode_unit8(uint8_t b);
double decode_unit16(uint16_t w);
uint8_t encode_unit8(double v);
uint16_t encode_unit16(double v);

// Parses one entry from the start of `bytes`; bytes after the last patch
// group are ignored. Fails with the first short read or unknown code.
std::expected<VfxEntry, std::string> read_vfx_entry(std::span<const uint8_t> bytes);

// Writes an entry. The object count and every keyframe count come from the
// lists; other fields are narrowed to their low bits.
std::expected<std::vector<uint8_t>, std::string> write_vfx_entry(const VfxEntry& entry);
// The same into `out` (replaced; its memory is reused).
std::expected<void, std::string> write_vfx_entry_into(const VfxEntry& entry, std::vector<uint8_t>& out);

// Parses and re-writes `bytes`, then compares; never fails.
RoundtripResult verify_vfx_entry_roundtrip(std::span<const uint8_t> bytes);

}  // namespace vk::vfx

// One description of every effect record, shared by the reader, the writer
// and both JavaScript conversions, so that the byte layout, the field order
// and the property names cannot drift apart.
//
// A record is described by `fields(io, rec)`: one hook call per field, in
// file order (which is also the property order), naming the property and the
// field's file type. Each direction supplies an IO with these hooks:
//   u8 u16 u32 i16 i32 f32 unit8 unit16      scalar fields
//   f32s unit16s u8s (name, list, n)         fixed-length lists, one read each
//   raw_bytes (name, list, n)                n bytes taken in one read
//   object_count object_type interpolation   fields with rules of their own
//   configuration (name, cfg)                the 47-byte variant
//   record (name, type, rec)                 a nested record
//   patch_count (track, count)               one of the eight counts
// The record argument is const for the writer and the conversion to
// JavaScript, mutable for the reader and the conversion from JavaScript.
#pragma once

#include <concepts>
#include <cstddef>
#include <optional>
#include <tuple>
#include <type_traits>
#include <vector>

#include "parsers/vfx/vfx.h"

namespace vk::vfx::schema {

template <class R, class T>
concept Rec = std::same_as<std::remove_const_t<R>, T>;

inline constexpr size_t kHeaderSize = 24;
inline constexpr size_t kObjectSize = 192;
inline constexpr size_t kPaddingBytes = 42;

// ---------------------------------------------------------------------------
// The eight keyframe tracks, in file order. `Value` is double for the flat
// float tracks (width f32 per keyframe), VfxColor or int32_t otherwise.

template <class TrackRec, class V>
struct TrackDef {
  using Record = TrackRec;
  using Value = V;
  TrackRec VfxObjectPatch::*track;
  std::vector<V> TrackRec::*values;
  VfxPatchCount VfxObjectHeader::*count;
  size_t width;             // list elements per keyframe
  const char* name;         // property on VfxObjectPatch
  const char* values_name;  // property on the track record
  const char* type_name;    // the track record's type name
  const char* count_name;   // property on VfxObjectHeader
};

inline constexpr auto kTracks = std::make_tuple(
    TrackDef<VfxPatchRotation, double>{&VfxObjectPatch::rotation, &VfxPatchRotation::rotations,
                                       &VfxObjectHeader::patch_rotation_count, 4, "rotation", "rotations",
                                       "VfxPatchRotation", "patchRotationCount"},
    TrackDef<VfxPatchScale, double>{&VfxObjectPatch::scale, &VfxPatchScale::scales,
                                    &VfxObjectHeader::patch_scale_count, 3, "scale", "scales", "VfxPatchScale",
                                    "patchScaleCount"},
    TrackDef<VfxPatchTranslation, double>{&VfxObjectPatch::translation, &VfxPatchTranslation::translations,
                                          &VfxObjectHeader::patch_translation_count, 3, "translation",
                                          "translations", "VfxPatchTranslation", "patchTranslationCount"},
    TrackDef<VfxPatchColor, VfxColor>{&VfxObjectPatch::color, &VfxPatchColor::colors,
                                      &VfxObjectHeader::patch_color_count, 1, "color", "colors", "VfxPatchColor",
                                      "patchColorCount"},
    TrackDef<VfxPatchTexture, int32_t>{&VfxObjectPatch::texture, &VfxPatchTexture::textures,
                                       &VfxObjectHeader::patch_texture_count, 1, "texture", "textures",
                                       "VfxPatchTexture", "patchTextureCount"},
    TrackDef<VfxPatchTextureRotation, double>{
        &VfxObjectPatch::texture_rotation, &VfxPatchTextureRotation::texture_rotations,
        &VfxObjectHeader::patch_texture_rotation_count, 4, "textureRotation", "textureRotations",
        "VfxPatchTextureRotation", "patchTextureRotationCount"},
    TrackDef<VfxPatchTextureScale, double>{&VfxObjectPatch::texture_scale, &VfxPatchTextureScale::texture_scales,
                                           &VfxObjectHeader::patch_texture_scale_count, 3, "textureScale",
                                           "textureScales", "VfxPatchTextureScale", "patchTextureScaleCount"},
    TrackDef<VfxPatchTextureTranslation, double>{
        &VfxObjectPatch::texture_translation, &VfxPatchTextureTranslation::texture_translations,
        &VfxObjectHeader::patch_texture_translate_count, 3, "textureTranslation", "textureTranslations",
        "VfxPatchTextureTranslation", "patchTextureTranslateCount"});

// Calls f(track) for each track in order while f returns true; returns
// whether every call did.
template <class F>
bool for_each_track(F&& f) {
  return std::apply([&](const auto&... t) { return (f(t) && ...); }, kTracks);
}

// ---------------------------------------------------------------------------
// The three configuration variants; `code` is the object type code that
// selects the layout and `kind` its name.

template <class C>
struct ConfigVariant {
  using Record = C;
  std::optional<C> VfxConfiguration::*member;
  uint8_t code;
  const char* kind;
  const char* name;       // property on VfxConfiguration
  const char* type_name;  // the variant record's type name
};

inline constexpr auto kConfigVariants = std::make_tuple(
    ConfigVariant<VfxConfigNormal>{&VfxConfiguration::normal, 0, "Normal", "normal", "VfxConfigNormal"},
    ConfigVariant<VfxConfigTargeted>{&VfxConfiguration::targeted, 1, "Targeted", "targeted", "VfxConfigTargeted"},
    ConfigVariant<VfxConfigRandomness>{&VfxConfiguration::randomness, 2, "Randomness", "randomness",
                                       "VfxConfigRandomness"});

template <class F>
bool for_each_config_variant(F&& f) {
  return std::apply([&](const auto&... v) { return (f(v) && ...); }, kConfigVariants);
}

// ---------------------------------------------------------------------------
// Record layouts.

template <class IO, Rec<VfxHeader> H>
void fields(IO& io, H& h) {
  io.i32("vfxId", h.vfx_id);
  io.u32("unk1", h.unk1);
  io.u32("unk2", h.unk2);
  io.object_count("objectCount", h.object_count);
  io.u32("unk3", h.unk3);
  io.i16("unkId2", h.unk_id2);
  io.u32("unk4", h.unk4);
}

template <class IO, Rec<VfxAnimationHeader> A>
void fields(IO& io, A& a) {
  io.u16("unk", a.unk);
  io.u16("length", a.length);
  io.u16("ticks", a.ticks);
  io.u16("speed", a.speed);
}

template <class IO, Rec<VfxPatchCount> P>
void fields(IO& io, P& p) {
  io.u32("count", p.count);
  io.u32("timestampsAddress", p.timestamps_address);
  io.u32("valuesAddress", p.values_address);
}

template <class IO, Rec<VfxColor> C>
void fields(IO& io, C& c) {
  io.u8("blue", c.blue);
  io.u8("green", c.green);
  io.u8("red", c.red);
  io.u8("alpha", c.alpha);
}

template <class IO, Rec<VfxConfigNormal> C>
void fields(IO& io, C& c) {
  io.f32("originHeight", c.origin_height);
  io.f32s("originOffset", c.origin_offset, 3);
  io.f32("targetHeight", c.target_height);
  io.f32s("targetOffset", c.target_offset, 3);
  io.f32("distanceOffset", c.distance_offset);
  io.f32("travelSpeed", c.travel_speed);
  io.f32("heightParabola", c.height_parabola);
  io.u16("unk1", c.unk1);
  io.unit8("planeParabola", c.plane_parabola);
}

template <class IO, Rec<VfxConfigTargeted> C>
void fields(IO& io, C& c) {
  io.f32("originHeight", c.origin_height);
  io.u8("followEntityHeight", c.follow_entity_height);
  io.raw_bytes("paddingBytes", c.padding_bytes, kPaddingBytes);
}

template <class IO, Rec<VfxConfigRandomness> C>
void fields(IO& io, C& c) {
  io.unit16s("emittersOffset", c.emitters_offset, 3);
  io.unit16s("emittersRotation", c.emitters_rotation, 4);
  io.unit16s("emittersDistance", c.emitters_distance, 3);
  io.unit16s("emittersVector", c.emitters_vector, 3);
  io.u8s("emittersCount", c.emitters_count, 3);
  io.u8s("particlesRotation", c.particles_rotation, 3);
  io.u8s("particlesScale", c.particles_scale, 3);
  io.u8("gravity", c.gravity);
  io.u8("firstTickIntensity", c.first_tick_intensity);
  io.u8("intensity", c.intensity);
  io.u8("rate", c.rate);
  io.u16("tickDelayMin", c.tick_delay_min);
  io.u16("tickDelayMax", c.tick_delay_max);
  io.u16("particleLifespanMin", c.particle_lifespan_min);
  io.u16("particleLifespanMax", c.particle_lifespan_max);
}

template <class IO, Rec<VfxObjectHeader> O>
void fields(IO& io, O& o) {
  io.u32("ft", o.ft);
  io.object_type("objectType", o.object_type);
  io.u8("cameraLock", o.camera_lock);
  io.u8("onlyOnHit", o.only_on_hit);
  io.u8("splitDamage", o.split_damage);
  io.u32("sourceBlending", o.source_blending);
  io.u32("destinationBlending", o.destination_blending);
  io.i32("model1Id", o.model1_id);
  io.i32("model2Id", o.model2_id);
  io.u8("onTarget", o.on_target);
  io.configuration("configuration", o.configuration);
  io.record("animationTicksInfo", "VfxAnimationHeader", o.animation_ticks_info);
  io.i32("animOffset", o.anim_offset);
  io.u32("animDuration", o.anim_duration);
  io.u8("flag0", o.flag0);
  io.interpolation("interpolation", o.interpolation);
  io.u8("followPreviousObject", o.follow_previous_object);
  io.u8("hasDepthTest", o.has_depth_test);
  io.u8("hasTransform", o.has_transform);
  io.u8("flag2", o.flag2);
  io.u8("flag3", o.flag3);
  io.u8("hasTextureTransform", o.has_texture_transform);
  for_each_track([&](const auto& t) {
    io.patch_count(t, o.*(t.count));
    return io.ok();
  });
}

}  // namespace vk::vfx::schema

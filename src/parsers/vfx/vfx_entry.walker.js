// The argument of serializeVfxEntry, read in the order of the record
// descriptions of vfx_schema.h, which vfx_js.cpp walks over what this
// writes (so the two change together): every property once, each record
// completely before the next, nothing after the first value that cannot be
// taken. Writes every number (the writer reduces integers as the native
// readers do), the names as text, an optional configuration variant as 0
// or 1 and its fields, and a list as its length and its elements.
//
// The file's value is the walker (input, w): its helpers are made once,
// around it, rather than on every call. The writer of the walk in progress
// is kept in a closure variable, saved and restored around a walk, since a
// getter may start another one.
(function () {
  'use strict';
  let w;

  // A required record field: its value, entered as `type.field`; the caller
  // leaves it. Null and undefined fail at the record's first field.
  const record = (x, type, field, first) => {
    if (x === undefined) w.missing(field);
    w.enter(type, field);
    w.obj(x, first);
    return x;
  };
  // A required list field: its array and length; the caller leaves it.
  const list = (x, type, field) => {
    if (x === undefined) w.missing(field);
    w.enter(type, field);
    const len = w.array(x);
    w.num(len);
    return len;
  };
  // Lists of numbers. An element that is not a number fails as the list's
  // reader fails on it, naming no index.
  const u32s = (a, type, field) => {
    w.numbers(a, list(a, type, field), 'u32');
    w.leave();
  };
  const i32s = (a, type, field) => {
    w.numbers(a, list(a, type, field), 'i32');
    w.leave();
  };
  const f64s = (a, type, field) => {
    w.numbers(a, list(a, type, field), 'f64');
    w.leave();
  };

  const header = (h) => {
    const T = 'VfxHeader';
    record(h, 'VfxEntry', 'header', 'vfxId');
    w.i32(h.vfxId, T, 'vfxId');
    w.u32(h.unk1, T, 'unk1');
    w.u32(h.unk2, T, 'unk2');
    w.u32(h.objectCount, T, 'objectCount');
    w.u32(h.unk3, T, 'unk3');
    w.i32(h.unkId2, T, 'unkId2');
    w.u32(h.unk4, T, 'unk4');
    w.leave();
  };

  // An optional variant: 0 when undefined, else 1 and its fields.
  const variant = (x, field, first, fields) => {
    if (x === undefined) {
      w.num(0);
      return;
    }
    w.num(1);
    w.enter('VfxConfiguration', field);
    w.obj(x, first);
    fields(x);
    w.leave();
  };
  const normal = (c) => {
    const T = 'VfxConfigNormal';
    w.f64(c.originHeight, T, 'originHeight');
    f64s(c.originOffset, T, 'originOffset');
    w.f64(c.targetHeight, T, 'targetHeight');
    f64s(c.targetOffset, T, 'targetOffset');
    w.f64(c.distanceOffset, T, 'distanceOffset');
    w.f64(c.travelSpeed, T, 'travelSpeed');
    w.f64(c.heightParabola, T, 'heightParabola');
    w.u32(c.unk1, T, 'unk1');
    w.f64(c.planeParabola, T, 'planeParabola');
  };
  const targeted = (c) => {
    const T = 'VfxConfigTargeted';
    w.f64(c.originHeight, T, 'originHeight');
    w.u32(c.followEntityHeight, T, 'followEntityHeight');
    u32s(c.paddingBytes, T, 'paddingBytes');
  };
  const randomness = (c) => {
    const T = 'VfxConfigRandomness';
    f64s(c.emittersOffset, T, 'emittersOffset');
    f64s(c.emittersRotation, T, 'emittersRotation');
    f64s(c.emittersDistance, T, 'emittersDistance');
    f64s(c.emittersVector, T, 'emittersVector');
    u32s(c.emittersCount, T, 'emittersCount');
    u32s(c.particlesRotation, T, 'particlesRotation');
    u32s(c.particlesScale, T, 'particlesScale');
    w.u32(c.gravity, T, 'gravity');
    w.u32(c.firstTickIntensity, T, 'firstTickIntensity');
    w.u32(c.intensity, T, 'intensity');
    w.u32(c.rate, T, 'rate');
    w.u32(c.tickDelayMin, T, 'tickDelayMin');
    w.u32(c.tickDelayMax, T, 'tickDelayMax');
    w.u32(c.particleLifespanMin, T, 'particleLifespanMin');
    w.u32(c.particleLifespanMax, T, 'particleLifespanMax');
  };
  // `kind` as text, then every variant that is given, whatever `kind` says.
  const configuration = (c) => {
    record(c, 'VfxObjectHeader', 'configuration', 'kind');
    w.str(c.kind, 'VfxConfiguration', 'kind');
    variant(c.normal, 'normal', 'originHeight', normal);
    variant(c.targeted, 'targeted', 'originHeight', targeted);
    variant(c.randomness, 'randomness', 'emittersOffset', randomness);
    w.leave();
  };
  const animation = (a) => {
    const T = 'VfxAnimationHeader';
    record(a, 'VfxObjectHeader', 'animationTicksInfo', 'unk');
    w.u32(a.unk, T, 'unk');
    w.u32(a.length, T, 'length');
    w.u32(a.ticks, T, 'ticks');
    w.u32(a.speed, T, 'speed');
    w.leave();
  };
  const patchCount = (c, field) => {
    const T = 'VfxPatchCount';
    record(c, 'VfxObjectHeader', field, 'count');
    w.u32(c.count, T, 'count');
    w.u32(c.timestampsAddress, T, 'timestampsAddress');
    w.u32(c.valuesAddress, T, 'valuesAddress');
    w.leave();
  };
  const object = (o) => {
    const T = 'VfxObjectHeader';
    w.obj(o, 'ft');
    w.u32(o.ft, T, 'ft');
    w.str(o.objectType, T, 'objectType');
    w.u32(o.cameraLock, T, 'cameraLock');
    w.u32(o.onlyOnHit, T, 'onlyOnHit');
    w.u32(o.splitDamage, T, 'splitDamage');
    w.u32(o.sourceBlending, T, 'sourceBlending');
    w.u32(o.destinationBlending, T, 'destinationBlending');
    w.i32(o.model1Id, T, 'model1Id');
    w.i32(o.model2Id, T, 'model2Id');
    w.u32(o.onTarget, T, 'onTarget');
    configuration(o.configuration);
    animation(o.animationTicksInfo);
    w.i32(o.animOffset, T, 'animOffset');
    w.u32(o.animDuration, T, 'animDuration');
    w.u32(o.flag0, T, 'flag0');
    w.str(o.interpolation, T, 'interpolation');
    w.u32(o.followPreviousObject, T, 'followPreviousObject');
    w.u32(o.hasDepthTest, T, 'hasDepthTest');
    w.u32(o.hasTransform, T, 'hasTransform');
    w.u32(o.flag2, T, 'flag2');
    w.u32(o.flag3, T, 'flag3');
    w.u32(o.hasTextureTransform, T, 'hasTextureTransform');
    patchCount(o.patchRotationCount, 'patchRotationCount');
    patchCount(o.patchScaleCount, 'patchScaleCount');
    patchCount(o.patchTranslationCount, 'patchTranslationCount');
    patchCount(o.patchColorCount, 'patchColorCount');
    patchCount(o.patchTextureCount, 'patchTextureCount');
    patchCount(o.patchTextureRotationCount, 'patchTextureRotationCount');
    patchCount(o.patchTextureScaleCount, 'patchTextureScaleCount');
    patchCount(o.patchTextureTranslateCount, 'patchTextureTranslateCount');
  };

  // A track: its timestamps, then its values.
  const track = (t, field, first) => record(t, 'VfxObjectPatch', field, first);
  const colorTrack = (t) => {
    const T = 'VfxPatchColor';
    track(t, 'color', 'timestamps');
    u32s(t.timestamps, T, 'timestamps');
    const colors = t.colors;
    const len = list(colors, T, 'colors');
    for (let i = 0; i < len; i++) {
      const c = colors[i];
      w.obj(c, 'blue');
      w.u32(c.blue, 'VfxColor', 'blue');
      w.u32(c.green, 'VfxColor', 'green');
      w.u32(c.red, 'VfxColor', 'red');
      w.u32(c.alpha, 'VfxColor', 'alpha');
    }
    w.leave();
    w.leave();
  };
  const textureTrack = (t) => {
    const T = 'VfxPatchTexture';
    track(t, 'texture', 'timestamps');
    u32s(t.timestamps, T, 'timestamps');
    i32s(t.textures, T, 'textures');
    w.leave();
  };
  const group = (g) => {
    w.obj(g, 'rotation');
    let t = track(g.rotation, 'rotation', 'timestamps');
    u32s(t.timestamps, 'VfxPatchRotation', 'timestamps');
    f64s(t.rotations, 'VfxPatchRotation', 'rotations');
    w.leave();
    t = track(g.scale, 'scale', 'timestamps');
    u32s(t.timestamps, 'VfxPatchScale', 'timestamps');
    f64s(t.scales, 'VfxPatchScale', 'scales');
    w.leave();
    t = track(g.translation, 'translation', 'timestamps');
    u32s(t.timestamps, 'VfxPatchTranslation', 'timestamps');
    f64s(t.translations, 'VfxPatchTranslation', 'translations');
    w.leave();
    colorTrack(g.color);
    textureTrack(g.texture);
    t = track(g.textureRotation, 'textureRotation', 'timestamps');
    u32s(t.timestamps, 'VfxPatchTextureRotation', 'timestamps');
    f64s(t.textureRotations, 'VfxPatchTextureRotation', 'textureRotations');
    w.leave();
    t = track(g.textureScale, 'textureScale', 'timestamps');
    u32s(t.timestamps, 'VfxPatchTextureScale', 'timestamps');
    f64s(t.textureScales, 'VfxPatchTextureScale', 'textureScales');
    w.leave();
    t = track(g.textureTranslation, 'textureTranslation', 'timestamps');
    u32s(t.timestamps, 'VfxPatchTextureTranslation', 'timestamps');
    f64s(t.textureTranslations, 'VfxPatchTextureTranslation', 'textureTranslations');
    w.leave();
  };
  // A list of records, each read completely before the next is fetched.
  const records = (a, field, one) => {
    const len = list(a, 'VfxEntry', field);
    for (let i = 0; i < len; i++) one(a[i]);
    w.leave();
  };

  return function (entry, writer) {
    const outer = w;
    w = writer;
    try {
      w.obj(entry, 'header');
      header(entry.header);
      records(entry.objects, 'objects', object);
      records(entry.patches, 'patches', group);
    } finally {
      w = outer;
    }
  };
})()

// The objects of one parsed effect entry, made from the numbers that
// vfx_js.cpp writes while it walks the record descriptions of vfx_schema.h.
// The reads below follow that walk field by field, so this function and the
// descriptions change together; the property names are the descriptions'.
//
// Layout of `n` (every number one slot):
//   header: its 7 fields
//   object count, then per object its fields in order, where
//     objectType / interpolation / configuration kind are name codes,
//     the configuration is: kind code, variant mask (1 normal, 2 targeted,
//       4 randomness), then each present variant's fields; fixed lists
//       (originOffset, paddingBytes, emitters...) hold exactly their length
//   patch group count, then per group and track: timestamp count, the
//     timestamps, value count, the values (a colour is 4 numbers)
// `b` and `v` are unused: every name is one of the literals below.
//
// The file's value is the builder (n, b, v); its helpers are made once,
// around it, rather than on every call. The build in progress lives in two
// closure variables, saved and restored around a build: storing a variant
// on a configuration object is an ordinary assignment, which a setter on
// Object.prototype could turn into another build.
(function () {
  'use strict';
  let n, p;


  const objectType = (code) => (code === 0 ? 'Normal' : code === 1 ? 'Targeted' : 'Randomness');
  const interpolation = (code) =>
    code === 0 ? 'RunOnce' : code === 1 ? 'RunOnceAndToFirst' : code === 2 ? 'Repeat' : 'OnlyLast';

  // A plain array of the next len numbers.
  const list = (len) => {
    const out = new Array(len);
    for (let i = 0; i < len; i++) out[i] = n[p + i];
    p += len;
    return out;
  };
  const list3 = () => [n[p++], n[p++], n[p++]];

  const normal = () => ({
    originHeight: n[p++],
    originOffset: list3(),
    targetHeight: n[p++],
    targetOffset: list3(),
    distanceOffset: n[p++],
    travelSpeed: n[p++],
    heightParabola: n[p++],
    unk1: n[p++],
    planeParabola: n[p++],
  });
  const targeted = () => ({
    originHeight: n[p++],
    followEntityHeight: n[p++],
    paddingBytes: list(42),
  });
  const randomness = () => ({
    emittersOffset: list3(),
    emittersRotation: [n[p++], n[p++], n[p++], n[p++]],
    emittersDistance: list3(),
    emittersVector: list3(),
    emittersCount: list3(),
    particlesRotation: list3(),
    particlesScale: list3(),
    gravity: n[p++],
    firstTickIntensity: n[p++],
    intensity: n[p++],
    rate: n[p++],
    tickDelayMin: n[p++],
    tickDelayMax: n[p++],
    particleLifespanMin: n[p++],
    particleLifespanMax: n[p++],
  });

  // `kind` first, then the variants the record holds; an absent one does not
  // exist on the object.
  const configuration = () => {
    const cfg = { kind: objectType(n[p++]) };
    const mask = n[p++];
    if (mask & 1) cfg.normal = normal();
    if (mask & 2) cfg.targeted = targeted();
    if (mask & 4) cfg.randomness = randomness();
    return cfg;
  };
  const patchCount = () => ({ count: n[p++], timestampsAddress: n[p++], valuesAddress: n[p++] });

  const object = () => ({
    ft: n[p++],
    objectType: objectType(n[p++]),
    cameraLock: n[p++],
    onlyOnHit: n[p++],
    splitDamage: n[p++],
    sourceBlending: n[p++],
    destinationBlending: n[p++],
    model1Id: n[p++],
    model2Id: n[p++],
    onTarget: n[p++],
    configuration: configuration(),
    animationTicksInfo: { unk: n[p++], length: n[p++], ticks: n[p++], speed: n[p++] },
    animOffset: n[p++],
    animDuration: n[p++],
    flag0: n[p++],
    interpolation: interpolation(n[p++]),
    followPreviousObject: n[p++],
    hasDepthTest: n[p++],
    hasTransform: n[p++],
    flag2: n[p++],
    flag3: n[p++],
    hasTextureTransform: n[p++],
    patchRotationCount: patchCount(),
    patchScaleCount: patchCount(),
    patchTranslationCount: patchCount(),
    patchColorCount: patchCount(),
    patchTextureCount: patchCount(),
    patchTextureRotationCount: patchCount(),
    patchTextureScaleCount: patchCount(),
    patchTextureTranslateCount: patchCount(),
  });

  const timestamps = () => list(n[p++]);
  const values = () => list(n[p++]);
  const colors = () => {
    const len = n[p++];
    const out = new Array(len);
    for (let i = 0; i < len; i++) out[i] = { blue: n[p++], green: n[p++], red: n[p++], alpha: n[p++] };
    return out;
  };
  const group = () => ({
    rotation: { timestamps: timestamps(), rotations: values() },
    scale: { timestamps: timestamps(), scales: values() },
    translation: { timestamps: timestamps(), translations: values() },
    color: { timestamps: timestamps(), colors: colors() },
    texture: { timestamps: timestamps(), textures: values() },
    textureRotation: { timestamps: timestamps(), textureRotations: values() },
    textureScale: { timestamps: timestamps(), textureScales: values() },
    textureTranslation: { timestamps: timestamps(), textureTranslations: values() },
  });

  return function (numbers, b, v) {
    const outer = [n, p];
    n = numbers;
    p = 0;
    try {
      const header = {
        vfxId: n[p++],
        unk1: n[p++],
        unk2: n[p++],
        objectCount: n[p++],
        unk3: n[p++],
        unkId2: n[p++],
        unk4: n[p++],
      };
      const objectCount = n[p++];
      const objects = new Array(objectCount);
      for (let i = 0; i < objectCount; i++) objects[i] = object();
      const groupCount = n[p++];
      const patches = new Array(groupCount);
      for (let i = 0; i < groupCount; i++) patches[i] = group();
      return { header, objects, patches };
    } finally {
      [n, p] = outer;
    }
  };
})()

// Makes a scene result, or a metadata block alone, from the numbers that
// scene_js.cpp writes (write_objects, write_metadata and write_placements
// there give the layout). The first number says which: 0 a scene, 1 a
// metadata block.
//
// The helpers are made once, when the addon first compiles this file, so
// the optimizing compiler sees the same functions on every call. Whole
// numbers are read with `| 0` (int32) or `>>> 0` (uint32): the value is the
// same, and V8 keeps small ones as small integers instead of boxing each in
// a heap number. Lists grow by index, so no Array method a script may have
// replaced takes part.
(function () {
  'use strict';
  const decode = Function.prototype.call.bind(Buffer.prototype.utf8Slice);
  let n;
  let b;
  let i = 0;
  let at = 0;
  const names = [];

  // A name is its index among the names seen so far; a new one is
  // followed by its byte length (its bytes are the next in `b`).
  function name() {
    const k = n[i++];
    if (k === names.length) {
      const length = n[i++];
      names[k] = decode(b, at, (at += length));
    }
    return names[k];
  }

  // interType, modelIndex, position (3), rotation (4), scale, then the
  // children as a list.
  function objects() {
    const count = n[i++];
    const out = [];
    for (let k = 0; k < count; k++) {
      const o = i;
      i += 10;
      out[k] = {
        interType: n[o] | 0,
        modelIndex: n[o + 1] >>> 0,
        position: [n[o + 2], n[o + 3], n[o + 4]],
        rotation: [n[o + 5], n[o + 6], n[o + 7], n[o + 8]],
        scale: n[o + 9],
        children: objects(),
      };
    }
    return out;
  }

  function metadata() {
    const o = i;
    const modelCatalog = [];
    const count = n[o + 12];
    for (let k = 0; k < count; k++) modelCatalog[k] = n[o + 13 + k] >>> 0;
    const p = o + 13 + count;
    i = p + 2;
    return {
      boundsMin: [n[o], n[o + 1], n[o + 2]],
      boundsMax: [n[o + 3], n[o + 4], n[o + 5]],
      boundsSphere: [n[o + 6], n[o + 7], n[o + 8]],
      boundsSphereRadius: n[o + 9],
      catalogOffset: n[o + 10] | 0,
      catalogCount: n[o + 11] | 0,
      modelCatalog,
      placementRecordLength: n[p] | 0,
      placementStartOffset: n[p + 1] | 0,
    };
  }

  // Per placement its visibility name, then 35 numbers.
  function placements() {
    const count = n[i++];
    const out = [];
    for (let k = 0; k < count; k++) {
      const visibilityName = name();
      const o = i;
      i += 35;
      out[k] = {
        offset: n[o] | 0,
        recordLength: n[o + 1] | 0,
        candidateId: n[o + 2] >>> 0,
        visibilityCode: n[o + 3] >>> 0,
        visibilityName,
        catalogIndex: n[o + 4] >>> 0,
        modelId: n[o + 5] | 0,
        rawColor: n[o + 6] >>> 0,
        bounds: {
          min: [n[o + 7], n[o + 8], n[o + 9]],
          max: [n[o + 10], n[o + 11], n[o + 12]],
          sphere: [n[o + 13], n[o + 14], n[o + 15]],
          sphereRadius: n[o + 16],
        },
        position: [n[o + 17], n[o + 18], n[o + 19]],
        rotation: [n[o + 20], n[o + 21], n[o + 22], n[o + 23]],
        uniformScale: n[o + 24],
        animationOffset: n[o + 25] >>> 0,
        animColorId: n[o + 26] | 0,
        animTextureTransformId: n[o + 27] | 0,
        animTextureId: n[o + 28] | 0,
        animUnknown: n[o + 29] | 0,
        sourceBlending: n[o + 30] >>> 0,
        destinationBlending: n[o + 31] >>> 0,
        renderFlagA: n[o + 32] >>> 0,
        renderFlagB: n[o + 33] >>> 0,
        billboard: n[o + 34] !== 0,
      };
    }
    return out;
  }

  function scene() {
    const modelIds = [];
    const count = n[i++];
    for (let k = 0; k < count; k++) modelIds[k] = n[i + k] | 0;
    const o = i + count;
    i = o + 8;
    const result = {
      modelIds,
      objects: objects(),
      ambientColor: [n[o], n[o + 1], n[o + 2]],
      bgColor: [n[o + 3], n[o + 4], n[o + 5]],
    };
    if (n[o + 6]) result.metadata = metadata();
    if (n[o + 7]) result.placements = placements();
    return result;
  }

  return function (numbers, bytes) {
    n = numbers;
    b = bytes;
    i = 1;
    at = 0;
    names.length = 0;
    const result = n[0] === 1 ? metadata() : scene();
    n = undefined;
    b = undefined;
    return result;
  };
})();

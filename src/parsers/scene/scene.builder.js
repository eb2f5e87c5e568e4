// Makes a scene result, or a metadata block alone, from the numbers that
// scene_js.cpp writes (see write_scene there for the layout). The first
// number says which: 0 a scene, 1 a metadata block.
(function (n, b) {
  'use strict';
  let i = 1;
  let at = 0;

  function text() {
    const length = n[i++];
    return b.utf8Slice(at, (at += length));
  }

  function numbers(count) {
    const out = [];
    for (let k = 0; k < count; k++) out.push(n[i + k]);
    i += count;
    return out;
  }

  // interType, modelIndex, position (3), rotation (4), scale, then the
  // children as a list.
  function objects() {
    const count = n[i++];
    const out = [];
    for (let k = 0; k < count; k++) {
      const interType = n[i];
      const modelIndex = n[i + 1];
      const position = [n[i + 2], n[i + 3], n[i + 4]];
      const rotation = [n[i + 5], n[i + 6], n[i + 7], n[i + 8]];
      const scale = n[i + 9];
      i += 10;
      out.push({ interType, modelIndex, position, rotation, scale, children: objects() });
    }
    return out;
  }

  function metadata() {
    const boundsMin = [n[i], n[i + 1], n[i + 2]];
    const boundsMax = [n[i + 3], n[i + 4], n[i + 5]];
    const boundsSphere = [n[i + 6], n[i + 7], n[i + 8]];
    const boundsSphereRadius = n[i + 9];
    const catalogOffset = n[i + 10];
    const catalogCount = n[i + 11];
    i += 12;
    const modelCatalog = numbers(n[i++]);
    const placementRecordLength = n[i];
    const placementStartOffset = n[i + 1];
    i += 2;
    return {
      boundsMin, boundsMax, boundsSphere, boundsSphereRadius, catalogOffset, catalogCount, modelCatalog,
      placementRecordLength, placementStartOffset,
    };
  }

  // A name is its index among the names seen so far; a new one is
  // followed by its text.
  const names = [];
  function name() {
    const k = n[i++];
    if (k === names.length) names.push(text());
    return names[k];
  }

  // Per placement its visibility name, then 35 numbers.
  function placements() {
    const count = n[i++];
    const out = [];
    for (let k = 0; k < count; k++) {
      const visibilityName = name();
      out.push({
        offset: n[i],
        recordLength: n[i + 1],
        candidateId: n[i + 2],
        visibilityCode: n[i + 3],
        visibilityName,
        catalogIndex: n[i + 4],
        modelId: n[i + 5],
        rawColor: n[i + 6],
        bounds: {
          min: [n[i + 7], n[i + 8], n[i + 9]],
          max: [n[i + 10], n[i + 11], n[i + 12]],
          sphere: [n[i + 13], n[i + 14], n[i + 15]],
          sphereRadius: n[i + 16],
        },
        position: [n[i + 17], n[i + 18], n[i + 19]],
        rotation: [n[i + 20], n[i + 21], n[i + 22], n[i + 23]],
        uniformScale: n[i + 24],
        animationOffset: n[i + 25],
        animColorId: n[i + 26],
        animTextureTransformId: n[i + 27],
        animTextureId: n[i + 28],
        animUnknown: n[i + 29],
        sourceBlending: n[i + 30],
        destinationBlending: n[i + 31],
        renderFlagA: n[i + 32],
        renderFlagB: n[i + 33],
        billboard: n[i + 34] !== 0,
      });
      i += 35;
    }
    return out;
  }

  if (n[0] === 1) return metadata();
  const modelIds = numbers(n[i++]);
  const scene = { modelIds, objects: objects(), ambientColor: numbers(3), bgColor: numbers(3) };
  const hasMetadata = n[i];
  const hasPlacements = n[i + 1];
  i += 2;
  if (hasMetadata) scene.metadata = metadata();
  if (hasPlacements) scene.placements = placements();
  return scene;
});

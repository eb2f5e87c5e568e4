// The parseModel result, from the run model_to_js writes:
//   vertexCount;
//   positions, uvs, normals: each its length, then the numbers;
//   face groups: their count, then per group textureId, the index count and
//     the indices;
//   mesh objects: their count, then per object position (3), rotation (4),
//     scale (3), the mesh groups (count, then textureId, smooth, groupIndex
//     each) and animPos, animRot, animScale (count, then per key its time
//     and 3, 4 and 3 values);
//   uvScale; the warnings: their count, then each one's byte length (the
//     bytes follow one another in b).
// Arrays are filled by index: nothing a script may have replaced (Array,
// push) takes part. Integers go through >>> 0 (unsigned fields) or | 0
// (signed ones), which leaves their values as they are but lets the engine
// keep them as small integers instead of a boxed double per property.
(function (n, b, v) {
  'use strict';
  // A list longer than this is sized before it is filled (setting the length
  // is a runtime call, worth it where it saves the regrowths).
  const LONG = 16;
  let k = 0;
  const vertexCount = n[k++] | 0;

  let len = n[k++];
  const positions = [];
  if (len > LONG) positions.length = len;
  for (let i = 0; i < len; i++) positions[i] = n[k++];
  len = n[k++];
  const uvs = [];
  if (len > LONG) uvs.length = len;
  for (let i = 0; i < len; i++) uvs[i] = n[k++];
  len = n[k++];
  const normals = [];
  if (len > LONG) normals.length = len;
  for (let i = 0; i < len; i++) normals[i] = n[k++];

  const faceGroupCount = n[k++];
  const faceGroups = [];
  if (faceGroupCount > LONG) faceGroups.length = faceGroupCount;
  for (let g = 0; g < faceGroupCount; g++) {
    const textureId = n[k++] | 0;
    len = n[k++];
    const indices = [];
    if (len > LONG) indices.length = len;
    for (let i = 0; i < len; i++) indices[i] = n[k++];
    faceGroups[g] = { textureId, indices };
  }

  const meshObjectCount = n[k++];
  const meshObjects = [];
  if (meshObjectCount > LONG) meshObjects.length = meshObjectCount;
  for (let o = 0; o < meshObjectCount; o++) {
    const position = [n[k], n[k + 1], n[k + 2]];
    const rotation = [n[k + 3], n[k + 4], n[k + 5], n[k + 6]];
    const scale = [n[k + 7], n[k + 8], n[k + 9]];
    k += 10;
    len = n[k++];
    const groups = [];
    if (len > LONG) groups.length = len;
    for (let i = 0; i < len; i++, k += 3) {
      groups[i] = { textureId: n[k] | 0, smooth: n[k + 1] >>> 0, groupIndex: n[k + 2] | 0 };
    }
    len = n[k++];
    const animPos = [];
    if (len > LONG) animPos.length = len;
    for (let i = 0; i < len; i++, k += 4) animPos[i] = { time: n[k] | 0, values: [n[k + 1], n[k + 2], n[k + 3]] };
    len = n[k++];
    const animRot = [];
    if (len > LONG) animRot.length = len;
    for (let i = 0; i < len; i++, k += 5) {
      animRot[i] = { time: n[k] | 0, values: [n[k + 1], n[k + 2], n[k + 3], n[k + 4]] };
    }
    len = n[k++];
    const animScale = [];
    if (len > LONG) animScale.length = len;
    for (let i = 0; i < len; i++, k += 4) animScale[i] = { time: n[k] | 0, values: [n[k + 1], n[k + 2], n[k + 3]] };
    meshObjects[o] = { position, rotation, scale, groups, animPos, animRot, animScale };
  }

  const uvScale = n[k++];
  len = n[k++];
  const trailingWarnings = [];
  if (len > LONG) trailingWarnings.length = len;
  for (let i = 0, at = 0; i < len; i++) {
    const end = at + n[k++];
    trailingWarnings[i] = b.utf8Slice(at, end);
    at = end;
  }
  return { vertexCount, positions, uvs, normals, faceGroups, meshObjects, uvScale, trailingWarnings };
})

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
// Arrays are sized once and filled by index: nothing a script may have
// replaced (Array, push) takes part.
(function (n, b, v) {
  'use strict';
  let k = 0;
  const vertexCount = n[k++];

  let len = n[k++];
  const positions = [];
  positions.length = len;
  for (let i = 0; i < len; i++) positions[i] = n[k++];
  len = n[k++];
  const uvs = [];
  uvs.length = len;
  for (let i = 0; i < len; i++) uvs[i] = n[k++];
  len = n[k++];
  const normals = [];
  normals.length = len;
  for (let i = 0; i < len; i++) normals[i] = n[k++];

  const faceGroupCount = n[k++];
  const faceGroups = [];
  faceGroups.length = faceGroupCount;
  for (let g = 0; g < faceGroupCount; g++) {
    const textureId = n[k++];
    len = n[k++];
    const indices = [];
    indices.length = len;
    for (let i = 0; i < len; i++) indices[i] = n[k++];
    faceGroups[g] = { textureId, indices };
  }

  const meshObjectCount = n[k++];
  const meshObjects = [];
  meshObjects.length = meshObjectCount;
  for (let o = 0; o < meshObjectCount; o++) {
    const position = [n[k], n[k + 1], n[k + 2]];
    const rotation = [n[k + 3], n[k + 4], n[k + 5], n[k + 6]];
    const scale = [n[k + 7], n[k + 8], n[k + 9]];
    k += 10;
    len = n[k++];
    const groups = [];
    groups.length = len;
    for (let i = 0; i < len; i++, k += 3) groups[i] = { textureId: n[k], smooth: n[k + 1], groupIndex: n[k + 2] };
    len = n[k++];
    const animPos = [];
    animPos.length = len;
    for (let i = 0; i < len; i++, k += 4) animPos[i] = { time: n[k], values: [n[k + 1], n[k + 2], n[k + 3]] };
    len = n[k++];
    const animRot = [];
    animRot.length = len;
    for (let i = 0; i < len; i++, k += 5) {
      animRot[i] = { time: n[k], values: [n[k + 1], n[k + 2], n[k + 3], n[k + 4]] };
    }
    len = n[k++];
    const animScale = [];
    animScale.length = len;
    for (let i = 0; i < len; i++, k += 4) animScale[i] = { time: n[k], values: [n[k + 1], n[k + 2], n[k + 3]] };
    meshObjects[o] = { position, rotation, scale, groups, animPos, animRot, animScale };
  }

  const uvScale = n[k++];
  len = n[k++];
  const trailingWarnings = [];
  trailingWarnings.length = len;
  for (let i = 0, at = 0; i < len; i++) {
    const end = at + n[k++];
    trailingWarnings[i] = b.utf8Slice(at, end);
    at = end;
  }
  return { vertexCount, positions, uvs, normals, faceGroups, meshObjects, uvScale, trailingWarnings };
})

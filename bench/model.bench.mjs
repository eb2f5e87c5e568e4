// parseModel against a plain-JavaScript parser over a DataView that builds
// the same result object, on a small model that touches every part of the
// format, on models of 500 and 20,000 vertices and on one of many small mesh
// objects; the asynchronous twin against the same synchronous parser.
// Run: node bench/model.bench.mjs (VESKKIT_ADDON_BEFORE=other/veskkit.node
// times another build in the same rounds).
import assert from 'node:assert/strict';
import { vk, vkBefore, compare } from './common.mjs';
import { modelBytes, sampleModel, largeModel } from '../test/js/fixtures/model.mjs';

function parseModelJs(buf) {
  const dv = new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
  const len = buf.byteLength;
  if (len < 54) throw new Error(`model data too short (${len} bytes)`);
  let p = 48;
  const need = (n) => {
    if (p + n > len) throw new Error(`model-parser: read ${n} bytes at ${p}, buffer length ${len}`);
  };
  const f32 = () => { need(4); const v = dv.getFloat32(p, true); p += 4; return v; };
  const i16 = () => { need(2); const v = dv.getInt16(p, true); p += 2; return v; };
  const u16 = () => { need(2); const v = dv.getUint16(p, true); p += 2; return v; };
  const count = () => { const n = i16(); if (n < 0) throw new Error('negative count'); return n; };
  const quat = () => {
    const q = [i16() / 32767, i16() / 32767, i16() / 32767, i16() / 32767];
    const l = Math.sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    return l > 0.0000001 ? q.map((x) => x / l) : [0, 0, 0, 1];
  };
  const vec3Keys = () => {
    const out = [];
    for (let k = count(); k > 0; k--) out.push({ time: i16(), values: [f32(), f32(), f32()] });
    return out;
  };

  const uvScale = f32();
  const v = count();
  const positions = [];
  for (let i = 0; i < 3 * v; i++) positions.push(f32());
  const uvs = [];
  for (let i = 0; i < v; i++) {
    const s = i16();
    const t = i16();
    uvs.push(s * uvScale, 1 - t * uvScale);
  }
  const normals = [];
  for (let i = 0; i < 3 * v; i++) {
    need(1);
    normals.push(dv.getInt8(p++) / 127);
  }
  const faceGroups = [];
  for (let g = count(); g > 0; g--) {
    const n = u16();
    const indices = [];
    for (let i = 0; i < n; i++) indices.push(u16());
    faceGroups.push({ textureId: -1, indices });
  }
  const meshObjects = [];
  const trailingWarnings = [];
  const m = count();
  for (let k = 0; k < m; k++) {
    const position = [f32(), f32(), f32()];
    const rotation = quat();
    const scale = [f32(), f32(), f32()];
    const animPos = vec3Keys();
    const animRot = [];
    for (let n = count(); n > 0; n--) animRot.push({ time: i16(), values: quat() });
    const animScale = vec3Keys();
    const groups = [];
    for (let n = count(); n > 0; n--) {
      need(7);
      const textureId = dv.getInt32(p, true);
      const smooth = dv.getUint8(p + 4);
      const groupIndex = dv.getInt16(p + 5, true);
      p += 7;
      groups.push({ textureId, smooth, groupIndex });
      if (groupIndex >= 0 && groupIndex < faceGroups.length) faceGroups[groupIndex].textureId = textureId;
    }
    const word = u16();
    if (word !== 0) {
      trailingWarnings.push(`meshObject[${k}]: trailing word = 0x${word.toString(16).toUpperCase().padStart(4, '0')}, expected 0`);
    }
    meshObjects.push({ position, rotation, scale, groups, animPos, animRot, animScale });
  }
  return { vertexCount: v, positions, uvs, normals, faceGroups, meshObjects, uvScale, trailingWarnings };
}

// 300 mesh objects, each with a few keys of every kind and a mesh group.
function manyObjects() {
  const objects = [];
  for (let k = 0; k < 300; k++) {
    objects.push({
      position: [k, 1, 2],
      rotation: [k, 0, 0, 32767],
      scale: [1, 1, 1],
      animPos: [{ time: 0, values: [0, 0, 0] }, { time: 10, values: [k, 1, 2] }],
      animRot: [{ time: 0, values: [0, 0, 0, 32767] }, { time: 10, values: [0, k, 0, 32767] }],
      animScale: [{ time: 0, values: [1, 1, 1] }],
      groups: [{ textureId: k, smooth: 1, groupIndex: 0 }],
    });
  }
  return modelBytes({ faceGroups: [[0, 1, 2]], meshObjects: objects });
}

const CASES = [
  ['sample model (3 vertices, 3 mesh objects)', sampleModel()],
  ['500 vertices', largeModel(500)],
  ['20000 vertices', largeModel(20000)],
  ['300 mesh objects', manyObjects()],
];

console.log('parseModel');
for (const [label, input] of CASES) {
  assert.deepEqual(vk.parseModel(input), parseModelJs(input));
  await compare(`  ${label}`, () => vk.parseModel(input), () => parseModelJs(input),
    { before: vkBefore && (() => vkBefore.parseModel(input)) });
}
console.log('parseModelAsync (against the same synchronous JavaScript parser)');
for (const [label, input] of CASES) {
  assert.deepEqual(await vk.parseModelAsync(input), parseModelJs(input));
  await compare(`  ${label}`, () => vk.parseModelAsync(input), () => parseModelJs(input),
    { before: vkBefore && (() => vkBefore.parseModelAsync(input)) });
}

// parseModel on a 20,000-vertex model against a plain-JavaScript parser that
// builds the same result object. Run: node bench/model.bench.mjs
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import assert from 'node:assert/strict';
import { largeModel } from '../test/js/fixtures/model.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const vk = require(process.env.VESKKIT_ADDON
  ? path.resolve(process.env.VESKKIT_ADDON)
  : path.join(here, '..', 'build', 'veskkit.node'));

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

function timePerCall(fn, minMs = 1500) {
  for (let i = 0; i < 20; i++) fn();  // warm up
  let calls = 0;
  const start = process.hrtime.bigint();
  let elapsed = 0;
  while (elapsed < minMs) {
    for (let i = 0; i < 10; i++) fn();
    calls += 10;
    elapsed = Number(process.hrtime.bigint() - start) / 1e6;
  }
  return elapsed / calls;
}

const input = largeModel(20000);
assert.deepEqual(vk.parseModel(input), parseModelJs(input));

const nativeMs = timePerCall(() => vk.parseModel(input));
const jsMs = timePerCall(() => parseModelJs(input));
console.log(`model: 20000 vertices, ${input.length} bytes`);
console.log(`  parseModel (native): ${nativeMs.toFixed(3)} ms/call`);
console.log(`  plain JavaScript:    ${jsMs.toFixed(3)} ms/call`);
console.log(`  ratio js/native:     ${(jsMs / nativeMs).toFixed(2)}x`);

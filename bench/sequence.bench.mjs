// The three sequence parsers against plain-JavaScript readers over a
// DataView that build the same objects, from a few frames to the most each
// kind can hold, and the asynchronous twins on the middle size. Run: node
// bench/sequence.bench.mjs (VESKKIT_ADDON_BEFORE=other/veskkit.node times
// another build in the same rounds).
import assert from 'node:assert/strict';
import { vk, vkBefore, compare } from './common.mjs';
import { colorSequenceBytes, textureSequenceBytes, transformSequenceBytes } from '../test/js/fixtures/sequence.mjs';

// Plain-JavaScript readers of the three sequence kinds over a DataView,
// building the same objects as the native parsers.
function view(buf) {
  return new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
}

function frameTable(buf, tag) {
  const len = buf.byteLength;
  if (len < 10) throw new Error(`${tag} payload too short: ${len} bytes (min 10)`);
  const dv = view(buf);
  const count = dv.getUint16(8, true);
  const need = 6 * count + 10;
  if (len < need) throw new Error(`${tag} frame table truncated: need ${need} bytes, have ${len}`);
  return { dv, count };
}

function parseColorSequenceJs(buf) {
  const { dv, count } = frameTable(buf, 'VKed');
  const frames = [];
  for (let i = 0, p = 10; i < count; i++, p += 6) {
    frames.push({ time: dv.getUint16(p, true), color: dv.getUint32(p + 2, true) });
  }
  return { frames };
}

function parseTextureSequenceJs(buf) {
  const { dv, count } = frameTable(buf, 'VKes');
  const frames = [];
  for (let i = 0, p = 10; i < count; i++, p += 6) {
    const scale = dv.getUint16(p + 4, true);
    frames.push({ time: dv.getUint16(p, true), textureId: dv.getUint16(p + 2, true), scale: scale === 0 ? 1 : scale / 256 });
  }
  return { frames };
}

function parseTextureTransformSequenceJs(buf) {
  const len = buf.byteLength;
  if (len < 24) throw new Error(`VKem payload too short: ${len} bytes (min 24)`);
  const dv = view(buf);
  const need = (n, p) => {
    if (p + n > len) throw new Error(`sequence-parser: need ${n} bytes at offset ${p}, buf=${len}`);
  };
  const offsetStreamEnd = dv.getUint32(12, true);
  const scaleStreamOffset = dv.getUint32(16, true);
  const n = dv.getUint32(20, true);
  if (n > 1024) throw new Error(`VKem offset_frame_count suspiciously large: ${n}`);
  let p = 24;
  const offsetFrames = [];
  for (let i = 0; i < n; i++) {
    let time = 0;
    if (i > 0) {
      need(10, p);
      time = dv.getUint16(p, true);
      p += 2;
    } else {
      need(8, p);
    }
    offsetFrames.push({ time, u: dv.getFloat32(p, true), v: dv.getFloat32(p + 4, true) });
    p += 8;
  }
  if (p <= scaleStreamOffset && scaleStreamOffset + 4 <= len) p = scaleStreamOffset;
  else if (p % 4 !== 0 && len - p >= 2 && ((p + 3) & ~3) <= len) p = (p + 3) & ~3;
  const scaleFrames = [];
  if (len - p >= 4) {
    const m = dv.getUint32(p, true);
    if (m > 1024) throw new Error(`VKem scale_frame_count suspiciously large: ${m}`);
    p += 4;
    for (let i = 0; i < m; i++) {
      let time = 0;
      if (i > 0) {
        need(14, p);
        time = dv.getUint16(p, true);
        p += 2;
      } else {
        need(12, p);
      }
      scaleFrames.push({ time, sx: dv.getFloat32(p, true), sy: dv.getFloat32(p + 4, true), sz: dv.getFloat32(p + 8, true) });
      p += 12;
    }
  }
  return { offsetStreamEnd, scaleStreamOffset, offsetFrames, scaleFrames };
}

const range = (n, f) => Array.from({ length: n }, (_, i) => f(i));
const colors = (n) => colorSequenceBytes(range(n, (i) => ({ time: (i * 3) & 0xffff, color: (i * 2654435761) >>> 0 })));
const textures = (n) => textureSequenceBytes(range(n, (i) => ({ time: i, textureId: i % 300, scale: (i * 7) % 1024 })));
const transforms = (n) => transformSequenceBytes({
  offsetFrames: range(n, (i) => ({ time: i, u: i / 8, v: -i / 16 })),
  scaleFrames: range(n, (i) => ({ time: i, sx: 1 + i / 4, sy: 2, sz: i })),
});

const CASES = [
  ['parseColorSequence', parseColorSequenceJs, [3, 256, 65535].map((n) => [`${n} frames`, colors(n)])],
  ['parseTextureSequence', parseTextureSequenceJs, [3, 256, 65535].map((n) => [`${n} frames`, textures(n)])],
  ['parseTextureTransformSequence', parseTextureTransformSequenceJs,
    [2, 256, 1024].map((n) => [`${n} + ${n} frames`, transforms(n)])],
];

for (const [name, js, inputs] of CASES) {
  for (const twin of ['Sync', 'Async']) {
    const fn = name + twin;
    console.log(fn);
    for (const [label, data] of twin === 'Sync' ? inputs : inputs.slice(1, 2)) {
      assert.deepEqual(await vk[fn](data), js(data));
      await compare(`  ${label}`, () => vk[fn](data), () => js(data),
        { before: vkBefore && (() => vkBefore[fn](data)) });
    }
  }
}

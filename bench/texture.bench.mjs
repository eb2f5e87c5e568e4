// Decodes a 2048x2048 texture in each pixel format with decodeTexture and
// with a plain-JavaScript decoder producing the same bytes, and prints the
// median times and their ratio. Run: node bench/texture.bench.mjs
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
const vk = require(process.env.VESKKIT_ADDON
  ? path.resolve(process.env.VESKKIT_ADDON)
  : path.join(here, '..', 'build', 'veskkit.node'));

const SIZE = 2048;
const RUNS = 15;
const FORMATS = [
  { code: 0, name: 'GBAR4444', bpp: 2 },
  { code: 1, name: 'ARGB1555', bpp: 2 },
  { code: 2, name: 'BGRA8888', bpp: 4 },
  { code: 3, name: 'Grayscale', bpp: 1 },
];

function makeTexture(format, bpp) {
  const data = Buffer.allocUnsafe(8 + SIZE * SIZE * bpp);
  data.writeUInt16LE(SIZE, 0);
  data.writeUInt16LE(SIZE, 2);
  data[4] = format;
  data[5] = data[6] = data[7] = 0;
  let x = 0x9e3779b9;
  for (let i = 8; i < data.length; i++) {
    x ^= x << 13; x ^= x >>> 17; x ^= x << 5;
    data[i] = x & 0xff;
  }
  return data;
}

// The same decoding in plain JavaScript, one pixel at a time.
function jsDecode(data) {
  const width = data[0] | (data[1] << 8);
  const height = data[2] | (data[3] << 8);
  const format = data[4];
  const n = width * height;
  const out = Buffer.allocUnsafe(n * 4);
  let s = 8;
  let d = 0;
  switch (format) {
    case 0:
      for (let i = 0; i < n; i++, s += 2, d += 4) {
        const v = data[s] | (data[s + 1] << 8);
        out[d] = ((v >> 8) & 15) * 17;
        out[d + 1] = ((v >> 4) & 15) * 17;
        out[d + 2] = (v & 15) * 17;
        out[d + 3] = (v >> 12) * 17;
      }
      break;
    case 1:
      for (let i = 0; i < n; i++, s += 2, d += 4) {
        const v = data[s] | (data[s + 1] << 8);
        const r = (v >> 10) & 31;
        const g = (v >> 5) & 31;
        const b = v & 31;
        out[d] = (r << 3) | (r >> 2);
        out[d + 1] = (g << 3) | (g >> 2);
        out[d + 2] = (b << 3) | (b >> 2);
        out[d + 3] = v & 0x8000 ? 255 : 0;
      }
      break;
    case 2:
      for (let i = 0; i < n; i++, s += 4, d += 4) {
        out[d] = data[s + 2];
        out[d + 1] = data[s + 1];
        out[d + 2] = data[s];
        out[d + 3] = data[s + 3];
      }
      break;
    case 3:
    case 4:
      for (let i = 0; i < n; i++, s += 1, d += 4) {
        const g = data[s];
        out[d] = g;
        out[d + 1] = g;
        out[d + 2] = g;
        out[d + 3] = g;
      }
      break;
    default:
      throw new Error(`unknown texture format: ${format}`);
  }
  return { width, height, format, rgba: out };
}

// Each run gets its own turn of the event loop, as calls in a real program
// do, so Buffers from earlier runs can be collected and their memory reused.
async function median(fn) {
  const times = [];
  for (let i = 0; i < RUNS; i++) {
    await new Promise(setImmediate);
    const t0 = process.hrtime.bigint();
    fn();
    times.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }
  times.sort((a, b) => a - b);
  return times[times.length >> 1];
}

console.log(`decodeTexture, ${SIZE}x${SIZE}, median of ${RUNS} runs`);
for (const { code, name, bpp } of FORMATS) {
  const data = makeTexture(code, bpp);
  const native = vk.decodeTexture(data);
  const plain = jsDecode(data);
  if (!native.rgba.equals(plain.rgba)) throw new Error(`${name}: native and JavaScript outputs differ`);
  // Warm both paths up before timing.
  for (let i = 0; i < 5; i++) {
    await new Promise(setImmediate);
    vk.decodeTexture(data);
    jsDecode(data);
  }
  const tNative = await median(() => vk.decodeTexture(data));
  const tJs = await median(() => jsDecode(data));
  console.log(`${name.padEnd(10)} native ${tNative.toFixed(2).padStart(7)} ms   js ${tJs.toFixed(2).padStart(7)} ms   ` +
    `ratio ${(tJs / tNative).toFixed(1)}x`);
}

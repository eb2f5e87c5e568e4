// Large byte results: veskkit against what a careful JavaScript author has
// without it, and against the machine's limit, a memcpy of the same number
// of bytes into a fresh Buffer. Rounds interleave the contenders (the order
// rotates); a sample is a few calls, each in its own turn of the event loop,
// timed end to end so that collection and finalizers fall inside it. The
// figures are medians over rounds. A ratio is the other side's time over
// veskkit's (> 1: veskkit is faster); "limit" is veskkit's time over the
// memcpy's (1 would be the memcpy itself).
//
//   taskset -c 4,5 node bench/bulk.bench.mjs [inflate archive texture collision sha]
//                                        (VESKKIT_ADDON picks another build)
//   taskset -c 4,5 node bench/bulk.bench.mjs --peak    (peak memory of a 1 GiB inflate)
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { xorshift } from './common.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const addon = process.env.VESKKIT_ADDON ? path.resolve(process.env.VESKKIT_ADDON) : path.join(here, '..', 'build', 'veskkit.node');
const vk = createRequire(import.meta.url)(addon);

const ROUNDS = Number(process.env.ROUNDS ?? 15);
const CALLS = 3;

// Game-like bytes: 64 KiB runs of placement text and of vertex records
// (position, normal, texture coordinates as 32-bit floats), alternating.
function gameData(size, seed = 7) {
  const rnd = xorshift(seed);
  const out = Buffer.alloc(size);
  let pos = 0;
  for (let chunk = 0; pos < size; chunk++) {
    const end = Math.min(size, pos + 65536);
    if (chunk % 2 === 0) {
      for (let r = 0; pos < end; r++) {
        const line = `obj ${chunk * 1000 + r} model "props/rock_${rnd() % 23}.vmd" pos ${(rnd() % 4000) / 4} ${(rnd() % 4000) / 4} ${(rnd() % 64) / 4} rot ${(rnd() % 8) * 45} scale 1\n`;
        pos += out.write(line, pos, end - pos, 'latin1');
      }
    } else {
      for (let i = 0; pos + 32 <= end; i++, pos += 32) {
        const t = (chunk * 2048 + i) / 64;
        out.writeFloatLE(Math.round(Math.sin(t) * 4096) / 16, pos);
        out.writeFloatLE(Math.round(Math.cos(t * 0.7) * 4096) / 16, pos + 4);
        out.writeFloatLE((i % 256) / 8, pos + 8);
        out.writeFloatLE(0, pos + 12);
        out.writeFloatLE(1, pos + 16);
        out.writeFloatLE(0, pos + 20);
        out.writeFloatLE((i % 64) / 64, pos + 24);
        out.writeFloatLE(((i >> 6) % 64) / 64, pos + 28);
      }
      pos = end;
    }
  }
  return out;
}

function randomBytes(size, seed) {
  const rnd = xorshift(seed);
  const out = Buffer.alloc(size);
  for (let i = 0; i + 4 <= size; i += 4) out.writeUInt32LE(rnd(), i);
  return out;
}

// A memcpy of n bytes into a fresh Buffer.
function memcpyOf(src) {
  const out = Buffer.allocUnsafe(src.length);
  out.set(src);
  return out;
}

async function sample(fn) {
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < CALLS; i++) {
    await new Promise(setImmediate);
    fn();
  }
  return Number(process.hrtime.bigint() - t0) / 1e6 / CALLS;
}

// Median per-call milliseconds of each contender, interleaved.
async function race(contenders) {
  const names = Object.keys(contenders);
  const times = Object.fromEntries(names.map((n) => [n, []]));
  for (const n of names) await sample(contenders[n]);  // warm-up
  for (let r = 0; r < ROUNDS; r++) {
    for (let k = 0; k < names.length; k++) {
      const n = names[(r + k) % names.length];
      times[n].push(await sample(contenders[n]));
    }
  }
  const median = (a) => a.sort((x, y) => x - y)[a.length >> 1];
  return Object.fromEntries(names.map((n) => [n, median(times[n])]));
}

const fmt = (ms) => `${ms.toFixed(2).padStart(7)} ms`;
function line(label, t, otherName, target) {
  const ratio = t[otherName] / t.veskkit;
  const limit = t.veskkit / t.memcpy;
  const verdict = target ? (ratio >= target ? `  (target ${target}x: met)` : `  (target ${target}x: NOT met)`) : '';
  console.log(`${label.padEnd(34)} veskkit ${fmt(t.veskkit)}  ${otherName} ${fmt(t[otherName])}  ratio ${ratio.toFixed(2)}x` +
    `   memcpy ${fmt(t.memcpy)}  limit ${limit.toFixed(2)}x${verdict}`);
}

function same(a, b, what) {
  if (!Buffer.from(a.buffer, a.byteOffset, a.byteLength).equals(Buffer.from(b.buffer, b.byteOffset, b.byteLength))) {
    throw new Error(`${what}: results differ`);
  }
}

// ---------------------------------------------------------------------------

async function inflate() {
  const data = gameData(16 << 20);
  const z = zlib.deflateSync(data);
  same(vk.inflateZlib(z), data, 'inflateZlib');
  const t = await race({
    veskkit: () => vk.inflateZlib(z),
    'zlib.inflateSync': () => zlib.inflateSync(z),
    memcpy: () => memcpyOf(data),
  });
  line(`inflateZlib 16 MiB (${(data.length / z.length).toFixed(1)}:1)`, t, 'zlib.inflateSync', 1.5);
}

async function archiveReads(dir) {
  const header = '00112233445566778899aabbccddeeff';
  const size = 256 << 10;
  const entries = [];
  for (let i = 0; i < 64; i++) entries.push({ entryId: i, creationDate: 0, data: gameData(size, 100 + i) });
  for (let i = 0; i < 64; i++) entries.push({ entryId: 1000 + i, creationDate: 0, data: randomBytes(size, 500 + i) });
  const file = path.join(dir, 'bulk.vesk');
  vk.veskArchiveSaveSync(header, entries, file);
  const archive = new vk.VeskArchive(file);

  // The same reads in plain JavaScript: the entry's place from the index,
  // then open, read, close and inflate as the stored flag says.
  const fd = fs.openSync(file, 'r');
  const head = Buffer.alloc(13);
  const index = new Map();
  const table = Buffer.alloc(8 * entries.length);
  fs.readSync(fd, table, 0, table.length, 21);
  for (let i = 0; i < entries.length; i++) {
    const off = table.readUInt32LE(8 * i + 4);
    fs.readSync(fd, head, 0, 13, off);
    index.set(table.readUInt32LE(8 * i), { at: off + 13, stored: head.readUInt32LE(8), compressed: head[12] !== 0 });
  }
  fs.closeSync(fd);
  const jsRead = (id) => {
    const loc = index.get(id);
    const f = fs.openSync(file, 'r');
    try {
      const b = Buffer.allocUnsafe(loc.stored);
      fs.readSync(f, b, 0, loc.stored, loc.at);
      return loc.compressed ? zlib.inflateSync(b) : b;
    } finally {
      fs.closeSync(f);
    }
  };
  for (const e of entries) same(archive.readEntrySync(e.entryId), jsRead(e.entryId), `entry ${e.entryId}`);
  const ids = { compressed: entries.slice(0, 64).map((e) => e.entryId), stored: entries.slice(64).map((e) => e.entryId) };
  for (const kind of ['compressed', 'stored']) {
    const list = ids[kind];
    const t = await race({
      veskkit: () => { for (const id of list) archive.readEntrySync(id); },
      js: () => { for (const id of list) jsRead(id); },
      memcpy: () => { for (const id of list) memcpyOf(entries[id % 1000 + (kind === 'stored' ? 64 : 0)].data); },
    });
    line(`readEntrySync 64 ${kind} x 256 KiB`, t, 'js', kind === 'compressed' ? 1.5 : undefined);
  }
}

// Word-wise JavaScript decoders: one 32-bit store a pixel, from a table for
// the 2-byte formats.
function jsTextureDecoders() {
  const lut4444 = new Uint32Array(65536);
  const lut1555 = new Uint32Array(65536);
  const e5 = (x) => (x << 3) | (x >> 2);
  for (let v = 0; v < 65536; v++) {
    lut4444[v] = ((((v >> 8) & 15) * 17) | ((((v >> 4) & 15) * 17) << 8) | (((v & 15) * 17) << 16) | (((v >> 12) * 17) << 24)) >>> 0;
    lut1555[v] = (e5((v >> 10) & 31) | (e5((v >> 5) & 31) << 8) | (e5(v & 31) << 16) | ((v & 0x8000 ? 255 : 0) << 24)) >>> 0;
  }
  return (data) => {
    const width = data[0] | (data[1] << 8);
    const height = data[2] | (data[3] << 8);
    const format = data[4];
    const n = width * height;
    const rgba = Buffer.allocUnsafe(n * 4);
    const out = new Uint32Array(rgba.buffer, rgba.byteOffset, n);
    const base = data.byteOffset + 8;
    if (format === 0 || format === 1) {
      const lut = format === 0 ? lut4444 : lut1555;
      const src = new Uint16Array(data.buffer, base, n);
      for (let i = 0; i < n; i++) out[i] = lut[src[i]];
    } else if (format === 2) {
      const src = new Uint32Array(data.buffer, base, n);
      for (let i = 0; i < n; i++) {
        const v = src[i];
        out[i] = (v & 0xff00ff00) | ((v >>> 16) & 0xff) | ((v & 0xff) << 16);
      }
    } else {
      const src = new Uint8Array(data.buffer, base, n);
      for (let i = 0; i < n; i++) out[i] = src[i] * 0x01010101;
    }
    return { width, height, format, rgba };
  };
}

async function textures() {
  const jsDecode = jsTextureDecoders();
  const side = 2048;
  for (const [code, name, bpp] of [[0, 'GBAR4444', 2], [1, 'ARGB1555', 2], [2, 'BGRA8888', 4], [3, 'Grayscale', 1]]) {
    const data = Buffer.alloc(8 + side * side * bpp);  // its own memory: 4-byte aligned pixels
    data.writeUInt16LE(side, 0);
    data.writeUInt16LE(side, 2);
    data[4] = code;
    randomBytes(side * side * bpp, code + 1).copy(data, 8);
    same(vk.decodeTexture(data).rgba, jsDecode(data).rgba, name);
    const image = Buffer.alloc(side * side * 4);
    const t = await race({
      veskkit: () => vk.decodeTexture(data),
      js: () => jsDecode(data),
      memcpy: () => memcpyOf(image),
    });
    line(`decodeTexture ${side}x${side} ${name}`, t, 'js', 4);
    if (t.veskkit / t.memcpy > 2) console.log(`  (within 2x of the memcpy limit: NOT met)`);
  }
}

async function collision() {
  const side = 2048;
  const grid = Buffer.alloc(side * side);
  const rnd = xorshift(3);
  for (let i = 0; i < grid.length; i++) grid[i] = rnd() % 24;
  const palette = new Uint32Array(256);
  const red = [255, 100, 100, 0, 150, 150, 150, 150, 150, 100, 0, 150, 150, 150, 150, 150, 150, 0, 200, 250];
  const green = [255, 100, 150, 0, 0, 0, 0, 0, 0, 100, 50, 100, 0, 150, 0, 0, 100, 200, 50, 230];
  const blue = [255, 100, 100, 0, 255, 255, 255, 255, 255, 150, 200, 100, 255, 100, 255, 255, 150, 50, 0, 10];
  for (let v = 0; v < 256; v++) {
    palette[v] = v < 20 ? (red[v] | (green[v] << 8) | (blue[v] << 16) | 0xff000000) >>> 0 : 0xffff0096;
  }
  const jsRender = (w, h, cells) => {
    const out = Buffer.alloc(w * h * 4);
    const words = new Uint32Array(out.buffer, out.byteOffset, w * h);
    for (let i = 0; i < cells.length; i++) words[i] = palette[cells[i]];
    return out;
  };
  same(vk.collisionGridToRgba(side, side, grid), jsRender(side, side, grid), 'collisionGridToRgba');
  const image = Buffer.alloc(side * side * 4);
  const t = await race({
    veskkit: () => vk.collisionGridToRgba(side, side, grid),
    js: () => jsRender(side, side, grid),
    memcpy: () => memcpyOf(image),
  });
  line(`collisionGridToRgba ${side}x${side}`, t, 'js', 4);
}

async function sha() {
  const data = gameData(16 << 20);
  if (vk.sha256Hex(data) !== crypto.createHash('sha256').update(data).digest('hex')) throw new Error('sha256Hex differs');
  const t = await race({
    veskkit: () => vk.sha256Hex(data),
    crypto: () => crypto.createHash('sha256').update(data).digest('hex'),
    memcpy: () => memcpyOf(data),
  });
  line('sha256Hex 16 MiB', t, 'crypto', 0.95);
}

// Peak memory of inflating a 1 MiB stream of zeros to 1 GiB: each side in
// a process of its own, its growth of the peak RSS over where it started.
function peak(dir) {
  const file = path.join(dir, 'zeros.z');
  fs.writeFileSync(file, zlib.deflateSync(Buffer.alloc(1 << 30), { level: 9 }));
  const child = (which) => JSON.parse(execFileSync(process.execPath, [fileURLToPath(import.meta.url), '--peak-child', which, file],
    { env: process.env, encoding: 'utf8' }));
  console.log(`inflate ${(fs.statSync(file).size / 1048576).toFixed(2)} MiB of zlib stream to 1 GiB of zeros (${addon}):`);
  for (const which of ['veskkit', 'zlib.inflateSync']) {
    const r = child(which);
    console.log(`  ${which.padEnd(17)} peak RSS +${(r.grew / 1024).toFixed(2)} GiB over the start (output ${(r.out / 2 ** 30).toFixed(2)} GiB)`);
  }
}

function peakChild(which, file) {
  const z = fs.readFileSync(file);
  const base = process.memoryUsage().rss / 1048576;
  const out = which === 'veskkit' ? vk.inflateZlib(z) : zlib.inflateSync(z, { maxOutputLength: 2 ** 31 });
  const peakMiB = process.resourceUsage().maxRSS / 1024;
  process.stdout.write(JSON.stringify({ grew: peakMiB - base, out: out.length }));
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-bulk-bench-'));
try {
  if (process.argv[2] === '--peak-child') {
    peakChild(process.argv[3], process.argv[4]);
  } else if (process.argv[2] === '--peak') {
    peak(dir);
  } else {
    console.log(`${addon}\nmedian of ${ROUNDS} interleaved rounds, ${CALLS} calls each, one event-loop turn per call`);
    const sections = { inflate, archive: () => archiveReads(dir), texture: textures, collision, sha };
    const only = process.argv.slice(2);
    for (const [name, run] of Object.entries(sections)) {
      if (only.length === 0 || only.includes(name)) await run();
    }
  }
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}

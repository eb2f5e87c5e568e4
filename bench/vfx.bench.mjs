// Effect entries: parseVfxEntry, serializeVfxEntry and verifyVfxRoundtrip
// over 16 MiB of typical entries of about 10 KB, one call per entry, against
// a plain-JavaScript reader and writer doing the same work, side by side in
// the same rounds (bench/common.mjs: each call in its own turn of the event
// loop, collection and finalizers inside the timed window).
//
//   node --expose-gc bench/vfx.bench.mjs
//   (VESKKIT_ADDON=path/to/veskkit.node to pick a build, and
//   VESKKIT_ADDON_BEFORE=path/to/other/veskkit.node to time another in the same rounds)
import assert from 'node:assert/strict';
import { vk, vkBefore, compare } from './common.mjs';

const TOTAL_BYTES = 16 * 1024 * 1024;
const TRACKS = [
  ['rotation', 'rotations', 4], ['scale', 'scales', 3], ['translation', 'translations', 3], ['color', 'colors', 0],
  ['texture', 'textures', 0], ['textureRotation', 'textureRotations', 4], ['textureScale', 'textureScales', 3],
  ['textureTranslation', 'textureTranslations', 3],
];
const COUNT_NAMES = ['patchRotationCount', 'patchScaleCount', 'patchTranslationCount', 'patchColorCount',
  'patchTextureCount', 'patchTextureRotationCount', 'patchTextureScaleCount', 'patchTextureTranslateCount'];
const TYPES = ['Normal', 'Targeted', 'Randomness'];
const INTERPOLATIONS = ['RunOnce', 'RunOnceAndToFirst', 'Repeat', 'OnlyLast'];

// --- plain-JavaScript reader --------------------------------------------------

const unit8 = (b) => { const m = b & 0x7f; return m === 0 ? 0 : Math.fround(((b & 0x80) ? -m : m) / 127); };
const unit16 = (w) => { const m = w & 0x7fff; return m === 0 ? 0 : Math.fround(((w & 0x8000) ? -m : m) / 32767); };

function jsRead(buf) {
  const dv = new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
  let p = 0;
  const need = (n) => { if (p + n > buf.length) throw new Error(`vfx-reader: read ${n} bytes at pos ${p}, buf len ${buf.length}`); };
  const u8 = () => { need(1); return dv.getUint8(p++); };
  const u16 = () => { need(2); const v = dv.getUint16(p, true); p += 2; return v; };
  const i16 = () => { need(2); const v = dv.getInt16(p, true); p += 2; return v; };
  const u32 = () => { need(4); const v = dv.getUint32(p, true); p += 4; return v; };
  const i32 = () => { need(4); const v = dv.getInt32(p, true); p += 4; return v; };
  const f32 = () => { need(4); const v = dv.getFloat32(p, true); p += 4; return v; };
  const list = (n, f) => { const a = new Array(n); for (let i = 0; i < n; i++) a[i] = f(); return a; };

  const header = { vfxId: i32(), unk1: u32(), unk2: u32(), objectCount: u16(), unk3: u32(), unkId2: i16(), unk4: u32() };
  const objects = [];
  for (let i = 0; i < header.objectCount; i++) {
    const ft = u32();
    const code = u8();
    if (code > 2) throw new Error(`vfx: unknown VfxObjectType ${code}`);
    const o = { ft, objectType: TYPES[code], cameraLock: u8(), onlyOnHit: u8(), splitDamage: u8(),
      sourceBlending: u32(), destinationBlending: u32(), model1Id: i32(), model2Id: i32(), onTarget: u8() };
    let configuration;
    if (code === 0) {
      configuration = { kind: 'Normal', normal: { originHeight: f32(), originOffset: list(3, f32), targetHeight: f32(),
        targetOffset: list(3, f32), distanceOffset: f32(), travelSpeed: f32(), heightParabola: f32(), unk1: u16(),
        planeParabola: unit8(u8()) } };
    } else if (code === 1) {
      const originHeight = f32();
      const followEntityHeight = u8();
      need(42);
      configuration = { kind: 'Targeted', targeted: { originHeight, followEntityHeight, paddingBytes: list(42, u8) } };
    } else {
      const u16s = (n) => list(n, () => unit16(u16()));
      configuration = { kind: 'Randomness', randomness: { emittersOffset: u16s(3), emittersRotation: u16s(4),
        emittersDistance: u16s(3), emittersVector: u16s(3), emittersCount: list(3, u8), particlesRotation: list(3, u8),
        particlesScale: list(3, u8), gravity: u8(), firstTickIntensity: u8(), intensity: u8(), rate: u8(),
        tickDelayMin: u16(), tickDelayMax: u16(), particleLifespanMin: u16(), particleLifespanMax: u16() } };
    }
    o.configuration = configuration;
    o.animationTicksInfo = { unk: u16(), length: u16(), ticks: u16(), speed: u16() };
    o.animOffset = i32();
    o.animDuration = u32();
    o.flag0 = u8();
    const interp = u8();
    if (interp > 3) throw new Error(`vfx: unknown VfxObjectInterpolationType ${interp}`);
    o.interpolation = INTERPOLATIONS[interp];
    o.followPreviousObject = u8(); o.hasDepthTest = u8(); o.hasTransform = u8();
    o.flag2 = u8(); o.flag3 = u8(); o.hasTextureTransform = u8();
    for (const name of COUNT_NAMES) o[name] = { count: u32(), timestampsAddress: u32(), valuesAddress: u32() };
    objects.push(o);
  }
  const patches = [];
  for (const o of objects) {
    const group = {};
    TRACKS.forEach(([name, values, width], k) => {
      const c = o[COUNT_NAMES[k]].count;
      const timestamps = list(c, u16);
      let v;
      if (name === 'color') v = list(c, () => ({ blue: u8(), green: u8(), red: u8(), alpha: u8() }));
      else if (name === 'texture') v = list(c, i32);
      else v = list(c * width, f32);
      group[name] = { timestamps, [values]: v };
    });
    patches.push(group);
  }
  return { header, objects, patches };
}

// --- plain-JavaScript writer ----------------------------------------------------

function unitEncode(v, scale, bits) {
  let q = Math.round(Math.abs(Math.fround(Math.fround(v) * scale))) * Math.sign(v);
  if (Number.isNaN(q)) q = 0;
  q = Math.max(-2147483648, Math.min(2147483647, q));
  const stored = q >= 0 ? q : 2 ** (bits - 1) - q;
  return stored % 2 ** bits;
}

function jsWrite(e) {
  let size = 24 + 192 * e.objects.length;
  for (const g of e.patches) {
    for (const [name, values] of TRACKS) {
      const t = g[name];
      size += 2 * t.timestamps.length + 4 * t[values].length;
    }
  }
  const out = Buffer.alloc(size);
  const dv = new DataView(out.buffer, out.byteOffset, out.byteLength);
  let p = 0;
  const u8 = (v) => { dv.setUint8(p, v & 0xff); p += 1; };
  const u16 = (v) => { dv.setUint16(p, v & 0xffff, true); p += 2; };
  const u32 = (v) => { dv.setUint32(p, v >>> 0, true); p += 4; };
  const i32 = (v) => { dv.setInt32(p, v | 0, true); p += 4; };
  const f32 = (v) => { dv.setFloat32(p, v, true); p += 4; };
  const h = e.header;
  i32(h.vfxId); u32(h.unk1); u32(h.unk2); u16(e.objects.length); u32(h.unk3); u16(h.unkId2); u32(h.unk4);
  e.objects.forEach((o, i) => {
    u32(o.ft); u8(TYPES.indexOf(o.objectType)); u8(o.cameraLock); u8(o.onlyOnHit); u8(o.splitDamage);
    u32(o.sourceBlending); u32(o.destinationBlending); i32(o.model1Id); i32(o.model2Id); u8(o.onTarget);
    const c = o.configuration;
    if (c.kind === 'Normal') {
      const n = c.normal;
      f32(n.originHeight); for (let k = 0; k < 3; k++) f32(n.originOffset[k] ?? 0);
      f32(n.targetHeight); for (let k = 0; k < 3; k++) f32(n.targetOffset[k] ?? 0);
      f32(n.distanceOffset); f32(n.travelSpeed); f32(n.heightParabola); u16(n.unk1); u8(unitEncode(n.planeParabola, 127, 8));
    } else if (c.kind === 'Targeted') {
      const t = c.targeted;
      f32(t.originHeight); u8(t.followEntityHeight); for (let k = 0; k < 42; k++) u8(t.paddingBytes[k] ?? 0);
    } else {
      const r = c.randomness;
      for (const [list, n] of [[r.emittersOffset, 3], [r.emittersRotation, 4], [r.emittersDistance, 3], [r.emittersVector, 3]]) {
        for (let k = 0; k < n; k++) u16(unitEncode(list[k] ?? 0, 32767, 16));
      }
      for (const list of [r.emittersCount, r.particlesRotation, r.particlesScale]) for (let k = 0; k < 3; k++) u8(list[k] ?? 0);
      u8(r.gravity); u8(r.firstTickIntensity); u8(r.intensity); u8(r.rate);
      u16(r.tickDelayMin); u16(r.tickDelayMax); u16(r.particleLifespanMin); u16(r.particleLifespanMax);
    }
    const a = o.animationTicksInfo;
    u16(a.unk); u16(a.length); u16(a.ticks); u16(a.speed); i32(o.animOffset); u32(o.animDuration); u8(o.flag0);
    u8(INTERPOLATIONS.indexOf(o.interpolation));
    u8(o.followPreviousObject); u8(o.hasDepthTest); u8(o.hasTransform); u8(o.flag2); u8(o.flag3); u8(o.hasTextureTransform);
    COUNT_NAMES.forEach((name, k) => {
      const pc = o[name];
      u32(i < e.patches.length ? e.patches[i][TRACKS[k][0]].timestamps.length : pc.count);
      u32(pc.timestampsAddress); u32(pc.valuesAddress);
    });
  });
  for (const g of e.patches) {
    for (const [name, values] of TRACKS) {
      const t = g[name];
      for (const ts of t.timestamps) u16(ts);
      if (name === 'color') for (const c of t.colors) { u8(c.blue); u8(c.green); u8(c.red); u8(c.alpha); }
      else if (name === 'texture') for (const v of t.textures) i32(v);
      else for (const v of t[values]) f32(v);
    }
  }
  return out;
}

// --- input ------------------------------------------------------------------------

let seed = 12345;
const rnd = () => { seed = (seed * 1103515245 + 12345) >>> 0; return seed / 4294967296; };
const rint = (n) => Math.floor(rnd() * n);
const rf = () => Math.fround((rnd() - 0.5) * 100);

function randomEntry() {
  const objects = [];
  const patches = [];
  const n = 2 + rint(3);
  for (let i = 0; i < n; i++) {
    const kind = TYPES[i % 3];
    const configuration = { kind };
    if (kind === 'Normal') {
      configuration.normal = { originHeight: rf(), originOffset: [rf(), rf(), rf()], targetHeight: rf(),
        targetOffset: [rf(), rf(), rf()], distanceOffset: rf(), travelSpeed: rf(), heightParabola: rf(), unk1: rint(65536),
        planeParabola: unit8(rint(256) || 1) };
    } else if (kind === 'Targeted') {
      configuration.targeted = { originHeight: rf(), followEntityHeight: rint(256), paddingBytes: Array.from({ length: 42 }, () => rint(256)) };
    } else {
      const u = (k) => Array.from({ length: k }, () => unit16(rint(65536) || 1));
      const b = () => [rint(256), rint(256), rint(256)];
      configuration.randomness = { emittersOffset: u(3), emittersRotation: u(4), emittersDistance: u(3), emittersVector: u(3),
        emittersCount: b(), particlesRotation: b(), particlesScale: b(), gravity: rint(256), firstTickIntensity: rint(256),
        intensity: rint(256), rate: rint(256), tickDelayMin: rint(65536), tickDelayMax: rint(65536),
        particleLifespanMin: rint(65536), particleLifespanMax: rint(65536) };
    }
    const o = { ft: rint(2 ** 32), objectType: kind, cameraLock: rint(2), onlyOnHit: rint(2), splitDamage: rint(2),
      sourceBlending: rint(8), destinationBlending: rint(8), model1Id: rint(5000) - 100, model2Id: -1, onTarget: rint(2),
      configuration, animationTicksInfo: { unk: rint(10), length: rint(600), ticks: rint(600), speed: rint(100) },
      animOffset: rint(100), animDuration: rint(5000), flag0: 0, interpolation: INTERPOLATIONS[rint(4)],
      followPreviousObject: 0, hasDepthTest: 1, hasTransform: 1, flag2: 0, flag3: 0, hasTextureTransform: rint(2) };
    const group = {};
    TRACKS.forEach(([name, values, width], k) => {
      const c = 10 + rint(40);
      const timestamps = Array.from({ length: c }, (_, j) => j * 16);
      let v;
      if (name === 'color') v = Array.from({ length: c }, () => ({ blue: rint(256), green: rint(256), red: rint(256), alpha: rint(256) }));
      else if (name === 'texture') v = Array.from({ length: c }, () => rint(64) - 8);
      else v = Array.from({ length: c * width }, rf);
      group[name] = { timestamps, [values]: v };
      o[COUNT_NAMES[k]] = { count: c, timestampsAddress: 0, valuesAddress: 0 };
    });
    objects.push(o);
    patches.push(group);
  }
  return { header: { vfxId: rint(100000), unk1: 0, unk2: 0, objectCount: n, unk3: 0, unkId2: -1, unk4: 0 }, objects, patches };
}

const entries = [];
let total = 0;
while (total < TOTAL_BYTES) {
  const b = jsWrite(randomEntry());
  entries.push(b);
  total += b.length;
}
const payload = Buffer.concat(entries);
const slices = [];
for (let at = 0, i = 0; i < entries.length; at += entries[i].length, i++) slices.push(payload.subarray(at, at + entries[i].length));

// Both sides agree before anything is timed.
for (const s of slices.slice(0, 20)) {
  const native = vk.parseVfxEntry(s);
  assert.deepEqual(jsRead(s), native);
  assert.deepEqual(jsWrite(native), s);
  assert.deepEqual(vk.serializeVfxEntry(native), s);
  assert.equal(vk.verifyVfxRoundtrip(s).ok, true);
}

// --- timing -------------------------------------------------------------------------

// Each side cycles through the entries on its own.
const cycle = (list) => {
  let i = 0;
  return () => list[i++ % list.length];
};
const before = (f) => (vkBefore ? f(vkBefore) : undefined);
// Long samples: every sample ends in a full collection, whose cost follows
// the many entries kept for the comparisons and varies from one to the next.
const opts = { rounds: 9, sampleMs: 400 };

const mib = payload.length / (1024 * 1024);
console.log(`vfx: ${slices.length} entries, ${mib.toFixed(1)} MiB, one call per entry`);

// Parsing comes first, while nothing that either reader made is kept: a
// program that keeps many results of one allocation site makes V8 allocate
// that site's later objects in the old generation, which would tilt the
// comparison against whichever side made the kept objects.
{
  const a = cycle(slices);
  const b = cycle(slices);
  await compare('parseVfxEntry', () => vk.parseVfxEntry(a()), () => jsRead(b()),
    { ...opts, before: before((m) => { const c = cycle(slices); return () => m.parseVfxEntry(c()); }) });
}
{
  const parsed = slices.map((s) => vk.parseVfxEntry(s));
  const a = cycle(parsed);
  const b = cycle(parsed);
  await compare('serializeVfxEntry', () => vk.serializeVfxEntry(a()), () => jsWrite(b()),
    { ...opts, before: before((m) => { const c = cycle(parsed); return () => m.serializeVfxEntry(c()); }) });
}
{
  const a = cycle(slices);
  const b = cycle(slices);
  await compare('verifyVfxRoundtrip', () => vk.verifyVfxRoundtrip(a()), () => {
    const s = b();
    return jsWrite(jsRead(s)).equals(s);
  }, { ...opts, before: before((m) => { const c = cycle(slices); return () => m.verifyVfxRoundtrip(c()); }) });
}

// Scene readers against a plain-JavaScript reader of the same format, on
// payloads built here: a tree of thousands of objects followed by a long
// region of placement records, and a small one of a few objects. Prints the
// time of every scene export and its twin against the JavaScript reader
// (ratio above 1: veskkit is faster), then the scan's time on 1, 4 and 16 MiB
// to show it grows linearly.
//
//   node --expose-gc bench/scene.bench.mjs [export,export,...]   (only those, no scan table)
//   (VESKKIT_ADDON=path/to/veskkit.node to pick a build, and
//   VESKKIT_ADDON_BEFORE=path/to/other/veskkit.node to time another in the same rounds)
import { isDeepStrictEqual } from 'node:util';
import { vk, vkBefore, compare, fmtMs } from './common.mjs';

const MiB = 1 << 20;
const SIZES = [19, 69, 75, 88];

// ---------------------------------------------------------------------------
// Payload builder

function buildPayload(totalBytes, { objects = 6000, modelCount = 200 } = {}) {
  const buf = Buffer.alloc(totalBytes);
  buf.writeInt16LE(modelCount, 133);
  for (let i = 0; i < modelCount; i++) buf.writeUInt32LE(1000 + i, 135 + 4 * i);
  let p = 135 + 4 * modelCount;
  // Top-level records, each with two children, one of which has a child.
  const groups = Math.floor(objects / 4);
  buf.writeUInt16LE(groups, p);
  p += 2;
  let n = 0;
  const put = (interType, children) => {
    const size = SIZES[interType] ?? 19;
    buf[p] = interType;
    buf.writeInt16LE(n % modelCount, p + 1);
    if (interType !== 0) {
      buf.writeFloatLE(n * 0.5, p + 47);
      buf.writeFloatLE(-n, p + 51);
      buf.writeFloatLE(n * 0.25, p + 55);
      buf.writeInt16LE(1000 + (n % 7), p + 59);
      buf.writeInt16LE(2000, p + 61);
      buf.writeInt16LE(-3000, p + 63);
      buf.writeInt16LE(30000, p + 65);
    }
    if (interType === 2) buf.writeFloatLE((n % 628) / 100, p + 67);
    if (interType === 3) buf.writeFloatLE(1 + (n % 5), p + 67);
    buf.writeInt16LE(children, p + size - 2);
    p += size;
    n++;
  };
  for (let g = 0; g < groups; g++) {
    put(1 + (g % 3), 2);
    put(0, 0);
    put(2, 1);
    put(3, 0);
  }
  const treeEnd = p;
  // Placement records in chains of five, of all three lengths, with a gap
  // between chains; the scan then has to try every byte of the region.
  let k = 0;
  while (p + 5 * 88 + 16 < totalBytes) {
    for (let i = 0; i < 5; i++) {
      const len = [69, 75, 88][(k + i) % 3];
      writePlacement(buf, p, len, k, modelCount);
      p += len;
    }
    p += 16;
    k++;
  }
  return { buf, treeEnd };
}

function writePlacement(buf, o, len, k, modelCount) {
  buf.writeUInt16LE(k & 0xffff, o);
  buf[o + 2] = k % 6;
  buf.writeUInt16LE(k % modelCount, o + 3);
  buf.writeUInt32LE(0x11223344, o + 5);
  for (let a = 0; a < 3; a++) {
    buf.writeFloatLE(-50 - a, o + 9 + 4 * a);
    buf.writeFloatLE(50 + a, o + 21 + 4 * a);
    buf.writeFloatLE(a, o + 33 + 4 * a);
    buf.writeFloatLE(a * 3 - 1, o + 49 + 4 * a);
  }
  buf.writeFloatLE(20, o + 45);
  buf.writeInt16LE(0, o + 61);
  buf.writeInt16LE(12000, o + 63);
  buf.writeInt16LE(0, o + 65);
  buf.writeInt16LE(30000, o + 67);
  if (len >= 75) {
    buf.writeFloatLE(1.5, o + 69);
    buf.writeUInt16LE(k & 0xffff, o + 73);
  }
  if (len === 88) {
    for (let i = 0; i < 4; i++) buf.writeInt16LE(i - 1, o + 75 + 2 * i);
    for (let i = 0; i < 5; i++) buf[o + 83 + i] = i;
  }
}

// ---------------------------------------------------------------------------
// The plain-JavaScript reader, over a DataView of the Buffer

function shortRead(want, at, len) {
  return new Error(`scene-parser: read ${want}B at offset ${at}, buf=${len}`);
}

function need(s, i, w, len) {
  if (s + i + w > len) throw shortRead(i + w, s, len);
}

// The header up to the object count: fills modelIds, returns where the
// object count is.
function jsReadHeader(buf, dv, modelIds) {
  const len = buf.length;
  if (len <= 135) throw new Error(`scene data too short (${len} bytes)`);
  const n = dv.getInt16(133, true);
  if (n < 0) throw new Error('negative model count');
  let pos = 135;
  for (let i = 0; i < n; i++) {
    if (pos + 4 > len) throw shortRead(4, pos, len);
    modelIds.push(dv.getInt32(pos, true));
    pos += 4;
  }
  if (pos + 2 > len) throw shortRead(2, pos, len);
  return pos;
}

const colour = (buf, at) => [buf[at + 2] / 255, buf[at + 1] / 255, buf[at] / 255];

function jsReadScene(buf) {
  const dv = new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
  const modelIds = [];
  let pos = jsReadHeader(buf, dv, modelIds);
  const m = dv.getUint16(pos, true);
  pos += 2;
  const objects = [];
  for (let i = 0; i < m; i++) pos = jsReadObject(buf, dv, pos, 0, objects);
  return { modelIds, objects, ambientColor: colour(buf, 95), bgColor: colour(buf, 103) };
}

// Appends the object at s (and its subtree) to `out`; returns where the
// next record starts.
function jsReadObject(buf, dv, s, depth, out) {
  const len = buf.length;
  need(s, 0, 1, len);
  const interType = buf[s];
  need(s, 1, 2, len);
  const modelIndex = dv.getInt16(s + 1, true) >>> 0;
  const size = SIZES[interType] ?? 19;
  let position;
  let rotation;
  let scale = 1;
  if (interType !== 0) {
    need(s, 47, 12, len);
    position = [dv.getFloat32(s + 47, true), dv.getFloat32(s + 51, true), dv.getFloat32(s + 55, true)];
    need(s, 59, 8, len);
    const a = dv.getInt16(s + 59, true) / 32767; const b = dv.getInt16(s + 61, true) / 32767;
    const c = dv.getInt16(s + 63, true) / 32767; const d = dv.getInt16(s + 65, true) / 32767;
    const l = Math.sqrt(a * a + b * b + c * c + d * d);
    let x = 0; let y = 0; let z = 0; let w = 1;
    if (l > 1e-7) { x = a / l; y = b / l; z = c / l; w = d / l; }
    if (interType === 2) {
      need(s, 67, 4, len);
      const h = 0.5 * dv.getFloat32(s + 67, true);
      const sn = Math.sin(h); const cs = Math.cos(h);
      rotation = [x * cs - z * sn, y * cs + w * sn, z * cs + x * sn, w * cs - y * sn];
    } else {
      rotation = [x, y, z, w];
      if (interType === 3) { need(s, 67, 4, len); scale = dv.getFloat32(s + 67, true); }
    }
  } else {
    position = [0, 0, 0];
    rotation = [0, 0, 0, 1];
  }
  need(s, size - 2, 2, len);
  const k = dv.getInt16(s + size - 2, true);
  const children = [];
  out.push({ interType, modelIndex, position, rotation, scale, children });
  let p = s + size;
  if (depth < 32) for (let i = 0; k < 0 || i < k; i++) p = jsReadObject(buf, dv, p, depth + 1, children);
  return p;
}

const VISIBILITY = ['Grouping', 'Floor', 'Standard', 'MapVFX', 'Unknown', 'Unknown'];
const LENGTHS = [69, 75, 88];

// Which of the three lengths hold a valid placement record at o, as a bit
// set (bit i for LENGTHS[i]). Validation reads the bytes and makes nothing:
// the objects are made once, for the records a run keeps.
function jsValidLengths(buf, dv, o, catalog) {
  if (catalog.length === 0 || o + 69 > buf.length) return 0;
  if (buf[o + 2] > 5) return 0;
  const ci = dv.getUint16(o + 3, true);
  if (ci >= catalog.length || (catalog[ci] | 0) < 1) return 0;
  for (let a = 0; a < 3; a++) {
    const min = dv.getFloat32(o + 9 + 4 * a, true);
    const max = dv.getFloat32(o + 21 + 4 * a, true);
    if (!Number.isFinite(min) || !Number.isFinite(max) || !(min <= max)) return 0;
  }
  for (let a = 0; a < 3; a++) if (!Number.isFinite(dv.getFloat32(o + 33 + 4 * a, true))) return 0;
  const radius = dv.getFloat32(o + 45, true);
  if (!Number.isFinite(radius) || radius < 0) return 0;
  for (let k = 0; k < 9; k++) if (!(Math.abs(dv.getFloat32(o + 9 + 4 * k, true)) <= 5000)) return 0;
  if (!(Math.abs(radius) <= 5000)) return 0;
  for (let a = 0; a < 3; a++) {
    const min = dv.getFloat32(o + 9 + 4 * a, true);
    const max = dv.getFloat32(o + 21 + 4 * a, true);
    const sphere = dv.getFloat32(o + 33 + 4 * a, true);
    if (!(min <= sphere && sphere <= max)) return 0;
  }
  for (let a = 0; a < 3; a++) {
    const min = dv.getFloat32(o + 9 + 4 * a, true);
    const max = dv.getFloat32(o + 21 + 4 * a, true);
    const p = dv.getFloat32(o + 49 + 4 * a, true);
    if (!Number.isFinite(p)) return 0;
    const margin = Math.max((max - min) * 0.75, 1);
    if (!(min - margin <= p && p <= max + margin)) return 0;
  }
  const q0 = dv.getInt16(o + 61, true) / 32767; const q1 = dv.getInt16(o + 63, true) / 32767;
  const q2 = dv.getInt16(o + 65, true) / 32767; const q3 = dv.getInt16(o + 67, true) / 32767;
  const n = Math.sqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
  if (!(n >= 0.01 && n <= 1.5)) return 0;
  if (o + 75 > buf.length) return 1;
  const s = dv.getFloat32(o + 69, true);
  if (!(Number.isFinite(s) && s <= 100 && s > 0.0001)) return 1;
  return o + 88 > buf.length ? 3 : 7;
}

const f3 = (dv, o) => [dv.getFloat32(o, true), dv.getFloat32(o + 4, true), dv.getFloat32(o + 8, true)];

// The placement object of a record already known to be valid.
function jsPlacement(buf, dv, o, L, catalog) {
  const vis = buf[o + 2];
  const ci = dv.getUint16(o + 3, true);
  const q0 = dv.getInt16(o + 61, true) / 32767; const q1 = dv.getInt16(o + 63, true) / 32767;
  const q2 = dv.getInt16(o + 65, true) / 32767; const q3 = dv.getInt16(o + 67, true) / 32767;
  const n = Math.sqrt(q0 * q0 + q1 * q1 + q2 * q2 + q3 * q3);
  const mid = L >= 75;
  const big = L === 88;
  return {
    offset: o, recordLength: L, candidateId: dv.getUint16(o, true), visibilityCode: vis,
    visibilityName: VISIBILITY[vis], catalogIndex: ci, modelId: catalog[ci] | 0, rawColor: dv.getUint32(o + 5, true),
    bounds: { min: f3(dv, o + 9), max: f3(dv, o + 21), sphere: f3(dv, o + 33), sphereRadius: dv.getFloat32(o + 45, true) },
    position: f3(dv, o + 49), rotation: [q0 / n, q1 / n, q2 / n, q3 / n],
    uniformScale: mid ? dv.getFloat32(o + 69, true) : 1, animationOffset: mid ? dv.getUint16(o + 73, true) : 0,
    animColorId: big ? dv.getInt16(o + 75, true) : -1, animTextureTransformId: big ? dv.getInt16(o + 77, true) : -1,
    animTextureId: big ? dv.getInt16(o + 79, true) : -1, animUnknown: big ? dv.getInt16(o + 81, true) : -1,
    sourceBlending: big ? buf[o + 83] : 0, destinationBlending: big ? buf[o + 84] : 0,
    renderFlagA: big ? buf[o + 85] : 0, renderFlagB: big ? buf[o + 86] : 0, billboard: big ? buf[o + 87] !== 0 : false,
  };
}

// Sets the metadata's placementRecordLength and placementStartOffset; with
// `placements` (a list) also appends the records to it.
function jsScan(buf, dv, start, catalog, placements, metadata) {
  if (buf.length < 69) return;
  const limit = buf.length - 69;
  if (start >= limit) return;
  const score = new Uint32Array(limit - start + 1);
  const follow = (p, L) => (p + L <= limit ? score[p + L - start] + 1 : 1);
  let any = false;
  for (let p = limit; p >= start; p--) {
    const valid = jsValidLengths(buf, dv, p, catalog);
    let best = 0;
    for (let i = 0; i < 3; i++) if (valid & (1 << i)) best = Math.max(best, follow(p, LENGTHS[i]));
    score[p - start] = best;
    any = any || best !== 0;
  }
  if (!any) return;
  let d = start;
  while (d <= limit) {
    let first = d;
    while (first <= limit && score[first - start] < 3) first++;
    if (first > limit) break;
    const w = Math.min(first + 64, limit);
    let s = first;
    for (let p = first; p <= w; p++) if (score[p - start] >= score[s - start]) s = p;
    let k = s;
    let runLength = 0;
    let firstLength = 0;
    while (k <= limit) {
      const valid = jsValidLengths(buf, dv, k, catalog);
      if (valid === 0) break;
      let chosen = 0; let value = 0;
      for (let i = 0; i < 3; i++) {
        if (!(valid & (1 << i))) continue;
        const v = follow(k, LENGTHS[i]);
        if (chosen === 0 || v > value) { chosen = LENGTHS[i]; value = v; }
      }
      if (placements) placements.push(jsPlacement(buf, dv, k, chosen, catalog));
      if (runLength++ === 0) firstLength = chosen;
      k += chosen;
    }
    if (runLength > 0 && metadata.placementStartOffset === -1) {
      metadata.placementStartOffset = s;
      metadata.placementRecordLength = firstLength;
    }
    d = Math.max(k + 1, s + 1);
  }
}

// The metadata block; with `placements` (a list) the scan's records are
// appended to it.
function jsMetadata(buf, placements) {
  const dv = new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
  if (buf.length < 96) throw new Error(`VKtu payload too short for metadata (${buf.length} bytes)`);
  const catalogCount = buf.length >= 134 ? buf[133] : 0;
  const modelCatalog = [];
  const n = buf.length > 135 ? Math.min(Math.floor((buf.length - 135) / 4), catalogCount) : 0;
  for (let i = 0; i < n; i++) modelCatalog.push(dv.getUint32(135 + 4 * i, true));
  const metadata = {
    boundsMin: f3(dv, 31), boundsMax: f3(dv, 43), boundsSphere: f3(dv, 79), boundsSphereRadius: dv.getFloat32(91, true),
    catalogOffset: 135, catalogCount, modelCatalog, placementRecordLength: 0, placementStartOffset: -1,
  };
  jsScan(buf, dv, 135 + 4 * n, modelCatalog, placements, metadata);
  return metadata;
}

function jsReadSceneMetadata(buf) {
  return jsMetadata(buf, null);
}

// The debug view of the tree.
let debugCount = 0;

function jsReadSceneDebug(buf, includeRawBytes) {
  const dv = new DataView(buf.buffer, buf.byteOffset, buf.byteLength);
  const modelIds = [];
  let pos = jsReadHeader(buf, dv, modelIds);
  const m = dv.getUint16(pos, true);
  pos += 2;
  const ambientColor = colour(buf, 95);
  const bgColor = colour(buf, 103);
  const objects = [];
  debugCount = 0;
  for (let k = 0; k < m; k++) pos += jsReadDebugNode(buf, dv, pos, 0, String(k), modelIds, includeRawBytes === true, objects);
  return { modelIds, ambientColor, bgColor, objects, totalObjects: debugCount };
}

// Appends the node at s (and its subtree) to `out`; returns the bytes it took.
function jsReadDebugNode(buf, dv, s, depth, treePath, modelIds, raw, out) {
  const len = buf.length;
  need(s, 0, 1, len);
  const interType = buf[s];
  need(s, 1, 2, len);
  const modelIndex = dv.getInt16(s + 1, true) >>> 0;
  const size = SIZES[interType] ?? 19;
  const rawBytesHex = raw ? buf.toString('hex', s, Math.min(s + size, len)) : '';
  let rawPositionFile; let positionThree; let rawQuatI16; let quatDecodedBeforeNormalize;
  let quatNormalized; let extraOffset67;
  let extraAsFloat = NaN;
  let x = 0; let y = 0; let z = 0; let w = 1;
  if (interType !== 0) {
    need(s, 47, 12, len);
    const px = dv.getFloat32(s + 47, true); const py = dv.getFloat32(s + 51, true); const pz = dv.getFloat32(s + 55, true);
    rawPositionFile = [px, pz, py];
    positionThree = [px, py, pz];
    need(s, 59, 8, len);
    const q0 = dv.getInt16(s + 59, true); const q1 = dv.getInt16(s + 61, true);
    const q2 = dv.getInt16(s + 63, true); const q3 = dv.getInt16(s + 65, true);
    rawQuatI16 = [q0, q1, q2, q3];
    const a = q0 / 32767; const b = q1 / 32767; const c = q2 / 32767; const d = q3 / 32767;
    quatDecodedBeforeNormalize = [a, b, c, d];
    const l = Math.sqrt(a * a + b * b + c * c + d * d);
    if (l > 1e-7) { x = a / l; y = b / l; z = c / l; w = d / l; }
    if (size >= 71) {
      need(s, 67, 4, len);
      extraOffset67 = [buf[s + 67], buf[s + 68], buf[s + 69], buf[s + 70]];
      extraAsFloat = dv.getFloat32(s + 67, true);
    } else {
      extraOffset67 = [0, 0, 0, 0];
    }
  } else {
    rawPositionFile = [0, 0, 0];
    positionThree = [0, 0, 0];
    rawQuatI16 = [0, 0, 0, 1];
    quatDecodedBeforeNormalize = [0, 0, 0, 1];
    extraOffset67 = [0, 0, 0, 0];
  }
  quatNormalized = [x, y, z, w];
  let extraMeaning = 'none';
  let computedRotation;
  let computedScale = 1;
  if (interType === 2) {
    extraMeaning = 'interType2Rotation';
    const h = 0.5 * extraAsFloat;
    const sn = Math.sin(h); const cs = Math.cos(h);
    computedRotation = [x * cs - z * sn, y * cs + w * sn, z * cs + x * sn, w * cs - y * sn];
  } else {
    computedRotation = [x, y, z, w];
    if (interType === 3) {
      extraMeaning = 'interType3Scale';
      computedScale = extraAsFloat;
    }
  }
  need(s, size - 2, 2, len);
  const k = dv.getInt16(s + size - 2, true);
  const childCount = k > 0 ? k : 0;
  const children = [];
  const node = {
    treePath, depth, interType, modelIndex, modelId: modelIndex < modelIds.length ? modelIds[modelIndex] : -1,
    objSize: size, childCount, consumedBytes: 0, rawPositionFile, positionThree, rawQuatI16,
    quatDecodedBeforeNormalize, quatNormalized, extraOffset67, extraAsFloat, extraMeaning,
    computedRotation, computedScale, children,
  };
  if (raw) node.rawBytesHex = rawBytesHex;
  out.push(node);
  debugCount++;
  let consumed = size;
  if (depth < 32) {
    for (let i = 0; i < childCount; i++) {
      consumed += jsReadDebugNode(buf, dv, s + consumed, depth + 1, `${treePath}/${i}`, modelIds, raw, children);
    }
  }
  node.consumedBytes = consumed;
  return consumed;
}

function jsReadSceneWithMetadata(buf) {
  const scene = jsReadScene(buf);
  const placements = [];
  scene.metadata = jsMetadata(buf, placements);
  scene.placements = placements;
  return scene;
}

// ---------------------------------------------------------------------------
// Timing

// Same objects; sin and cos may differ in the last bit between V8 and the C library.
const close = (a, b) => (typeof a === 'number' && typeof b === 'number'
  ? Object.is(a, b) || Math.abs(a - b) <= 1e-12 * Math.max(1, Math.abs(a))
  : typeof a === 'object' && a !== null && b !== null && typeof b === 'object'
    ? Array.isArray(a) === Array.isArray(b) && isDeepStrictEqual(Object.keys(a), Object.keys(b)) &&
      Object.keys(a).every((k) => close(a[k], b[k]))
    : Object.is(a, b));
const total = (objs) => objs.reduce((n, o) => n + 1 + total(o.children), 0);

const { buf, treeEnd } = buildPayload(4 * MiB);
const small = buildPayload(4096, { objects: 12, modelCount: 4 }).buf;
{
  const native = vk.parseSceneWithMetadata(buf);
  console.log(`4 MiB payload: ${total(native.objects)} objects in ${treeEnd} bytes, ` +
    `${native.placements.length} placements over ${buf.length - treeEnd} bytes; small payload: ` +
    `${total(vk.parseScene(small).objects)} objects, ${vk.parseSceneWithMetadata(small).placements.length} ` +
    `placements in ${small.length} bytes`);
}

const exportsUnderTest = [
  ['parseScene', (b) => jsReadScene(b)],
  ['parseSceneWithMetadata', (b) => jsReadSceneWithMetadata(b)],
  ['parseSceneMetadata', (b) => jsReadSceneMetadata(b)],
  ['parseSceneDebug', (b) => jsReadSceneDebug(b)],
  ['parseSceneDebug', (b) => jsReadSceneDebug(b, true), true],
];
for (const [name, ref, flag] of exportsUnderTest) {
  for (const data of [buf, small]) {
    const args = flag === undefined ? [data] : [data, flag];
    if (!close(vk[name](...args), ref(data))) throw new Error(`the JavaScript reader disagrees with ${name}`);
  }
}

// Every export, sync and async, on both payloads. The async twins are timed
// to their settlement against the same synchronous JavaScript reader.
const only = process.argv[2]?.split(',');
for (const [name, ref, flag] of exportsUnderTest) {
  for (const [label, data] of [['4 MiB', buf], ['4 KiB', small]]) {
    const extra = flag === undefined ? '' : `(${flag})`;
    for (const fn of [name, `${name}Async`]) {
      if (only && !only.includes(fn)) continue;
      const on = (lib) => (flag === undefined ? () => lib[fn](data) : () => lib[fn](data, flag));
      await compare(`${fn}${extra}, ${label}`, on(vk), () => ref(data),
        { rounds: data === buf ? 7 : 9, before: vkBefore && on(vkBefore) });
    }
  }
}

// The scan grows linearly with the payload (parseSceneMetadata does not read the tree).
if (!only) {
  console.log('scan time by payload size (parseSceneMetadata):');
  let base = 0;
  for (const mib of [1, 4, 16]) {
    const { buf: b } = buildPayload(mib * MiB);
    const r = await compare(`parseSceneMetadata scan, ${mib} MiB`, () => vk.parseSceneMetadata(b),
      () => jsReadSceneMetadata(b), { rounds: 3, before: vkBefore && (() => vkBefore.parseSceneMetadata(b)) });
    if (mib === 1) base = r.native;
    console.log(`  ${fmtMs(r.native / mib)} per MiB, ${(r.native / base).toFixed(2)}x the 1 MiB time`);
  }
}

// Scene readers against a plain-JavaScript reader of the same format, on
// payloads built here: a tree of thousands of objects followed by a long
// region of placement records. Prints times and native/JS ratios, then the
// scan's time on 1, 4 and 16 MiB to show it grows linearly.
//
//   node bench/scene.bench.mjs          (VESKKIT_ADDON=path/to/veskkit.node to pick a build)
import { isDeepStrictEqual } from 'node:util';
import { vk, time, fmtMs, report } from './common.mjs';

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
// The plain-JavaScript reader

function shortRead(want, at, len) {
  return new Error(`scene-parser: read ${want}B at offset ${at}, buf=${len}`);
}

function jsReadScene(buf) {
  const len = buf.length;
  if (len <= 135) throw new Error(`scene data too short (${len} bytes)`);
  const ambientColor = [buf[97] / 255, buf[96] / 255, buf[95] / 255];
  const bgColor = [buf[105] / 255, buf[104] / 255, buf[103] / 255];
  const n = buf.readInt16LE(133);
  if (n < 0) throw new Error('negative model count');
  let pos = 135;
  const modelIds = [];
  for (let i = 0; i < n; i++) {
    if (pos + 4 > len) throw shortRead(4, pos, len);
    modelIds.push(buf.readInt32LE(pos));
    pos += 4;
  }
  if (pos + 2 > len) throw shortRead(2, pos, len);
  const m = buf.readUInt16LE(pos);
  pos += 2;
  const objects = [];
  for (let i = 0; i < m; i++) {
    const r = jsReadObject(buf, pos, 0);
    objects.push(r.object);
    pos += r.consumed;
  }
  return { modelIds, objects, ambientColor, bgColor };
}

function jsReadObject(buf, s, depth) {
  const len = buf.length;
  if (s + 1 > len) throw shortRead(1, s, len);
  const need = (i, w) => { if (s + i + w > len) throw shortRead(i + w, s, len); };
  const interType = buf[s];
  need(1, 2);
  const modelIndex = buf.readInt16LE(s + 1) >>> 0;
  const size = SIZES[interType] ?? 19;
  let position = [0, 0, 0];
  let rotation = [0, 0, 0, 1];
  let scale = 1;
  if (interType !== 0) {
    position = [];
    for (let i = 0; i < 3; i++) { need(47 + 4 * i, 4); position.push(buf.readFloatLE(s + 47 + 4 * i)); }
    const q = [];
    for (let i = 0; i < 4; i++) { need(59 + 2 * i, 2); q.push(buf.readInt16LE(s + 59 + 2 * i) / 32767); }
    const l = Math.sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
    rotation = l > 1e-7 ? q.map((v) => v / l) : [0, 0, 0, 1];
    if (interType === 3) { need(67, 4); scale = buf.readFloatLE(s + 67); }
    if (interType === 2) {
      need(67, 4);
      const h = 0.5 * buf.readFloatLE(s + 67);
      const sn = Math.sin(h); const cs = Math.cos(h);
      const [x, y, z, w] = rotation;
      rotation = [x * cs - z * sn, y * cs + w * sn, z * cs + x * sn, w * cs - y * sn];
    }
  }
  need(size - 2, 2);
  const k = buf.readInt16LE(s + size - 2);
  const children = [];
  let consumed = size;
  if (depth < 32) {
    let p = s + size;
    for (let i = 0; k < 0 || i < k; i++) {
      const c = jsReadObject(buf, p, depth + 1);
      children.push(c.object);
      p += c.consumed;
      consumed += c.consumed;
    }
  }
  return { object: { interType, modelIndex, position, rotation, scale, children }, consumed };
}

const VISIBILITY = ['Grouping', 'Floor', 'Standard', 'MapVFX', 'Unknown', 'Unknown'];
const f3 = (buf, o) => [buf.readFloatLE(o), buf.readFloatLE(o + 4), buf.readFloatLE(o + 8)];

function jsCandidate(buf, o, L, catalog) {
  if (o + L > buf.length || catalog.length === 0) return null;
  const vis = buf[o + 2];
  if (vis > 5) return null;
  const ci = buf.readUInt16LE(o + 3);
  if (ci >= catalog.length) return null;
  const modelId = catalog[ci] | 0;
  if (modelId < 1) return null;
  const min = f3(buf, o + 9); const max = f3(buf, o + 21);
  if (!min.every(Number.isFinite) || !max.every(Number.isFinite)) return null;
  for (let a = 0; a < 3; a++) if (!(min[a] <= max[a])) return null;
  const sphere = f3(buf, o + 33);
  if (!sphere.every(Number.isFinite)) return null;
  const sphereRadius = buf.readFloatLE(o + 45);
  if (!Number.isFinite(sphereRadius) || sphereRadius < 0) return null;
  for (const v of [...min, ...max, ...sphere, sphereRadius]) if (!(Math.abs(v) <= 5000)) return null;
  for (let a = 0; a < 3; a++) if (!(min[a] <= sphere[a] && sphere[a] <= max[a])) return null;
  const position = f3(buf, o + 49);
  if (!position.every(Number.isFinite)) return null;
  for (let a = 0; a < 3; a++) {
    const M = Math.max((max[a] - min[a]) * 0.75, 1);
    if (!(min[a] - M <= position[a] && position[a] <= max[a] + M)) return null;
  }
  const q = [0, 1, 2, 3].map((i) => buf.readInt16LE(o + 61 + 2 * i) / 32767);
  const n = Math.sqrt(q[0] * q[0] + q[1] * q[1] + q[2] * q[2] + q[3] * q[3]);
  if (!(n >= 0.01 && n <= 1.5)) return null;
  let uniformScale = 1; let animationOffset = 0;
  if (L >= 75) {
    uniformScale = buf.readFloatLE(o + 69);
    if (!Number.isFinite(uniformScale) || uniformScale > 100 || uniformScale <= 0.0001) return null;
    animationOffset = buf.readUInt16LE(o + 73);
  }
  const big = L === 88;
  return {
    offset: o, recordLength: L, candidateId: buf.readUInt16LE(o), visibilityCode: vis,
    visibilityName: VISIBILITY[vis], catalogIndex: ci, modelId, rawColor: buf.readUInt32LE(o + 5),
    bounds: { min, max, sphere, sphereRadius }, position, rotation: q.map((v) => v / n),
    uniformScale, animationOffset,
    animColorId: big ? buf.readInt16LE(o + 75) : -1, animTextureTransformId: big ? buf.readInt16LE(o + 77) : -1,
    animTextureId: big ? buf.readInt16LE(o + 79) : -1, animUnknown: big ? buf.readInt16LE(o + 81) : -1,
    sourceBlending: big ? buf[o + 83] : 0, destinationBlending: big ? buf[o + 84] : 0,
    renderFlagA: big ? buf[o + 85] : 0, renderFlagB: big ? buf[o + 86] : 0, billboard: big ? buf[o + 87] !== 0 : false,
  };
}

function jsScan(buf, start, catalog) {
  const out = { placements: [], recordLength: 0, startOffset: -1 };
  const limit = buf.length - 69;
  if (start >= limit) return out;
  const score = new Uint32Array(limit - start + 1);
  const follow = (p, L) => (p + L <= limit ? score[p + L - start] + 1 : 1);
  for (let p = limit; p >= start; p--) {
    let best = 0;
    for (const L of [69, 75, 88]) if (jsCandidate(buf, p, L, catalog)) best = Math.max(best, follow(p, L));
    score[p - start] = best;
  }
  let d = start;
  while (d <= limit) {
    let first = d;
    while (first <= limit && score[first - start] < 3) first++;
    if (first > limit) break;
    const w = Math.min(first + 64, limit);
    let s = first;
    for (let p = first; p <= w; p++) if (score[p - start] >= score[s - start]) s = p;
    let k = s; const run = [];
    while (k <= limit) {
      let chosen = null; let value = 0;
      for (const L of [69, 75, 88]) {
        const r = jsCandidate(buf, k, L, catalog);
        if (r && (!chosen || follow(k, L) > value)) { chosen = r; value = follow(k, L); }
      }
      if (!chosen) break;
      run.push(chosen);
      k += chosen.recordLength;
    }
    if (run.length) {
      out.placements.push(...run);
      if (out.startOffset === -1) { out.startOffset = s; out.recordLength = run[0].recordLength; }
    }
    d = Math.max(k + 1, s + 1);
  }
  return out;
}

function jsMetadata(buf) {
  const catalogCount = buf.length >= 134 ? buf[133] : 0;
  const modelCatalog = [];
  const n = buf.length > 135 ? Math.min(Math.floor((buf.length - 135) / 4), catalogCount) : 0;
  for (let i = 0; i < n; i++) modelCatalog.push(buf.readUInt32LE(135 + 4 * i));
  const scan = jsScan(buf, 135 + 4 * n, modelCatalog);
  return {
    metadata: {
      boundsMin: f3(buf, 31), boundsMax: f3(buf, 43), boundsSphere: f3(buf, 79), boundsSphereRadius: buf.readFloatLE(91),
      catalogOffset: 135, catalogCount, modelCatalog,
      placementRecordLength: scan.recordLength, placementStartOffset: scan.startOffset,
    },
    placements: scan.placements,
  };
}

function jsReadSceneWithMetadata(buf) {
  const scene = jsReadScene(buf);
  const { metadata, placements } = jsMetadata(buf);
  return { ...scene, metadata, placements };
}

// ---------------------------------------------------------------------------
// Timing

const { buf, treeEnd } = buildPayload(4 * MiB);
const native = vk.parseSceneWithMetadata(buf);
const js = jsReadSceneWithMetadata(buf);
// Same objects; sin and cos may differ in the last bit between V8 and the C library.
const close = (a, b) => (typeof a === 'number' && typeof b === 'number'
  ? Object.is(a, b) || Math.abs(a - b) <= 1e-12 * Math.max(1, Math.abs(a))
  : typeof a === 'object' && a !== null && b !== null && typeof b === 'object'
    ? isDeepStrictEqual(Object.keys(a), Object.keys(b)) && Object.keys(a).every((k) => close(a[k], b[k]))
    : Object.is(a, b));
if (!close(native, js)) throw new Error('the JavaScript reader disagrees with the module');
const total = (objs) => objs.reduce((n, o) => n + 1 + total(o.children), 0);
console.log(`4 MiB payload: ${total(native.objects)} objects in ${treeEnd} bytes, ` +
  `${native.placements.length} placements over ${buf.length - treeEnd} bytes`);

const rows = [
  ['parseScene', () => vk.parseScene(buf), () => jsReadScene(buf)],
  ['parseSceneWithMetadata', () => vk.parseSceneWithMetadata(buf), () => jsReadSceneWithMetadata(buf)],
];
for (const [name, nat, ref] of rows) report(`${name}, 4 MiB`, time(nat), time(ref));

// The scan alone (parseSceneMetadata does not read the tree), 1/4/16 MiB.
console.log('scan time by payload size (parseSceneMetadata):');
let base = 0;
for (const mib of [1, 4, 16]) {
  const { buf: b } = buildPayload(mib * MiB);
  const tn = time(() => vk.parseSceneMetadata(b));
  const tj = time(() => jsMetadata(b), { minRuns: 3 });
  if (mib === 1) base = tn;
  report(`parseSceneMetadata scan, ${mib} MiB`, tn, tj);
  console.log(`  ${fmtMs(tn / mib)} per MiB, ${(tn / base).toFixed(2)}x the 1 MiB time`);
}

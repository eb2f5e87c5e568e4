// Small and edge-shaped inputs of the model, sequence, collision-grid and
// texture parsers: empty lists, the largest counts the formats can state and
// NaN payloads in the floats they pass through. Each result is compared in
// full with an expectation built here from the input's description: own keys
// in order, plain objects and arrays, Buffers, and every number bit for bit
// (so -0 counts, and a NaN must be the canonical one). The asynchronous
// twins must give the same.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { modelBytes } from './fixtures/model.mjs';
import { colorSequenceBytes, textureSequenceBytes, transformSequenceBytes } from './fixtures/sequence.mjs';
import { collisionGridPayload } from './fixtures/collision.mjs';
import { texturePayload, FORMAT } from './fixtures/texture.mjs';

const vk = createRequire(import.meta.url)('./addon.cjs');

const f64 = new Float64Array(1);
const f64Bits = new BigUint64Array(f64.buffer);
const bitsOf = (x) => {
  f64[0] = x;
  return f64Bits[0];
};

// A double given by its bits.
class Bits {
  constructor(bits) { this.bits = bits; }
}
// Every NaN comes out as the one NaN a number made through Node-API shows
// (V8 makes each NaN it is handed canonical), whatever payload the file held
// and however long the list it is in.
const NAN = new Bits(0x7ff8000000000000n);

function sameResult(actual, expected, path = 'result') {
  if (expected instanceof Bits) {
    assert.equal(typeof actual, 'number', path);
    assert.equal(bitsOf(actual).toString(16), expected.bits.toString(16), path);
  } else if (typeof expected === 'number') {
    assert.equal(typeof actual, 'number', path);
    assert.equal(bitsOf(actual), bitsOf(expected), `${path}: ${actual} for ${expected}`);
  } else if (typeof expected === 'string') {
    assert.equal(actual, expected, path);
  } else if (Buffer.isBuffer(expected)) {
    assert.ok(Buffer.isBuffer(actual), `${path} is a Buffer`);
    assert.ok(actual.equals(expected), path);
  } else if (Array.isArray(expected)) {
    assert.ok(Array.isArray(actual) && Object.getPrototypeOf(actual) === Array.prototype, `${path} is a plain array`);
    assert.equal(actual.length, expected.length, `${path}.length`);
    for (let i = 0; i < expected.length; i++) {
      assert.ok(Object.hasOwn(actual, i), `${path}[${i}] is there`);
      sameResult(actual[i], expected[i], `${path}[${i}]`);
    }
  } else {
    assert.equal(Object.getPrototypeOf(actual), Object.prototype, `${path} is a plain object`);
    assert.deepEqual(Reflect.ownKeys(actual), Object.keys(expected), `${path} keys`);
    for (const key of Object.keys(expected)) {
      const d = Object.getOwnPropertyDescriptor(actual, key);
      assert.ok(d.writable && d.enumerable && d.configurable && !d.get && !d.set, `${path}.${key} is a data property`);
      sameResult(d.value, expected[key], `${path}.${key}`);
    }
  }
}

const f32 = Math.fround;
const range = (n, f) => Array.from({ length: n }, (_, i) => f(i));

// Replaces each float marker in the payload by a float of the given bits.
function patchFloats(buf, marks) {
  for (const [marker, bits] of marks) {
    const pattern = Buffer.alloc(4);
    pattern.writeFloatLE(marker);
    const at = buf.indexOf(pattern);
    assert.ok(at >= 0 && buf.indexOf(pattern, at + 1) < 0, `marker ${marker} once`);
    buf.writeUInt32LE(bits, at);
  }
  return buf;
}

// Float bits of NaNs with payloads.
const NAN_A = 0x7fc00001;  // quiet, payload 1
const NAN_B = 0xffc12345;  // quiet, negative, a longer payload
const NAN_C = 0x7f800001;  // signalling

const emptyModelResult = (uvScale) => ({
  vertexCount: 0, positions: [], uvs: [], normals: [], faceGroups: [], meshObjects: [], uvScale, trailingWarnings: [],
});
const identityObject = {
  position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: [1, 1, 1], groups: [], animPos: [], animRot: [], animScale: [],
};

// The largest counts: 32767 vertices (the i16 limit), a face group of 65535
// indices (the u16 limit) and 32767 position keys on one mesh object.
function largestModel() {
  const V = 32767;
  const vertices = range(V, (i) => ({
    position: [i, -i / 4, i * 1e-3], st: [(i % 65536) - 32768, i % 3], normal: [(i % 256) - 128, 127, -127],
  }));
  const indices = range(65535, (i) => 65535 - i);
  const keys = range(32767, (i) => ({ time: i - 16384, values: [i, 0.5, -i] }));
  const data = modelBytes({
    uvScale: 0.125,
    vertices,
    faceGroups: [indices, []],
    meshObjects: [{ animPos: keys, groups: [{ textureId: 0x7fffffff, smooth: 255, groupIndex: 1 }], trailing: 0xffff }],
  });
  const expected = {
    vertexCount: V,
    positions: vertices.flatMap((v) => v.position.map(f32)),
    uvs: vertices.flatMap((v) => [v.st[0] * 0.125, 1 - v.st[1] * 0.125]),
    normals: vertices.flatMap((v) => v.normal.map((b) => b / 127)),
    faceGroups: [{ textureId: -1, indices }, { textureId: 0x7fffffff, indices: [] }],
    meshObjects: [{
      ...identityObject,
      groups: [{ textureId: 0x7fffffff, smooth: 255, groupIndex: 1 }],
      animPos: keys.map((k) => ({ time: k.time, values: k.values.map(f32) })),
    }],
    uvScale: 0.125,
    trailingWarnings: ['meshObject[0]: trailing word = 0xFFFF, expected 0'],
  };
  return { data, expected };
}

// Many small mesh objects, each with a warning, and key lists of each kind.
function manyObjectsModel() {
  const M = 3000;
  const objects = range(M, (k) => ({
    position: [k, 1, 2],
    scale: [3, k, 4],
    animRot: k % 2 ? [{ time: k, values: [0, 0, 0, 0] }, { time: -k, values: [0, -32767, 0, 0] }] : [],
    animScale: [{ time: 1, values: [k, k, k] }],
    groups: k % 3 ? [] : [{ textureId: k, smooth: k & 0xff, groupIndex: k === 0 ? 0 : -k }],
    trailing: k + 1,
  }));
  const data = modelBytes({ uvScale: -0.5, meshObjects: objects });
  const expected = {
    ...emptyModelResult(-0.5),
    meshObjects: objects.map((o, k) => ({
      position: [k, 1, 2],
      rotation: [0, 0, 0, 1],
      scale: [3, k, 4],
      groups: o.groups.map((g) => ({ textureId: g.textureId, smooth: g.smooth, groupIndex: g.groupIndex })),
      animPos: [],
      animRot: k % 2 ? [{ time: k, values: [0, 0, 0, 1] }, { time: -k, values: [0, -1, 0, 0] }] : [],
      animScale: [{ time: 1, values: [k, k, k] }],
    })),
    trailingWarnings: objects.map((o, k) => `meshObject[${k}]: trailing word = 0x${(k + 1).toString(16).toUpperCase().padStart(4, '0')}, expected 0`),
  };
  return { data, expected };
}

// Every float the model passes through unchanged carries a NaN payload,
// beside -0 and the infinities, in lists short and long (30 positions).
function nanModel() {
  const data = patchFloats(modelBytes({
    uvScale: 1,
    vertices: [{ position: [101, -0, Infinity], st: [0, 0], normal: [0, 0, 0] },
      ...range(8, (i) => ({ position: [i, i, i], st: [0, 0], normal: [0, 0, 0] })),
      { position: [-Infinity, 102, 103], st: [0, 0], normal: [0, 0, 0] }],
    meshObjects: [{ position: [104, 0, 0], scale: [1, 105, 1], animPos: [{ time: 0, values: [106, 107, 108] }],
      animScale: [{ time: 0, values: [0, 0, 109] }] }],
  }), [[101, NAN_A], [102, NAN_B], [103, NAN_C], [104, NAN_B], [105, NAN_A], [106, NAN_A], [107, NAN_B],
    [108, NAN_C], [109, NAN_B]]);
  const expected = {
    vertexCount: 10,
    positions: [NAN, -0, Infinity, ...range(24, (i) => Math.floor(i / 3)), -Infinity, NAN,
      NAN],
    uvs: range(20, (i) => i % 2),
    normals: range(30, () => 0),
    faceGroups: [],
    meshObjects: [{
      ...identityObject,
      position: [NAN, 0, 0],
      scale: [1, NAN, 1],
      animPos: [{ time: 0, values: [NAN, NAN, NAN] }],
      animScale: [{ time: 0, values: [0, 0, NAN] }],
    }],
    uvScale: 1,
    trailingWarnings: [],
  };
  return { data, expected };
}

function nanUvScaleModel() {
  const data = patchFloats(modelBytes({ uvScale: 110 }), [[110, NAN_C]]);
  return { data, expected: emptyModelResult(NAN) };
}

const colorFrames = range(65535, (i) => ({ time: i, color: (i * 0x10001 + 0xff000000) >>> 0 }));
const textureFrames = range(65535, (i) => ({ time: 65535 - i, textureId: i, scale: i }));
const offsetFrames = range(1024, (i) => ({ time: i, u: i / 2, v: -i }));
const scaleFrames = range(1024, (i) => ({ time: 1023 - i, sx: i, sy: i / 4, sz: 1 - i }));

const CASES = [
  { name: 'model: every list empty', fn: 'parseModel', data: modelBytes({ uvScale: -0 }), expected: emptyModelResult(-0) },
  {
    name: 'model: empty face group, empty mesh object lists',
    fn: 'parseModel',
    data: modelBytes({ uvScale: 2, faceGroups: [[]], meshObjects: [{}] }),
    expected: { ...emptyModelResult(2), faceGroups: [{ textureId: -1, indices: [] }], meshObjects: [identityObject] },
  },
  { name: 'model: the largest counts', fn: 'parseModel', ...largestModel() },
  { name: 'model: many mesh objects with warnings', fn: 'parseModel', ...manyObjectsModel() },
  { name: 'model: NaN payloads, -0 and infinities', fn: 'parseModel', ...nanModel() },
  { name: 'model: NaN payload in uvScale', fn: 'parseModel', ...nanUvScaleModel() },

  { name: 'colour sequence: no frames', fn: 'parseColorSequence', data: colorSequenceBytes([]), expected: { frames: [] } },
  { name: 'colour sequence: 65535 frames', fn: 'parseColorSequence', data: colorSequenceBytes(colorFrames),
    expected: { frames: colorFrames.map((f) => ({ time: f.time, color: f.color })) } },
  { name: 'texture sequence: no frames', fn: 'parseTextureSequence', data: textureSequenceBytes([]), expected: { frames: [] } },
  { name: 'texture sequence: 65535 frames', fn: 'parseTextureSequence', data: textureSequenceBytes(textureFrames),
    expected: { frames: textureFrames.map((f) => ({ time: f.time, textureId: f.textureId, scale: f.scale === 0 ? 1 : f.scale / 256 })) } },
  { name: 'transform sequence: no frames, no scale stream', fn: 'parseTextureTransformSequence',
    data: transformSequenceBytes({ offsetStreamEnd: 0xffffffff, scaleStreamOffset: 0xfffffffc }),
    expected: { offsetStreamEnd: 0xffffffff, scaleStreamOffset: 0xfffffffc, offsetFrames: [], scaleFrames: [] } },
  { name: 'transform sequence: an empty scale stream', fn: 'parseTextureTransformSequence',
    data: transformSequenceBytes({ offsetFrames: [{ u: -0, v: 1 }], scaleFrames: [] }),
    expected: { offsetStreamEnd: 0, scaleStreamOffset: 32, offsetFrames: [{ time: 0, u: -0, v: 1 }], scaleFrames: [] } },
  { name: 'transform sequence: 1024 frames in each stream', fn: 'parseTextureTransformSequence',
    data: transformSequenceBytes({ offsetFrames, scaleFrames }),
    expected: {
      offsetStreamEnd: 0,
      scaleStreamOffset: (24 + 8 + 10 * 1023 + 3) & ~3,
      offsetFrames: offsetFrames.map((f, i) => ({ time: i === 0 ? 0 : f.time, u: f.u, v: f.v })),
      scaleFrames: scaleFrames.map((f, i) => ({ time: i === 0 ? 0 : f.time, sx: f.sx, sy: f.sy, sz: f.sz })),
    } },
  { name: 'transform sequence: NaN payloads', fn: 'parseTextureTransformSequence',
    data: patchFloats(transformSequenceBytes({
      offsetFrames: [{ u: 201, v: 202 }, { time: 65535, u: 203, v: -Infinity }],
      scaleFrames: [{ sx: 204, sy: 205, sz: 206 }, { time: 7, sx: 0, sy: 207, sz: -0 }],
    }), [[201, NAN_A], [202, NAN_B], [203, NAN_C], [204, NAN_C], [205, NAN_A], [206, NAN_B], [207, NAN_A]]),
    expected: {
      offsetStreamEnd: 0,
      scaleStreamOffset: 44,
      offsetFrames: [{ time: 0, u: NAN, v: NAN }, { time: 65535, u: NAN, v: -Infinity }],
      scaleFrames: [{ time: 0, sx: NAN, sy: NAN, sz: NAN },
        { time: 7, sx: 0, sy: NAN, sz: -0 }],
    } },

  { name: 'collision grid: 0 x 0', fn: 'parseCollisionGrid', data: collisionGridPayload(0, 0, [], [1]),
    expected: { width: 0, height: 0, grid: Buffer.alloc(0) } },
  { name: 'collision grid: the widest row', fn: 'parseCollisionGrid',
    data: collisionGridPayload(65535, 1, range(65535, (i) => i & 0xff)),
    expected: { width: 65535, height: 1, grid: Buffer.from(range(65535, (i) => i & 0xff)) } },
  { name: 'collision grid: the tallest column', fn: 'parseCollisionGrid',
    data: collisionGridPayload(1, 65535, range(65535, (i) => 255 - (i & 0xff))),
    expected: { width: 1, height: 65535, grid: Buffer.from(range(65535, (i) => 255 - (i & 0xff))) } },

  { name: 'texture header: zeros', fn: 'parseTextureMeta', data: texturePayload(0, 0, 0),
    expected: { width: 0, height: 0, format: 0 } },
  { name: 'texture header: the largest values', fn: 'parseTextureMeta', data: texturePayload(65535, 65535, 255),
    expected: { width: 65535, height: 65535, format: 255 } },
  { name: 'decoded texture: no pixels', fn: 'decodeTexture', data: texturePayload(65535, 0, FORMAT.BGRA8888),
    expected: { width: 65535, height: 0, format: 2, rgba: Buffer.alloc(0) } },
  { name: 'decoded texture: one pixel', fn: 'decodeTexture', data: texturePayload(1, 1, FORMAT.Grayscale4, [200]),
    expected: { width: 1, height: 1, format: 4, rgba: Buffer.from([200, 200, 200, 200]) } },
];

// parseTextureMeta has no asynchronous twin; the sequence parsers are named
// ...Sync and ...Async.
const exportsOf = (fn) => {
  if (fn === 'parseTextureMeta') return [vk.parseTextureMeta];
  if (fn.endsWith('Sequence')) return [vk[`${fn}Sync`], vk[`${fn}Async`]];
  return [vk[fn], vk[`${fn}Async`]];
};

for (const c of CASES) {
  test(c.name, async () => {
    const [sync, async] = exportsOf(c.fn);
    // Twice: the second call reuses what the first one set up.
    sameResult(sync(c.data), c.expected);
    sameResult(sync(c.data), c.expected);
    if (async) sameResult(await async(c.data), c.expected);
  });
}

test('results share nothing: changing one leaves the next intact', () => {
  const data = modelBytes({ vertices: [{ position: [1, 2, 3], st: [0, 0], normal: [0, 0, 0] }], faceGroups: [[0]] });
  const first = vk.parseModel(data);
  first.positions[0] = 99;
  first.faceGroups[0].indices.push(7);
  const second = vk.parseModel(data);
  assert.deepEqual(second.positions, [1, 2, 3]);
  assert.deepEqual(second.faceGroups[0].indices, [0]);
  assert.notEqual(first.positions, second.positions);
});

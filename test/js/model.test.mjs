import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  modelBytes, sampleModel, emptyModel, largeModel, tooShortModel, truncatedModel,
} from './fixtures/model.mjs';

const vk = createRequire(import.meta.url)('./addon.cjs');

const f32 = (x) => Math.fround(x);
const SQRT_HALF = Math.SQRT1_2;

function assertGenericFailure(fn, message) {
  assert.throws(fn, (e) => {
    assert.ok(e instanceof Error);
    assert.equal(e.code, 'GenericFailure');
    assert.equal(e.message, message);
    return true;
  });
}

function assertPlainObject(obj, keys) {
  assert.deepEqual(Object.keys(obj), keys);
  for (const k of keys) {
    const d = Object.getOwnPropertyDescriptor(obj, k);
    assert.ok(d.writable && d.enumerable && d.configurable, k);
  }
}

test('payload length: 53 bytes, 54 bytes and the 58-byte empty model', () => {
  assertGenericFailure(() => vk.parseModel(tooShortModel()), 'model data too short (53 bytes)');
  assertGenericFailure(() => vk.parseModel(Buffer.alloc(0)), 'model data too short (0 bytes)');
  assertGenericFailure(() => vk.parseModel(truncatedModel()),
    'model-parser: read 2 bytes at 54, buffer length 54');

  const bytes = emptyModel(0.25);
  assert.equal(bytes.length, 58);
  const m = vk.parseModel(bytes);
  assertPlainObject(m, ['vertexCount', 'positions', 'uvs', 'normals', 'faceGroups', 'meshObjects',
    'uvScale', 'trailingWarnings']);
  assert.deepEqual(m, {
    vertexCount: 0, positions: [], uvs: [], normals: [], faceGroups: [], meshObjects: [],
    uvScale: 0.25, trailingWarnings: [],
  });
});

test('the full result of a sample model', () => {
  const m = vk.parseModel(sampleModel());
  assert.equal(m.vertexCount, 3);
  assert.ok(Array.isArray(m.positions) && Array.isArray(m.faceGroups[0].indices));
  assert.deepEqual(m.positions, [1, 2, 3, -1, 0.5, 8, 0, 0, 0]);
  // uvScale 0.5: (2, 1) gives u = 1.0 and v = 0.5.
  assert.deepEqual(m.uvs, [1, 0.5, 0, 0, -1, 1]);
  assert.deepEqual(m.normals, [1, -1, 0, 0, 64 / 127, -128 / 127, 1 / 127, 1 / 127, 1 / 127]);
  assert.equal(m.uvScale, 0.5);
  // Face group 0 is named twice (5 then 9): the later one wins. The 0xFFFFFFFF
  // id is -1; groupIndex -1 changes nothing.
  assert.deepEqual(m.faceGroups, [
    { textureId: 9, indices: [0, 1, 2] },
    { textureId: -1, indices: [2, 1, 0] },
    { textureId: -1, indices: [65535] },
  ]);
  assertPlainObject(m.faceGroups[0], ['textureId', 'indices']);
  assert.equal(m.meshObjects.length, 3);
  const [o0, o1, o2] = m.meshObjects;
  assertPlainObject(o0, ['position', 'rotation', 'scale', 'groups', 'animPos', 'animRot', 'animScale']);
  assert.deepEqual(o0.position, [10, 20, 30]);
  assert.equal(o0.rotation.length, 4);
  assert.ok(Math.abs(o0.rotation[0] - SQRT_HALF) < 1e-12);
  assert.equal(o0.rotation[0], o0.rotation[3]);
  assert.deepEqual(o0.rotation.slice(1, 3), [0, 0]);
  assert.deepEqual(o0.scale, [1, 2, 3]);
  assert.deepEqual(o0.groups, [
    { textureId: 5, smooth: 1, groupIndex: 0 },
    { textureId: 9, smooth: 0, groupIndex: 0 },
  ]);
  assertPlainObject(o0.groups[0], ['textureId', 'smooth', 'groupIndex']);
  assert.deepEqual(o0.animPos, [{ time: 0, values: [1, 1, 1] }, { time: 10, values: [2, 2, 2] }]);
  assertPlainObject(o0.animPos[0], ['time', 'values']);
  assert.deepEqual(o0.animRot, [{ time: 5, values: [0, 0, 0, 1] }]);
  assert.deepEqual(o0.animScale, [{ time: -1, values: [0.5, 0.5, 0.5] }]);
  assert.deepEqual(o1.rotation, [0, 0, 0, 1]);
  assert.deepEqual(o1.groups, [
    { textureId: -1, smooth: 255, groupIndex: 1 },
    { textureId: 3, smooth: 0, groupIndex: -1 },
  ]);
  assert.deepEqual(o2.groups, []);
  assert.deepEqual(m.trailingWarnings, ['meshObject[2]: trailing word = 0x00AB, expected 0']);
});

test('floats are widened exactly from their 32-bit values', () => {
  const m = vk.parseModel(modelBytes({
    uvScale: 0.1,
    vertices: [{ position: [0.1, 1e-3, -7.3], st: [3, 3], normal: [0, 0, 0] }],
  }));
  assert.deepEqual(m.positions, [f32(0.1), f32(1e-3), f32(-7.3)]);
  assert.equal(m.uvScale, f32(0.1));
  assert.deepEqual(m.uvs, [3 * f32(0.1), 1 - 3 * f32(0.1)]);
});

test('rotations are normalised, and a zero one becomes the identity', () => {
  const cases = [
    [[0, 0, 0, 0], [0, 0, 0, 1]],
    [[0, 0, 0, 32767], [0, 0, 0, 1]],
    [[16384, 0, 0, 16384], [SQRT_HALF, 0, 0, SQRT_HALF]],
    [[0, -100, 0, 0], [0, -1, 0, 0]],
  ];
  for (const [raw, expect] of cases) {
    const m = vk.parseModel(modelBytes({ meshObjects: [{ rotation: raw, animRot: [{ time: 1, values: raw }] }] }));
    for (const got of [m.meshObjects[0].rotation, m.meshObjects[0].animRot[0].values]) {
      assert.equal(got.length, 4);
      got.forEach((x, i) => assert.ok(Math.abs(x - expect[i]) < 1e-12, `${raw} -> ${got}`));
    }
  }
});

test('mesh group texture assignment', () => {
  const faces = [[0], [1]];
  const cases = [
    { name: 'two groups naming face group 0', groups: [[{ textureId: 5, groupIndex: 0 }, { textureId: 9, groupIndex: 0 }]], expect: [9, -1] },
    { name: 'groupIndex -1', groups: [[{ textureId: 5, groupIndex: -1 }]], expect: [-1, -1] },
    { name: 'groupIndex equal to G', groups: [[{ textureId: 5, groupIndex: 2 }]], expect: [-1, -1] },
    { name: 'a later mesh object overwrites', groups: [[{ textureId: 4, groupIndex: 1 }], [{ textureId: 6, groupIndex: 1 }]], expect: [-1, 6] },
    { name: 'four 255 bytes', groups: [[{ textureId: 0xffffffff, groupIndex: 1 }]], expect: [-1, -1] },
    { name: 'high bit set', groups: [[{ textureId: 0x80000001, groupIndex: 0 }]], expect: [-2147483647, -1] },
  ];
  for (const c of cases) {
    const m = vk.parseModel(modelBytes({ faceGroups: faces, meshObjects: c.groups.map((groups) => ({ groups })) }));
    assert.deepEqual(m.faceGroups.map((g) => g.textureId), c.expect, c.name);
    // Every group is reported whether or not it named a face group.
    assert.deepEqual(m.meshObjects.map((o) => o.groups.map((g) => g.groupIndex)),
      c.groups.map((gs) => gs.map((g) => g.groupIndex)), c.name);
  }
  const m = vk.parseModel(modelBytes({ faceGroups: faces, meshObjects: [{ groups: [{ textureId: 0xffffffff, groupIndex: 0 }] }] }));
  assert.equal(m.meshObjects[0].groups[0].textureId, -1);
  assert.equal(m.faceGroups[0].textureId, -1);
});

test('trailing word warnings do not stop the parse', () => {
  const m = vk.parseModel(modelBytes({ meshObjects: [{}, { trailing: 1 }, { trailing: 171 }, {}] }));
  assert.equal(m.meshObjects.length, 4);
  assert.deepEqual(m.trailingWarnings, [
    'meshObject[1]: trailing word = 0x0001, expected 0',
    'meshObject[2]: trailing word = 0x00AB, expected 0',
  ]);
});

test('short reads and negative counts fail with GenericFailure', () => {
  const oneObject = modelBytes({ faceGroups: [[0]], meshObjects: [{ groups: [{ textureId: 1, groupIndex: 0 }] }] });
  assertGenericFailure(() => vk.parseModel(oneObject.subarray(0, 106)),
    'model-parser: read 1 bytes at 106, buffer length 106');
  assertGenericFailure(() => vk.parseModel(oneObject.subarray(0, oneObject.length - 1)),
    'model-parser: read 2 bytes at 109, buffer length 110');

  const negative = Buffer.from(emptyModel());
  negative.writeInt16LE(-1, 52);
  assertGenericFailure(() => vk.parseModel(negative), 'model-parser: negative vertex count -1 at 52');
  const negFaces = Buffer.from(emptyModel());
  negFaces.writeInt16LE(-7, 54);
  assertGenericFailure(() => vk.parseModel(negFaces), 'model-parser: negative face group count -7 at 54');

  // The largest vertex count in a payload far too short for it.
  const huge = Buffer.from(emptyModel());
  huge.writeInt16LE(32767, 52);
  assertGenericFailure(() => vk.parseModel(huge), 'model-parser: read 4 bytes at 58, buffer length 58');
});

test('argument errors', () => {
  assert.throws(() => vk.parseModel(), { message: 'Failed to create reference from Buffer' });
  assert.throws(() => vk.parseModel({}), { message: 'Failed to get Buffer pointer and length' });
});

test('a large model parses every vertex', () => {
  const m = vk.parseModel(largeModel(20000));
  assert.equal(m.vertexCount, 20000);
  assert.equal(m.positions.length, 60000);
  assert.equal(m.uvs.length, 40000);
  assert.equal(m.normals.length, 60000);
  assert.equal(m.faceGroups[0].indices.length, 20000);
  assert.equal(m.faceGroups[0].textureId, 12);
  assert.deepEqual(m.positions.slice(-3), [19999 * 0.25, -19999, f32(19999 / 7)]);
});

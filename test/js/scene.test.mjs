import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  sceneHeader, sceneRecord, scenePayload, placementRecord, sceneWithPlacements, validScenes, invalidScenes,
} from './fixtures/scene.mjs';

const vk = createRequire(import.meta.url)('./addon.cjs');

const OBJECT_KEYS = ['interType', 'modelIndex', 'position', 'rotation', 'scale', 'children'];
const METADATA_KEYS = ['boundsMin', 'boundsMax', 'boundsSphere', 'boundsSphereRadius', 'catalogOffset',
  'catalogCount', 'modelCatalog', 'placementRecordLength', 'placementStartOffset'];
const PLACEMENT_KEYS = ['offset', 'recordLength', 'candidateId', 'visibilityCode', 'visibilityName',
  'catalogIndex', 'modelId', 'rawColor', 'bounds', 'position', 'rotation', 'uniformScale', 'animationOffset',
  'animColorId', 'animTextureTransformId', 'animTextureId', 'animUnknown', 'sourceBlending',
  'destinationBlending', 'renderFlagA', 'renderFlagB', 'billboard'];
const DEBUG_KEYS = ['treePath', 'depth', 'interType', 'modelIndex', 'modelId', 'objSize', 'childCount',
  'consumedBytes', 'rawPositionFile', 'positionThree', 'rawQuatI16', 'quatDecodedBeforeNormalize',
  'quatNormalized', 'extraOffset67', 'extraAsFloat', 'extraMeaning', 'computedRotation', 'computedScale',
  'children'];

function assertPlainProperties(obj) {
  for (const key of Object.keys(obj)) {
    const d = Object.getOwnPropertyDescriptor(obj, key);
    assert.ok(d.writable && d.enumerable && d.configurable, key);
  }
}

const generic = (message) => (err) => {
  assert.equal(err.code, 'GenericFailure');
  assert.equal(err.message, message);
  return true;
};

function walkDebug(nodes, out = []) {
  for (const n of nodes) {
    out.push(n);
    walkDebug(n.children, out);
  }
  return out;
}

test('parseScene gives the tree with signed model ids and unsigned indexes', () => {
  const data = scenePayload([7, 0xffffffff, 0x80000000], [
    { interType: 3, modelIndex: -1, children: 1, extra: -2.5 },
    { interType: 2, modelIndex: 1, quat: [0, 0, 0, 32767], extra: Math.PI / 2 },
    { interType: 0, modelIndex: 2 },
  ], 2, { ambient: [255, 0, 51], bg: [0, 102, 255] });
  const scene = vk.parseScene(data);
  assert.deepEqual(Object.keys(scene), ['modelIds', 'objects', 'ambientColor', 'bgColor']);
  assertPlainProperties(scene);
  assert.deepEqual(scene.modelIds, [7, -1, -2147483648]);
  assert.deepEqual(scene.ambientColor, [1, 0, 0.2]);
  assert.deepEqual(scene.bgColor, [0, 0.4, 1]);

  const [top, second] = scene.objects;
  assert.deepEqual(Object.keys(top), OBJECT_KEYS);
  assertPlainProperties(top);
  assert.equal(top.interType, 3);
  assert.equal(top.modelIndex, 4294967295);
  assert.deepEqual(top.position, [1.5, -2, 3.25]);
  assert.deepEqual(top.rotation, [0, 0, 0, 1]);
  assert.equal(top.scale, -2.5);
  assert.ok(Array.isArray(top.children) && Array.isArray(top.position));

  const child = top.children[0];
  assert.equal(child.interType, 2);
  assert.equal(child.scale, 1);
  const h = Math.fround(Math.PI / 2) / 2;
  [0, Math.sin(h), 0, Math.cos(h)].forEach((v, i) => assert.ok(Math.abs(child.rotation[i] - v) < 1e-12));
  assert.deepEqual(child.children, []);

  assert.deepEqual(second, {
    interType: 0, modelIndex: 2, position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: 1, children: [],
  });
});

test('parseScene has neither metadata nor placements; parseSceneWithMetadata always has both', () => {
  const bare = scenePayload([5], [], 0);
  assert.equal('metadata' in vk.parseScene(bare), false);
  assert.equal('placements' in vk.parseScene(bare), false);
  const withMeta = vk.parseSceneWithMetadata(bare);
  assert.deepEqual(Object.keys(withMeta), ['modelIds', 'objects', 'ambientColor', 'bgColor', 'metadata', 'placements']);
  assert.deepEqual(withMeta.placements, []);
  assert.equal(withMeta.metadata.placementStartOffset, -1);
  assert.equal(withMeta.metadata.placementRecordLength, 0);
});

test('parseSceneWithMetadata finds the placement run', () => {
  const data = sceneWithPlacements();
  const scene = vk.parseSceneWithMetadata(data);
  const tree = vk.parseScene(data);
  assert.deepEqual(scene.objects, tree.objects);
  assert.deepEqual(scene.modelIds, [7, -1]);

  const m = scene.metadata;
  assert.deepEqual(Object.keys(m), METADATA_KEYS);
  assertPlainProperties(m);
  assert.equal(m.catalogOffset, 135);
  assert.equal(m.catalogCount, 2);
  assert.deepEqual(m.modelCatalog, [7, 4294967295]);  // unsigned here, signed in modelIds
  assert.equal(m.placementStartOffset, 416);
  assert.equal(m.placementRecordLength, 88);

  assert.deepEqual(scene.placements.map((p) => [p.offset, p.recordLength]), [[416, 88], [504, 88], [592, 69]]);
  const p = scene.placements[0];
  assert.deepEqual(Object.keys(p), PLACEMENT_KEYS);
  assertPlainProperties(p);
  assert.deepEqual(Object.keys(p.bounds), ['min', 'max', 'sphere', 'sphereRadius']);
  assert.deepEqual(p, {
    offset: 416, recordLength: 88, candidateId: 0x0102, visibilityCode: 2, visibilityName: 'Standard',
    catalogIndex: 0, modelId: 7, rawColor: 0xaabbccdd,
    bounds: { min: [-10, -10, -10], max: [10, 10, 10], sphere: [0, 0, 0], sphereRadius: 5 },
    position: [1, 2, 3], rotation: [0, 0, 0, 1], uniformScale: 1, animationOffset: 0x0304,
    animColorId: -1, animTextureTransformId: -1, animTextureId: -1, animUnknown: -1,
    sourceBlending: 5, destinationBlending: 6, renderFlagA: 7, renderFlagB: 8, billboard: true,
  });
  const last = scene.placements[2];
  assert.equal(last.uniformScale, 1);
  assert.equal(last.animationOffset, 0);
  assert.equal(last.animColorId, -1);
  assert.equal(last.sourceBlending, 0);
  assert.equal(last.billboard, false);

  // The metadata export gives the same block, without reading the tree.
  assert.deepEqual(vk.parseSceneMetadata(data), m);
});

test('placement visibility names and the 75-byte layout', () => {
  const tree = scenePayload([9], [], 0);
  const records = [4, 5, 0].map((visibility) => placementRecord(75, { visibility, uniformScale: 100 }));
  const scene = vk.parseSceneWithMetadata(Buffer.concat([tree, ...records]));
  assert.deepEqual(scene.placements.map((p) => p.visibilityName), ['Unknown', 'Unknown', 'Grouping']);
  assert.deepEqual(scene.placements.map((p) => p.recordLength), [75, 75, 69]);
  assert.equal(scene.placements[0].uniformScale, 100);
  assert.equal(scene.placements[0].animTextureId, -1);
  // Code 6 breaks the chain.
  records[1][2] = 6;
  assert.deepEqual(vk.parseSceneWithMetadata(Buffer.concat([tree, ...records])).placements, []);
});

test('parseSceneMetadata on short payloads', () => {
  assert.throws(() => vk.parseSceneMetadata(Buffer.alloc(95)),
    generic('VKtu payload too short for metadata (95 bytes)'));
  const m = vk.parseSceneMetadata(Buffer.alloc(96));
  assert.deepEqual(Object.keys(m), METADATA_KEYS);
  assert.equal(m.catalogCount, 0);
  assert.deepEqual(m.modelCatalog, []);
  assert.equal(m.placementRecordLength, 0);
  assert.equal(m.placementStartOffset, -1);
  for (const len of [134, 135]) {
    const b = Buffer.alloc(len);
    b[133] = 9;
    assert.equal(vk.parseSceneMetadata(b).catalogCount, 9);
    assert.deepEqual(vk.parseSceneMetadata(b).modelCatalog, []);
  }
  const b = Buffer.alloc(175 + 3);
  b[133] = 200;
  for (let i = 0; i < 10; i++) b.writeUInt32LE(i + 1, 135 + 4 * i);
  const big = vk.parseSceneMetadata(b);
  assert.equal(big.catalogCount, 200);
  assert.deepEqual(big.modelCatalog, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10]);
});

test('errors of the tree views, sync and async', async () => {
  for (const { name, data, message } of invalidScenes()) {
    for (const fn of ['parseScene', 'parseSceneWithMetadata', 'parseSceneDebug']) {
      assert.throws(() => vk[fn](data), generic(message), `${fn} ${name}`);
      await assert.rejects(vk[`${fn}Async`](data), generic(message), `${fn}Async ${name}`);
    }
  }
});

test('a negative model count leaves the metadata view alone', async () => {
  const data = invalidScenes().find((c) => c.name === 'negative model count').data;
  const m = vk.parseSceneMetadata(data);
  assert.equal(m.catalogCount, 254);  // byte 133 of int16 -2
  assert.deepEqual(await vk.parseSceneMetadataAsync(data), m);
});

test('parseSceneDebug nodes, paths and counts', () => {
  const data = sceneWithPlacements();
  const d = vk.parseSceneDebug(data);
  assert.deepEqual(Object.keys(d), ['modelIds', 'ambientColor', 'bgColor', 'objects', 'totalObjects']);
  assert.deepEqual(d.modelIds, [7, -1]);
  assert.equal(d.totalObjects, 4);
  const nodes = walkDebug(d.objects);
  assert.deepEqual(nodes.map((n) => n.treePath), ['0', '0/0', '0/1', '0/1/0']);
  assert.deepEqual(nodes.map((n) => n.depth), [0, 1, 1, 2]);
  assert.deepEqual(nodes.map((n) => n.modelId), [7, -1, -1, -1]);  // 0xffffffff, then out of range
  assert.deepEqual(nodes.map((n) => n.objSize), [88, 19, 75, 69]);
  assert.deepEqual(nodes.map((n) => n.consumedBytes), [88 + 19 + 75 + 69, 19, 75 + 69, 69]);
  for (const n of nodes) {
    assert.deepEqual(Object.keys(n), DEBUG_KEYS);
    assertPlainProperties(n);
  }
  const [top, zero, two, one] = nodes;
  assert.equal(two.modelIndex, 4294967295);
  assert.equal(top.extraMeaning, 'interType3Scale');
  assert.equal(top.computedScale, 2.5);
  assert.deepEqual(top.extraOffset67, [...Buffer.from(new Float32Array([2.5]).buffer)]);
  assert.equal(two.extraMeaning, 'interType2Rotation');
  assert.ok(Math.abs(two.computedRotation[1] - Math.sin(0.25)) < 1e-12);
  assert.ok(Number.isNaN(one.extraAsFloat) && Number.isNaN(zero.extraAsFloat));
  assert.equal(one.extraMeaning, 'none');
  assert.deepEqual(one.extraOffset67, [0, 0, 0, 0]);
  assert.deepEqual(zero.rawQuatI16, [0, 0, 0, 1]);
  assert.deepEqual(zero.rawPositionFile, [0, 0, 0]);
});

test('rawPositionFile is x, z, y and positionThree x, y, z', () => {
  const d = vk.parseSceneDebug(scenePayload([], [{ interType: 1, position: [1, 2, 3], quat: [0, 0, 3, 4] }], 1));
  const n = d.objects[0];
  assert.deepEqual(n.rawPositionFile, [1, 3, 2]);
  assert.deepEqual(n.positionThree, [1, 2, 3]);
  assert.deepEqual(n.rawQuatI16, [0, 0, 3, 4]);
  assert.deepEqual(n.quatDecodedBeforeNormalize, [0, 0, 3 / 32767, 4 / 32767]);
  n.quatNormalized.forEach((v, i) => assert.ok(Math.abs(v - [0, 0, 0.6, 0.8][i]) < 1e-12));
});

test('parseSceneDebug includeRawBytes', async () => {
  const data = sceneWithPlacements();
  for (const flag of [[], [false], [undefined], [null]]) {
    const nodes = walkDebug(vk.parseSceneDebug(data, ...flag).objects);
    assert.ok(nodes.every((n) => !('rawBytesHex' in n)), String(flag));
  }
  const nodes = walkDebug(vk.parseSceneDebug(data, true).objects);
  for (const n of nodes) {
    assert.deepEqual(Object.keys(n), [...DEBUG_KEYS, 'rawBytesHex']);
    assert.equal(n.rawBytesHex.length, 2 * n.objSize);
    assert.match(n.rawBytesHex, /^[0-9a-f]+$/);
  }
  assert.equal(nodes[1].rawBytesHex, sceneRecord({ interType: 0, modelIndex: 1 }).toString('hex'));
  assert.deepEqual(await vk.parseSceneDebugAsync(data, true), vk.parseSceneDebug(data, true));

  assert.throws(() => vk.parseSceneDebug(data, 1), (e) => e.code === 'BooleanExpected');
  assert.throws(() => vk.parseSceneDebugAsync(data, 'yes'), (e) => e.code === 'BooleanExpected');
});

test('a negative child count fails parseScene but shows as no children in the debug view', () => {
  const data = scenePayload([], [{ interType: 1, children: -5 }, { interType: 0 }], 1);
  assert.throws(() => vk.parseScene(data),
    generic(`scene-parser: read 1B at offset ${data.length}, buf=${data.length}`));
  const d = vk.parseSceneDebug(data);
  assert.equal(d.objects[0].childCount, 0);
  assert.deepEqual(d.objects[0].children, []);
  assert.equal(d.totalObjects, 1);
});

test('async twins resolve with what the sync exports return', async () => {
  for (const { name, data } of validScenes()) {
    assert.deepEqual(await vk.parseSceneAsync(data), vk.parseScene(data), name);
    assert.deepEqual(await vk.parseSceneWithMetadataAsync(data), vk.parseSceneWithMetadata(data), name);
    assert.deepEqual(await vk.parseSceneMetadataAsync(data), vk.parseSceneMetadata(data), name);
    assert.deepEqual(await vk.parseSceneDebugAsync(data), vk.parseSceneDebug(data), name);
  }
});

test('the header alone', () => {
  const s = vk.parseScene(Buffer.concat([sceneHeader([1, 2], 0), Buffer.alloc(50, 0xab)]));
  assert.deepEqual(s.modelIds, [1, 2]);
  assert.deepEqual(s.objects, []);
});

test('long id lists keep their number kinds', () => {
  // Long enough to take the bulk list path of the boundary.
  const ids = Array.from({ length: 40 }, (_, i) => (i % 2 ? 0xffffffff - i : i + 1));
  const data = Buffer.concat([sceneHeader(ids, 0), Buffer.alloc(100)]);
  const signed = ids.map((v) => v | 0);
  for (const fn of ['parseScene', 'parseSceneWithMetadata', 'parseSceneDebug']) {
    const { modelIds } = vk[fn](data);
    assert.ok(Array.isArray(modelIds), fn);
    assert.deepEqual(modelIds, signed, fn);
  }
  const { modelCatalog } = vk.parseSceneMetadata(data);
  assert.ok(Array.isArray(modelCatalog));
  assert.deepEqual(modelCatalog, ids);
});

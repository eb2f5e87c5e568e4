// Scene results of small and edge-shaped payloads, compared in full: key
// order, plain objects and arrays, property attributes and the bits of every
// number.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { sceneHeader, scenePayload, placementRecord } from './fixtures/scene.mjs';

const vk = createRequire(import.meta.url)('./addon.cjs');

const bits = (() => {
  const f = new Float64Array(1);
  const u = new BigUint64Array(f.buffer);
  return (x) => {
    f[0] = x;
    return u[0];
  };
})();

// Like deepStrictEqual, and also the order of keys, the attributes of each
// property and the bits of each number (NaN as the one NaN JavaScript has).
// Gives the first difference, or null.
function difference(actual, expected, path) {
  if (typeof expected === 'number') {
    return typeof actual === 'number' && bits(actual) === bits(expected) ? null : `${path}: ${actual} is not ${expected}`;
  }
  if (typeof expected !== 'object') return Object.is(actual, expected) ? null : `${path}: ${actual} is not ${expected}`;
  if (typeof actual !== 'object' || actual === null) return `${path}: ${actual} is not an object`;
  if (Array.isArray(actual) !== Array.isArray(expected)) return `${path}: array or not`;
  if (Object.getPrototypeOf(actual) !== Object.getPrototypeOf(expected)) return `${path}: prototype`;
  const keys = Reflect.ownKeys(expected);
  if (Reflect.ownKeys(actual).join() !== keys.join()) return `${path}: keys ${Reflect.ownKeys(actual).join()}`;
  for (const key of keys) {
    if (Array.isArray(expected) && key === 'length') continue;
    const d = Object.getOwnPropertyDescriptor(actual, key);
    if (!(d.writable && d.enumerable && d.configurable && 'value' in d)) return `${path}.${key}: attributes`;
    const diff = difference(actual[key], expected[key], `${path}.${key}`);
    if (diff) return diff;
  }
  return null;
}

function assertExact(actual, expected, label) {
  assert.equal(difference(actual, expected, 'result'), null, label);
}

const object = (over = {}) => ({
  interType: 0, modelIndex: 0, position: [0, 0, 0], rotation: [0, 0, 0, 1], scale: 1, children: [], ...over,
});

const emptyMetadata = (over = {}) => ({
  boundsMin: [0, 0, 0], boundsMax: [0, 0, 0], boundsSphere: [0, 0, 0], boundsSphereRadius: 0,
  catalogOffset: 135, catalogCount: 0, modelCatalog: [], placementRecordLength: 0, placementStartOffset: -1, ...over,
});

const debugNode = (over = {}) => ({
  treePath: '0', depth: 0, interType: 0, modelIndex: 0, modelId: -1, objSize: 19, childCount: 0, consumedBytes: 19,
  rawPositionFile: [0, 0, 0], positionThree: [0, 0, 0], rawQuatI16: [0, 0, 0, 1],
  quatDecodedBeforeNormalize: [0, 0, 0, 1], quatNormalized: [0, 0, 0, 1], extraOffset67: [0, 0, 0, 0],
  extraAsFloat: NaN, extraMeaning: 'none', computedRotation: [0, 0, 0, 1], computedScale: 1, children: [], ...over,
});

const placement = (over = {}) => ({
  offset: 0, recordLength: 88, candidateId: 0x0102, visibilityCode: 2, visibilityName: 'Standard',
  catalogIndex: 0, modelId: 7, rawColor: 0xaabbccdd,
  bounds: { min: [-10, -10, -10], max: [10, 10, 10], sphere: [0, 0, 0], sphereRadius: 5 },
  position: [1, 2, 3], rotation: [0, 0, 0, 1], uniformScale: 1, animationOffset: 0x0304,
  animColorId: -1, animTextureTransformId: -1, animTextureId: -1, animUnknown: -1,
  sourceBlending: 5, destinationBlending: 6, renderFlagA: 7, renderFlagB: 8, billboard: true, ...over,
});

// NaN with a payload, as a float32 bit pattern, and the special values that
// must come through unchanged.
function withFloats(buf, pairs) {
  for (const [offset, value] of pairs) buf.writeUInt32LE(value, offset);
  return buf;
}
const QUIET_NAN_PAYLOAD = 0x7fc12345;
const SIGNALLING_NAN = 0xff800001;
const NEGATIVE_ZERO = 0x80000000;
const INFINITY = 0x7f800000;

// The largest counts the format can give: 32767 model ids, 65535 top-level
// objects, and a chain deeper than the 32 levels that are read.
const ids = Array.from({ length: 32767 }, (_, i) => (i * 2654435761) >>> 0);
const many = scenePayload([], Array.from({ length: 65535 }, (_, i) => ({ interType: 0, modelIndex: i - 32768 })), 65535);
const chain = scenePayload([], Array.from({ length: 40 }, () => ({ interType: 0, children: 1 })), 1,
  { trailing: 19 });
const deep = (level) => object({ children: level < 32 ? [deep(level + 1)] : [] });
const deepNode = (level, path) => debugNode({
  treePath: path, depth: level, childCount: 1, consumedBytes: 19 * (33 - level),
  children: level < 32 ? [deepNode(level + 1, `${path}/0`)] : [],
});

const nanScene = withFloats(scenePayload([1], [{ interType: 3, modelIndex: 0 }], 1, { trailing: 8 }), [
  [141 + 47, QUIET_NAN_PAYLOAD], [141 + 51, NEGATIVE_ZERO], [141 + 55, INFINITY], [141 + 67, SIGNALLING_NAN],
  [31, QUIET_NAN_PAYLOAD], [35, NEGATIVE_ZERO], [43, SIGNALLING_NAN], [79, INFINITY], [91, QUIET_NAN_PAYLOAD],
]);

// A run of one record of each length, each a different visibility.
const run = Buffer.concat([scenePayload([7], [], 0), placementRecord(88, { visibility: 5 }),
  placementRecord(75, { visibility: 0, uniformScale: 0.5 }), placementRecord(69, { visibility: 3 })]);

const cases = [
  {
    name: 'no ids, no objects',
    data: sceneHeader([], 0),
    scene: { modelIds: [], objects: [], ambientColor: [0, 0, 0], bgColor: [0, 0, 0] },
    metadata: emptyMetadata(),
    placements: [],
    debug: { modelIds: [], ambientColor: [0, 0, 0], bgColor: [0, 0, 0], objects: [], totalObjects: 0 },
  },
  {
    name: '32767 model ids',
    data: Buffer.concat([sceneHeader(ids, 0), Buffer.alloc(1)]),
    scene: { modelIds: ids.map((v) => v | 0), objects: [], ambientColor: [0, 0, 0], bgColor: [0, 0, 0] },
  },
  {
    name: '65535 top-level objects',
    data: many,
    scene: {
      modelIds: [], objects: Array.from({ length: 65535 }, (_, i) => object({ modelIndex: (i - 32768) >>> 0 })),
      ambientColor: [0, 0, 0], bgColor: [0, 0, 0],
    },
    metadata: emptyMetadata({ catalogCount: 0 }),
    placements: [],
  },
  {
    name: 'a chain deeper than the levels read',
    data: chain,
    scene: { modelIds: [], objects: [deep(0)], ambientColor: [0, 0, 0], bgColor: [0, 0, 0] },
    debug: { modelIds: [], ambientColor: [0, 0, 0], bgColor: [0, 0, 0], objects: [deepNode(0, '0')], totalObjects: 33 },
  },
  {
    name: 'NaN payloads, -0 and infinity',
    data: nanScene,
    scene: {
      modelIds: [1], objects: [object({ interType: 3, position: [NaN, -0, Infinity], scale: NaN })],
      ambientColor: [0, 0, 0], bgColor: [0, 0, 0],
    },
    metadata: emptyMetadata({
      boundsMin: [NaN, -0, 0], boundsMax: [NaN, 0, 0], boundsSphere: [Infinity, 0, 0], boundsSphereRadius: NaN,
      catalogCount: 1, modelCatalog: [1],
    }),
    placements: [],
    debug: {
      modelIds: [1], ambientColor: [0, 0, 0], bgColor: [0, 0, 0],
      objects: [debugNode({
        interType: 3, modelId: 1, objSize: 88, consumedBytes: 88, rawPositionFile: [NaN, Infinity, -0],
        positionThree: [NaN, -0, Infinity], rawQuatI16: [0, 0, 0, 32767], extraOffset67: [1, 0, 0x80, 0xff], extraMeaning: 'interType3Scale',
        computedScale: NaN,
      })],
      totalObjects: 1,
    },
  },
  {
    name: 'one record of each length',
    data: run,
    metadata: emptyMetadata({ catalogCount: 1, modelCatalog: [7], placementRecordLength: 88, placementStartOffset: 141 }),
    placements: [
      placement({ offset: 141, visibilityCode: 5, visibilityName: 'Unknown' }),
      placement({
        offset: 229, recordLength: 75, visibilityCode: 0, visibilityName: 'Grouping', uniformScale: 0.5,
        sourceBlending: 0, destinationBlending: 0, renderFlagA: 0, renderFlagB: 0, billboard: false,
      }),
      placement({
        offset: 304, recordLength: 69, visibilityCode: 3, visibilityName: 'MapVFX', animationOffset: 0,
        sourceBlending: 0, destinationBlending: 0, renderFlagA: 0, renderFlagB: 0, billboard: false,
      }),
    ],
  },
];

test('scene results of edge-shaped payloads, in full, sync and async', async () => {
  for (const c of cases) {
    const views = [];
    if (c.scene) views.push(['parseScene', [], c.scene]);
    if (c.metadata) views.push(['parseSceneMetadata', [], c.metadata]);
    if (c.scene && c.metadata) {
      views.push(['parseSceneWithMetadata', [], { ...c.scene, metadata: c.metadata, placements: c.placements }]);
    }
    if (c.debug) views.push(['parseSceneDebug', [], c.debug]);
    for (const [fn, args, expected] of views) {
      assertExact(vk[fn](c.data, ...args), expected, `${c.name}: ${fn}`);
      assertExact(await vk[`${fn}Async`](c.data, ...args), expected, `${c.name}: ${fn}Async`);
    }
    if (c.placements && !c.scene) {
      assertExact(vk.parseSceneWithMetadata(c.data).placements, c.placements, `${c.name}: placements`);
    }
  }
});

test('raw bytes in the debug view of every node, as lower-case hex, after the children', () => {
  const data = scenePayload([], [{ interType: 1, children: 1 }, { interType: 0, modelIndex: -1 }], 1);
  const [top] = vk.parseSceneDebug(data, true).objects;
  assert.equal(top.rawBytesHex, data.subarray(137, 137 + 69).toString('hex'));
  assert.equal(top.children[0].rawBytesHex, data.subarray(137 + 69, 137 + 69 + 19).toString('hex'));
  assert.deepEqual(Object.keys(top.children[0]).slice(-2), ['children', 'rawBytesHex']);
});

// Effect entries at the boundary: the order in which serializeVfxEntry reads
// its argument and where it stops, and entries of unusual shape converted in
// full in both directions.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { TRACKS, emptyVfxEntry, headerBytes, objectRecord, vfxPayload } from './fixtures/vfx.mjs';

const vk = createRequire(import.meta.url)('./addon.cjs');

const HEADER_KEYS = ['vfxId', 'unk1', 'unk2', 'objectCount', 'unk3', 'unkId2', 'unk4'];
const VARIANTS = [
  ['normal', ['originHeight', 'originOffset', 'targetHeight', 'targetOffset', 'distanceOffset', 'travelSpeed',
    'heightParabola', 'unk1', 'planeParabola']],
  ['targeted', ['originHeight', 'followEntityHeight', 'paddingBytes']],
  ['randomness', ['emittersOffset', 'emittersRotation', 'emittersDistance', 'emittersVector', 'emittersCount',
    'particlesRotation', 'particlesScale', 'gravity', 'firstTickIntensity', 'intensity', 'rate', 'tickDelayMin',
    'tickDelayMax', 'particleLifespanMin', 'particleLifespanMax']],
];
const COUNT_KEYS = ['patchRotationCount', 'patchScaleCount', 'patchTranslationCount', 'patchColorCount',
  'patchTextureCount', 'patchTextureRotationCount', 'patchTextureScaleCount', 'patchTextureTranslateCount'];
const OBJECT_KEYS = ['ft', 'objectType', 'cameraLock', 'onlyOnHit', 'splitDamage', 'sourceBlending',
  'destinationBlending', 'model1Id', 'model2Id', 'onTarget', 'configuration', 'animationTicksInfo', 'animOffset',
  'animDuration', 'flag0', 'interpolation', 'followPreviousObject', 'hasDepthTest', 'hasTransform', 'flag2', 'flag3',
  'hasTextureTransform', ...COUNT_KEYS];

const on = (...ctx) => ctx.map((c) => ` on ${c}`).join('');

// Every property read of a complete entry, in the order the conversion
// reads them: the header, then each object completely (its configuration
// with `kind` and every variant property, in full where given), then each
// patch group track by track, `timestamps` before the values.
function readOrder(e) {
  const out = ['header', ...HEADER_KEYS.map((k) => `header.${k}`), 'objects'];
  e.objects.forEach((o, i) => {
    const p = `objects.${i}.`;
    for (const k of OBJECT_KEYS) {
      out.push(p + k);
      if (k === 'configuration') {
        out.push(`${p}configuration.kind`);
        for (const [name, keys] of VARIANTS) {
          out.push(`${p}configuration.${name}`);
          if (o.configuration[name] !== undefined) out.push(...keys.map((f) => `${p}configuration.${name}.${f}`));
        }
      } else if (k === 'animationTicksInfo') {
        out.push(...['unk', 'length', 'ticks', 'speed'].map((f) => `${p}${k}.${f}`));
      } else if (COUNT_KEYS.includes(k)) {
        out.push(...['count', 'timestampsAddress', 'valuesAddress'].map((f) => `${p}${k}.${f}`));
      }
    }
  });
  out.push('patches');
  e.patches.forEach((g, i) => {
    for (const [name, values] of TRACKS) {
      const p = `patches.${i}.${name}`;
      out.push(p, `${p}.timestamps`, `${p}.${values}`);
      if (name === 'color') {
        g.color.colors.forEach((_, j) => out.push(...['blue', 'green', 'red', 'alpha'].map((c) => `${p}.colors.${j}.${c}`)));
      }
    }
  });
  return out;
}

// Logs every string-keyed property read of the tree, through proxies over
// its objects. Arrays stay arrays (a proxy of one is not an Array to the
// native readers) with their elements tracked; values in `keep` are left
// as they are.
function tracked(value, log, keep, path = '') {
  if (value === null || typeof value !== 'object' || keep.has(value)) return value;
  if (Array.isArray(value)) return value.map((v, i) => tracked(v, log, keep, `${path}${i}.`));
  return new Proxy(value, {
    get(target, key, receiver) {
      if (typeof key === 'string') log.push(path + key);
      return tracked(Reflect.get(target, key, receiver), log, keep, `${path}${String(key)}.`);
    },
  });
}

describe('serializeVfxEntry reads its argument in order', () => {
  // Four objects of every kind, with keyframes in some tracks.
  const sample = () => vk.parseVfxEntry(vfxPayload({
    objects: [
      { type: 0, counts: [1, 0, 0, 2, 0, 0, 0, 0] },
      { type: 1, counts: [0, 0, 0, 0, 1, 0, 0, 0] },
      { type: 2, counts: [0, 3, 0, 0, 0, 0, 0, 1] },
      { type: 0, counts: [0, 0, 0, 0, 0, 0, 0, 2] },
    ],
  }));
  const boom = new RangeError('from the getter');
  const trapped = [];
  const proxyArray = () => new Proxy([1, 2, 3], {
    get(target, key, receiver) { trapped.push(key); return Reflect.get(target, key, receiver); },
    has(target, key) { trapped.push(key); return Reflect.has(target, key); },
  });

  // [name, edit (returns values to leave untracked), the read it stops at,
  //  the error: [code, full message] or [code, context suffix, type named]
  //  or the very value thrown]
  const cases = [
    ['a complete entry', () => [], null, null],
    ['the header lacks unk2', (e) => { delete e.header.unk2; }, 'header.unk2',
      ['InvalidArg', 'Missing field `unk2`' + on('VfxEntry.header')]],
    ['unk1 of a Normal configuration is true', (e) => { e.objects[0].configuration.normal.unk1 = true; },
      'objects.0.configuration.normal.unk1',
      ['NumberExpected', on('VfxConfigNormal.unk1', 'VfxConfiguration.normal', 'VfxObjectHeader.configuration',
        'VfxEntry.objects'), 'Boolean']],
    ['an originOffset that is a proxy of an array', (e) => {
      const p = proxyArray();
      e.objects[3].configuration.normal.originOffset = p;
      return [p];
    }, 'objects.3.configuration.normal.originOffset',
    ['InvalidArg', 'Given napi value is not an array' + on('VfxConfigNormal.originOffset', 'VfxConfiguration.normal',
      'VfxObjectHeader.configuration', 'VfxEntry.objects')]],
    ['the third objectType is a number', (e) => { e.objects[2].objectType = 2; }, 'objects.2.objectType',
      ['StringExpected', on('VfxObjectHeader.objectType', 'VfxEntry.objects'), '2']],
    ['the last object lacks its last patch count', (e) => { delete e.objects[3].patchTextureTranslateCount; },
      'objects.3.patchTextureTranslateCount',
      ['InvalidArg', 'Missing field `patchTextureTranslateCount`' + on('VfxEntry.objects')]],
    ['a colour channel is a string', (e) => { e.patches[0].color.colors[1].red = '3'; }, 'patches.0.color.colors.1.red',
      ['NumberExpected', on('VfxColor.red', 'VfxPatchColor.colors', 'VfxObjectPatch.color', 'VfxEntry.patches'), 'String']],
    ['textures given as an Int32Array', (e) => { e.patches[1].texture.textures = new Int32Array(1); },
      'patches.1.texture.textures',
      ['InvalidArg', 'Given napi value is not an array' + on('VfxPatchTexture.textures', 'VfxObjectPatch.texture',
        'VfxEntry.patches')]],
    ['a getter on a scale track throws', (e) => {
      Object.defineProperty(e.patches[2], 'scale', { get() { throw boom; }, enumerable: true });
    }, 'patches.2.scale', boom],
    ['the second timestamp of the last group is null', (e) => { e.patches[3].textureTranslation.timestamps[1] = null; },
      'patches.3.textureTranslation.timestamps',
      ['NumberExpected', on('VfxPatchTextureTranslation.timestamps', 'VfxObjectPatch.textureTranslation',
        'VfxEntry.patches'), 'Null']],
  ];

  test('reads, stopping places and errors', () => {
    const plain = vk.serializeVfxEntry(sample());
    const full = readOrder(sample());
    for (const [name, edit, stopsAt, error] of cases) {
      const e = sample();
      const keep = new WeakSet(edit(e) ?? []);
      const log = [];
      trapped.length = 0;
      const input = tracked(e, log, keep);
      if (!error) {
        assert.deepEqual(vk.serializeVfxEntry(input), plain, name);
        assert.deepEqual(log, full, name);
        continue;
      }
      assert.throws(() => vk.serializeVfxEntry(input), (err) => {
        if (!Array.isArray(error)) {
          assert.equal(err, error, name);
        } else if (error.length === 2) {
          assert.equal(err.code, error[0], name);
          assert.equal(err.message, error[1], name);
        } else {
          assert.equal(err.code, error[0], name);
          assert.ok(err.message.endsWith(error[1]), `${name}: ${err.message}`);
          assert.ok(err.message.slice(0, -error[1].length).includes(error[2]), `${name}: ${err.message}`);
        }
        return true;
      }, name);
      assert.deepEqual(log, full.slice(0, full.indexOf(stopsAt) + 1), name);
      assert.deepEqual(trapped, [], `${name}: nothing of a proxied array is read`);
    }
  });
});

// ---------------------------------------------------------------------------

// The values the fixture writes (fixtures/vfx.mjs), as parseVfxEntry gives them.
const HEADER = { vfxId: -7, unk1: 0x11111111, unk2: 0x22222222, objectCount: 0, unk3: 0x33333333, unkId2: -1,
  unk4: 0x44444444 };
const INTERPOLATIONS = ['RunOnce', 'RunOnceAndToFirst', 'Repeat', 'OnlyLast'];
const CONFIGURATIONS = {
  Normal: () => ({ kind: 'Normal', normal: { originHeight: 1.5, originOffset: [0.25, -2, 3], targetHeight: 4.5,
    targetOffset: [5, 6, 7], distanceOffset: 8, travelSpeed: -9, heightParabola: 10, unk1: 0x1234,
    planeParabola: Math.fround(64 / 127) } }),
  Targeted: () => ({ kind: 'Targeted', targeted: { originHeight: -0.5, followEntityHeight: 9,
    paddingBytes: Array.from({ length: 42 }, (_, i) => 200 + i) } }),
};
function objectOf(objectType, { counts = [0, 0, 0, 0, 0, 0, 0, 0], interpolation = 2 } = {}) {
  const o = { ft: 0xffffffff, objectType, cameraLock: 1, onlyOnHit: 2, splitDamage: 3, sourceBlending: 0xa0,
    destinationBlending: 0xb0, model1Id: -5, model2Id: 6, onTarget: 7, configuration: CONFIGURATIONS[objectType](),
    animationTicksInfo: { unk: 10, length: 11, ticks: 12, speed: 13 }, animOffset: -14, animDuration: 15, flag0: 16,
    interpolation: INTERPOLATIONS[interpolation], followPreviousObject: 17, hasDepthTest: 18, hasTransform: 19,
    flag2: 20, flag3: 21, hasTextureTransform: 22 };
  COUNT_KEYS.forEach((k, i) => { o[k] = { count: counts[i], timestampsAddress: 0xdead0000 + i, valuesAddress: 0xfffffff0 }; });
  return o;
}
function group(counts) {
  const g = {};
  TRACKS.forEach(([name, values, width], k) => {
    const c = counts[k];
    const timestamps = Array.from({ length: c }, (_, j) => (j * 10 + k) & 0xffff);
    let v;
    if (name === 'color') v = Array.from({ length: c }, (_, j) => ({ blue: j & 0xff, green: (j + 1) & 0xff, red: (j + 2) & 0xff, alpha: 255 }));
    else if (name === 'texture') v = Array.from({ length: c }, (_, j) => -(j + 1));
    else v = Array.from({ length: c * width }, (_, i) => Math.fround(k + 0.25 * i));
    g[name] = { timestamps, [values]: v };
  });
  return g;
}

const bitsOf = (() => {
  const f = new Float64Array(1);
  const u = new BigUint64Array(f.buffer);
  return (x) => { f[0] = x; return u[0]; };
})();
const f64Bits = (bits) => { const u = new BigUint64Array([bits]); return new Float64Array(u.buffer)[0]; };

// Equal in full: the same own keys in the same order, each a plain data
// property, plain arrays and objects, numbers with every bit (so -0 and the
// NaN that comes out count). Messages are made only for a difference, as
// some entries hold millions of values.
function assertSame(actual, expected, path = 'entry') {
  const where = () => (typeof path === 'function' ? path() : path);
  if (typeof expected === 'number') {
    if (typeof actual !== 'number' || bitsOf(actual) !== bitsOf(expected)) {
      assert.fail(`${where()}: ${String(actual)} against ${expected}`);
    }
  } else if (Array.isArray(expected)) {
    if (Object.getPrototypeOf(actual) !== Array.prototype || actual.length !== expected.length) {
      assert.fail(`${where()}: not a plain array of ${expected.length}`);
    }
    for (let i = 0; i < expected.length; i++) assertSame(actual[i], expected[i], () => `${where()}.${i}`);
  } else if (expected !== null && typeof expected === 'object') {
    const keys = Object.keys(expected);
    if (Object.getPrototypeOf(actual) !== Object.prototype || Object.keys(actual).join() !== keys.join()) {
      assert.fail(`${where()}: keys ${Object.keys(actual)} against ${keys}`);
    }
    for (const k of keys) {
      const d = Object.getOwnPropertyDescriptor(actual, k);
      if (!(d.writable && d.enumerable && d.configurable) || d.get) assert.fail(`${where()}.${k} is not a plain data property`);
      assertSame(actual[k], expected[k], () => `${where()}.${k}`);
    }
  } else if (actual !== expected) {
    assert.fail(`${where()}: ${String(actual)} against ${String(expected)}`);
  }
}

describe('entries of unusual shape', () => {
  const many = 65535;
  const normalRecord = objectRecord({ type: 0 });
  const cases = [
    ['no objects', () => emptyVfxEntry(), () => ({ header: HEADER, objects: [], patches: [] })],
    ['one object whose tracks are all empty', () => vfxPayload({ objects: [{ type: 1 }] }), () => ({
      header: { ...HEADER, objectCount: 1 }, objects: [objectOf('Targeted')], patches: [group([0, 0, 0, 0, 0, 0, 0, 0])],
    })],
    // Equal objects throughout: the first and the last are compared in
    // full; the bytes written back from all of them check the rest.
    ['the largest object count', () => Buffer.concat([headerBytes({ objectCount: many }),
      ...Array(many).fill(normalRecord)]), () => ({
      header: { ...HEADER, objectCount: many },
      objects: Array(many).fill(objectOf('Normal')),
      patches: Array(many).fill(group([0, 0, 0, 0, 0, 0, 0, 0])),
    }), (e, want) => {
      assertSame(e.header, want.header, 'header');
      for (const list of ['objects', 'patches']) {
        assert.equal(e[list].length, many);
        assertSame(e[list][0], want[list][0], `${list}.0`);
        assertSame(e[list][many - 1], want[list][many - 1], `${list}.${many - 1}`);
      }
    }],
    ['tracks longer than any storage starts out with', () => vfxPayload({
      objects: [{ type: 1, interpolation: 0, counts: [70000, 3, 0, 40000, 9000, 0, 1, 0] }],
    }), () => ({
      header: { ...HEADER, objectCount: 1 },
      objects: [objectOf('Targeted', { counts: [70000, 3, 0, 40000, 9000, 0, 1, 0], interpolation: 0 })],
      patches: [group([70000, 3, 0, 40000, 9000, 0, 1, 0])],
    })],
  ];

  test('parsed in full and written back byte for byte', () => {
    for (const [name, payload, expected, check = assertSame] of cases) {
      const data = payload();
      const e = vk.parseVfxEntry(data);
      check(e, expected(), name);
      assert.deepEqual(vk.serializeVfxEntry(e), data, name);
      // A small entry right after a large one: storage that grew is read
      // as it now is.
      const small = vfxPayload({ objects: [{ type: 1, counts: [1, 0, 0, 0, 0, 0, 0, 0] }] });
      assert.deepEqual(vk.serializeVfxEntry(vk.parseVfxEntry(small)), small, `${name}, then a small entry`);
    }
  });

  test('NaN payloads', () => {
    // A quiet NaN with a payload and signalling ones, in single fields, a
    // short list and a long list: each comes out as the one NaN that a
    // number made through Node-API is (V8 makes every NaN it is handed so).
    const nans = [0x7fc12345, 0xffc00001, 0x7f800001, 0x7fa00000];
    const data = vfxPayload({ objects: [{ type: 0, counts: [1, 0, 0, 0, 0, 0, 0, 0] },
      { type: 0, counts: [7, 0, 0, 0, 0, 0, 0, 0] }] });
    const config = 24 + 25;
    data.writeUInt32LE(nans[0], config);           // originHeight
    data.writeUInt32LE(nans[1], config + 8);       // originOffset[1]
    data.writeUInt32LE(nans[2], config + 32);      // distanceOffset
    const groups = 24 + 2 * 192;
    data.writeUInt32LE(nans[3], groups + 2 + 4);   // rotations[1] of the first group
    const second = groups + 2 + 16;
    nans.forEach((bits, i) => data.writeUInt32LE(bits, second + 14 + 4 * i));  // rotations[0..3] of the second
    const e = vk.parseVfxEntry(data);
    const n = e.objects[0].configuration.normal;
    const canonical = [NaN, NaN, NaN, NaN];
    assertSame([n.originHeight, n.originOffset[1], n.distanceOffset, e.patches[0].rotation.rotations[1]], canonical);
    assertSame(e.patches[1].rotation.rotations.slice(0, 4), canonical);
    // And back: a double NaN given to the writer is narrowed as the machine
    // narrows it, the top bits of its payload kept.
    n.originHeight = f64Bits(0x7ff8000020000000n);
    e.patches[1].rotation.rotations[2] = f64Bits(0xfff0000000000123n);
    const out = vk.serializeVfxEntry(e);
    assert.equal(out.readUInt32LE(config), 0x7fc00001);
    assert.equal(out.readUInt32LE(config + 8), 0x7fc00000);
    assert.equal(out.readUInt32LE(second + 14 + 8), 0xffc00000);
  });

  test('names that are not valid UTF-16 reach the writer as the text reader makes them', () => {
    const cases = [
      ['objectType', (e) => { e.objects[0].objectType = '\uD800'; }, "vfx: unknown object_type '\uFFFD'"],
      ['objectType', (e) => { e.objects[0].objectType = 'Nor\uDFFFmal'; }, "vfx: unknown object_type 'Nor\uFFFDmal'"],
      ['kind', (e) => { e.objects[0].configuration.kind = 'Targeted\uD83D'; },
        "vfx: unknown configuration kind 'Targeted\uFFFD'"],
      ['interpolation', (e) => { e.objects[0].interpolation = '\uDC00Repeat'; }, "vfx: unknown interpolation '\uFFFDRepeat'"],
      ['a name that is not ASCII', (e) => { e.objects[0].objectType = 'Normal\u00e9'; }, "vfx: unknown object_type 'Normal\u00e9'"],
    ];
    for (const [name, edit, message] of cases) {
      const e = vk.parseVfxEntry(vfxPayload({ objects: [{ type: 1 }] }));
      edit(e);
      assert.throws(() => vk.serializeVfxEntry(e), (err) => {
        assert.equal(err.code, 'GenericFailure', name);
        assert.equal(err.message, message, name);
        return true;
      }, name);
    }
  });

  test('the asynchronous parser gives the same objects', async () => {
    const data = vfxPayload({ objects: [{ type: 1, counts: [2, 1, 0, 3, 1, 0, 0, 2] }] });
    assertSame(await vk.parseVfxEntryAsync(data), vk.parseVfxEntry(data));
    assertSame(vk.parseVfxEntry(data).patches[0], group([2, 1, 0, 3, 1, 0, 0, 2]));
  });
});

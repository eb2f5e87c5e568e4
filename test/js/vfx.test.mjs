import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  TRACKS, configBytes, emptyVfxEntry, headerBytes, invalidVfxPayloads, objectRecord, typicalVfxEntry, vfxPayload,
} from './fixtures/vfx.mjs';
import { throwsWith } from './fixtures/errors.mjs';

const vk = createRequire(import.meta.url)('./addon.cjs');

const OBJECT_KEYS = [
  'ft', 'objectType', 'cameraLock', 'onlyOnHit', 'splitDamage', 'sourceBlending', 'destinationBlending',
  'model1Id', 'model2Id', 'onTarget', 'configuration', 'animationTicksInfo', 'animOffset', 'animDuration',
  'flag0', 'interpolation', 'followPreviousObject', 'hasDepthTest', 'hasTransform', 'flag2', 'flag3',
  'hasTextureTransform', 'patchRotationCount', 'patchScaleCount', 'patchTranslationCount', 'patchColorCount',
  'patchTextureCount', 'patchTextureRotationCount', 'patchTextureScaleCount', 'patchTextureTranslateCount',
];
const HEADER_KEYS = ['vfxId', 'unk1', 'unk2', 'objectCount', 'unk3', 'unkId2', 'unk4'];
const NORMAL_KEYS = ['originHeight', 'originOffset', 'targetHeight', 'targetOffset', 'distanceOffset',
  'travelSpeed', 'heightParabola', 'unk1', 'planeParabola'];
const TARGETED_KEYS = ['originHeight', 'followEntityHeight', 'paddingBytes'];
const RANDOMNESS_KEYS = ['emittersOffset', 'emittersRotation', 'emittersDistance', 'emittersVector',
  'emittersCount', 'particlesRotation', 'particlesScale', 'gravity', 'firstTickIntensity', 'intensity', 'rate',
  'tickDelayMin', 'tickDelayMax', 'particleLifespanMin', 'particleLifespanMax'];

const OBJECT_OFFSET = 24;
const CONFIG_OFFSET = OBJECT_OFFSET + 25;

// A small valid entry object, built by the parser.
const sample = () => vk.parseVfxEntry(vfxPayload({
  objects: [
    { type: 0, counts: [1, 0, 0, 1, 0, 0, 0, 0] },
    { type: 1, counts: [0, 0, 0, 0, 1, 0, 0, 0] },
    { type: 2, counts: [0, 0, 0, 0, 0, 0, 0, 1] },
    { type: 0 },
  ],
}));

function assertDataProps(obj, keys, where) {
  assert.deepEqual(Object.keys(obj), keys, where);
  for (const k of keys) {
    const d = Object.getOwnPropertyDescriptor(obj, k);
    assert.ok(d.writable && d.enumerable && d.configurable, `${where}.${k}`);
  }
}

describe('parseVfxEntry', () => {
  test('results come in field order with plain arrays', () => {
    const e = vk.parseVfxEntry(typicalVfxEntry());
    assertDataProps(e, ['header', 'objects', 'patches'], 'entry');
    assertDataProps(e.header, HEADER_KEYS, 'header');
    assert.equal(e.objects.length, 3);
    assert.equal(e.patches.length, 3);
    const variants = { Normal: ['normal', NORMAL_KEYS], Targeted: ['targeted', TARGETED_KEYS], Randomness: ['randomness', RANDOMNESS_KEYS] };
    for (const o of e.objects) {
      assertDataProps(o, OBJECT_KEYS, 'object');
      assertDataProps(o.animationTicksInfo, ['unk', 'length', 'ticks', 'speed'], 'animationTicksInfo');
      for (const k of OBJECT_KEYS.slice(22)) assertDataProps(o[k], ['count', 'timestampsAddress', 'valuesAddress'], k);
      const [prop, keys] = variants[o.objectType];
      assertDataProps(o.configuration, ['kind', prop], 'configuration');
      assert.equal(o.configuration.kind, o.objectType);
      for (const other of ['normal', 'targeted', 'randomness'].filter((p) => p !== prop)) {
        assert.equal(other in o.configuration, false, other);
      }
      assertDataProps(o.configuration[prop], keys, prop);
    }
    for (const p of e.patches) {
      assertDataProps(p, TRACKS.map((t) => t[0]), 'patch');
      for (const [name, values] of TRACKS) {
        assertDataProps(p[name], ['timestamps', values], name);
        assert.ok(Array.isArray(p[name].timestamps) && Array.isArray(p[name][values]), name);
      }
      for (const c of p.color.colors) assertDataProps(c, ['blue', 'green', 'red', 'alpha'], 'colour');
    }
  });

  test('values and number kinds', () => {
    const data = vfxPayload({
      header: { vfxId: -3, unkId2: 0xffff },
      objects: [{ type: 0, interpolation: 3, counts: [2, 0, 0, 1, 2, 0, 0, 0] }],
    });
    data[CONFIG_OFFSET + 46] = 0x80;           // planeParabola: the signed zero
    data.writeFloatLE(0.1, CONFIG_OFFSET);     // originHeight
    const e = vk.parseVfxEntry(data);
    assert.equal(e.header.vfxId, -3);
    assert.equal(e.header.unkId2, -1);
    assert.equal(e.header.objectCount, 1);
    const o = e.objects[0];
    assert.equal(o.ft, 4294967295);
    assert.equal(o.model1Id, -5);
    assert.equal(o.animOffset, -14);
    assert.equal(o.interpolation, 'OnlyLast');
    assert.deepEqual(o.patchRotationCount, { count: 2, timestampsAddress: 0xdead0000, valuesAddress: 0xfffffff0 });
    const n = o.configuration.normal;
    assert.equal(n.originHeight, 0.10000000149011612);
    assert.ok(Object.is(n.planeParabola, 0));
    assert.deepEqual(n.originOffset, [0.25, -2, 3]);
    assert.equal(n.unk1, 0x1234);
    const p = e.patches[0];
    assert.deepEqual(p.rotation, { timestamps: [0, 10], rotations: [0, 0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75] });
    assert.deepEqual(p.scale, { timestamps: [], scales: [] });
    assert.deepEqual(p.color.colors, [{ blue: 0, green: 1, red: 2, alpha: 255 }]);
    assert.deepEqual(p.texture.textures, [-1, -2]);

    const colour = vfxPayload({ objects: [{ counts: [0, 0, 0, 1, 0, 0, 0, 0] }] });
    colour.set([1, 2, 3, 4], colour.length - 4);
    assert.deepEqual(vk.parseVfxEntry(colour).patches[0].color.colors, [{ blue: 1, green: 2, red: 3, alpha: 4 }]);

    const r = vk.parseVfxEntry(vfxPayload({ objects: [{ type: 2 }] })).objects[0].configuration.randomness;
    assert.deepEqual(r.emittersOffset, [Math.fround(16384 / 32767), 1, -1]);
    assert.deepEqual(r.emittersCount, [1, 2, 3]);
    assert.equal(r.particleLifespanMax, 65535);
    const t = vk.parseVfxEntry(vfxPayload({ objects: [{ type: 1 }] })).objects[0].configuration.targeted;
    assert.equal(t.paddingBytes.length, 42);
    assert.equal(t.paddingBytes[41], 241);
  });

  test('an entry without objects', () => {
    const e = vk.parseVfxEntry(Buffer.concat([emptyVfxEntry(), Buffer.from([1, 2, 3])]));
    assert.deepEqual(e.objects, []);
    assert.deepEqual(e.patches, []);
    assert.equal(e.header.objectCount, 0);
  });

  test('reader failures', () => {
    const cases = {
      ...invalidVfxPayloads(),
      interpolation255: {
        data: vfxPayload({ objects: [{ interpolation: 255 }] }),
        message: 'vfx: unknown VfxObjectInterpolationType 255',
      },
      hugeRotationCount: {
        data: Buffer.concat([headerBytes({ objectCount: 1 }), objectRecord({ counts: [4294967295, 0, 0, 0, 0, 0, 0, 0] }),
          Buffer.alloc(5)]),
        message: 'vfx-reader: read 2 bytes at pos 220, buf len 221',
      },
    };
    for (const [name, { data, message }] of Object.entries(cases)) {
      assert.throws(() => vk.parseVfxEntry(data), (err) => {
        assert.equal(err.code, 'GenericFailure', name);
        assert.equal(err.message, message, name);
        return true;
      });
    }
  });

  test('argument failures', () => {
    assert.throws(() => vk.parseVfxEntry(), { message: 'Failed to create reference from Buffer' });
    assert.throws(() => vk.parseVfxEntry({}), { message: 'Failed to get Buffer pointer and length' });
  });
});

describe('verifyVfxRoundtrip and serializeVfxEntry', () => {
  test('entries of every kind re-encode byte for byte', () => {
    for (const data of [typicalVfxEntry(0), typicalVfxEntry(5), emptyVfxEntry()]) {
      const back = vk.serializeVfxEntry(vk.parseVfxEntry(data));
      assert.ok(Buffer.isBuffer(back));
      assert.deepEqual(back, data);
      assert.deepEqual(vk.verifyVfxRoundtrip(data), { ok: true, sizeBytes: data.length, firstDiffByte: -1 });
      assert.deepEqual(Object.keys(vk.verifyVfxRoundtrip(data)), ['ok', 'sizeBytes', 'firstDiffByte']);
    }
  });

  test('what cannot be reproduced', () => {
    const normal = vfxPayload({ objects: [{ type: 0 }] });
    normal[CONFIG_OFFSET + 46] = 0x80;
    const random = vfxPayload({ objects: [{ type: 2 }] });
    random.writeUInt16LE(0x8000, CONFIG_OFFSET);
    const snan = vfxPayload({ objects: [{ type: 0 }] });
    snan.writeUInt32LE(0x7f800001, CONFIG_OFFSET);
    const cases = [
      ['unit8 0x80', normal, CONFIG_OFFSET + 46],
      ['unit16 0x8000', random, CONFIG_OFFSET + 1],
      ['signalling NaN', snan, CONFIG_OFFSET + 2],
      ['trailing bytes', vfxPayload({ objects: [{ type: 1, counts: [1, 1, 1, 1, 1, 1, 1, 1] }], trailing: 3 }), 0],
      ['unparseable', Buffer.from([1, 2, 3]), 0],
      ['empty', Buffer.alloc(0), 0],
    ];
    for (const [name, data, at] of cases) {
      assert.deepEqual(vk.verifyVfxRoundtrip(data), { ok: false, sizeBytes: data.length, firstDiffByte: at }, name);
    }
  });

  test('unit encodings', () => {
    const unit8 = [[0.5, 0x40], [-0.5, 0xc0], [1, 0x7f], [-0, 0], [NaN, 0], [1.5, 0xbf], [2, 0xfe]];
    const unit16 = [[0.5, 0x4000], [-0.5, 0xc000], [1, 0x7fff]];
    const n = sample();
    for (const [v, want] of unit8) {
      n.objects[0].configuration.normal.planeParabola = v;
      assert.equal(vk.serializeVfxEntry(n)[CONFIG_OFFSET + 46], want, `unit8 ${v}`);
    }
    n.objects[0].configuration.normal.planeParabola = 1.5;
    assert.equal(vk.parseVfxEntry(vk.serializeVfxEntry(n)).objects[0].configuration.normal.planeParabola,
      Math.fround(-63 / 127));
    const r = sample();
    const cfg = r.objects[2].configuration.randomness;
    for (const [v, want] of unit16) {
      cfg.emittersOffset[0] = v;
      assert.equal(vk.serializeVfxEntry(r).readUInt16LE(OBJECT_OFFSET + 2 * 192 + 25), want, `unit16 ${v}`);
    }
  });

  test('the writer narrows and pads', () => {
    const e = sample();
    const o = e.objects[0];
    e.header.objectCount = 7;
    e.header.vfxId = 4294967295;
    o.cameraLock = 300;
    o.onlyOnHit = -1;
    o.configuration.normal.unk1 = 65536 * 3 + 9.9;
    o.configuration.normal.originOffset = [1, 2];
    e.patches[0].rotation.timestamps[0] = 65539;
    e.patches[0].color.colors[0] = { red: 3, alpha: 1000, green: 257, blue: 256 };
    const t = e.objects[1].configuration.targeted;
    t.paddingBytes = Array.from({ length: 50 }, (_, i) => i + 256);
    const out = vk.serializeVfxEntry(e);
    assert.equal(out.readInt32LE(0), -1);
    assert.equal(out.readUInt16LE(12), 4);
    assert.equal(out[OBJECT_OFFSET + 5], 44);
    assert.equal(out[OBJECT_OFFSET + 6], 255);
    assert.equal(out.readUInt16LE(CONFIG_OFFSET + 44), 9);
    assert.equal(out.readFloatLE(CONFIG_OFFSET + 8), 2);
    assert.equal(out.readFloatLE(CONFIG_OFFSET + 12), 0);
    const target = CONFIG_OFFSET + 192 + 5;
    assert.deepEqual([...out.subarray(target, target + 42)], Array.from({ length: 42 }, (_, i) => i));
    const group0 = 24 + 4 * 192;
    assert.equal(out.readUInt16LE(group0), 3);
    assert.deepEqual([...out.subarray(group0 + 2 + 16 + 2, group0 + 2 + 16 + 6)], [0, 1, 3, 0xe8]);

    t.paddingBytes = [];
    const padded = vk.serializeVfxEntry(e);
    assert.deepEqual([...padded.subarray(target, target + 42)], Array(42).fill(0));
    assert.equal(padded.length, out.length);
  });

  test('numbers convert as Node-API converts them', () => {
    const e = sample();
    e.header.unk1 = 3.9;
    e.header.unk2 = -2.9;
    e.header.unk3 = 4294967296;
    e.objects[0].configuration.normal.originHeight = NaN;
    const back = vk.parseVfxEntry(vk.serializeVfxEntry(e));
    assert.equal(back.header.unk1, 3);
    assert.equal(back.header.unk2, 4294967294);
    assert.equal(back.header.unk3, 0);
    assert.ok(Number.isNaN(back.objects[0].configuration.normal.originHeight));
  });

  test('the configuration layout follows kind', () => {
    const e = sample();
    const r = e.objects[2].configuration;
    e.objects[0].configuration = { kind: 'Randomness', randomness: r.randomness, normal: { bogus: 1 } };
    assert.throws(() => vk.serializeVfxEntry(e), { message: 'Missing field `originHeight` on VfxConfiguration.normal on VfxObjectHeader.configuration on VfxEntry.objects' });
    e.objects[0].configuration = { kind: 'Randomness', randomness: r.randomness };
    const out = vk.serializeVfxEntry(e);
    assert.equal(out[OBJECT_OFFSET + 4], 0);
    assert.deepEqual(out.subarray(CONFIG_OFFSET, CONFIG_OFFSET + 47), configBytes(2));

    const t = sample();
    const all = t.objects[1].configuration;
    all.normal = t.objects[0].configuration.normal;
    all.randomness = t.objects[2].configuration.randomness;
    assert.deepEqual(vk.serializeVfxEntry(t), vk.serializeVfxEntry(sample()));
  });

  test('writer failures', () => {
    const cases = [
      ['objectType', (e) => { e.objects[0].objectType = 'normal'; }, "vfx: unknown object_type 'normal'"],
      ['interpolation', (e) => { e.objects[3].interpolation = 'Once'; }, "vfx: unknown interpolation 'Once'"],
      ['kind', (e) => { e.objects[0].configuration.kind = 'Aimed'; }, "vfx: unknown configuration kind 'Aimed'"],
      ['Normal without normal', (e) => { delete e.objects[0].configuration.normal; },
        'VfxConfiguration kind=Normal but normal is None'],
      ['Targeted without targeted', (e) => {
        e.objects[0].configuration.kind = 'Targeted';
      }, 'VfxConfiguration kind=Targeted but targeted is None'],
      ['Randomness without randomness', (e) => { e.objects[1].configuration.kind = 'Randomness'; },
        'VfxConfiguration kind=Randomness but randomness is None'],
      ['incomplete keyframe', (e) => { e.patches[0].rotation.rotations.push(1); },
        'vfx: rotations of patch group 0 holds 5 numbers, not a whole number of keyframes of 4'],
    ];
    for (const [name, edit, message] of cases) {
      const e = sample();
      edit(e);
      throwsWith(() => vk.serializeVfxEntry(e), 'GenericFailure', message);
    }
  });

  test('an entry of a header and two empty lists', () => {
    const out = vk.serializeVfxEntry({ header: vk.parseVfxEntry(emptyVfxEntry()).header, objects: [], patches: [] });
    assert.deepEqual(out, emptyVfxEntry());
  });
});

describe('serializeVfxEntry argument conversion', () => {
  const on = (...ctx) => ctx.map((c) => ` on ${c}`).join('');
  const NUMBER = (type) => new RegExp(`^(?=.*${type})(?=.*32-bit)`);

  test('missing fields and contexts', () => {
    throwsWith(() => vk.serializeVfxEntry({}), 'InvalidArg', 'Missing field `header`');
    const cases = [
      ['no header', (e) => { delete e.header; }, 'InvalidArg', 'Missing field `header`'],
      ['no objects', (e) => { delete e.objects; }, 'InvalidArg', 'Missing field `objects`'],
      ['no patches', (e) => { delete e.patches; }, 'InvalidArg', 'Missing field `patches`'],
      ['header without unkId2', (e) => { delete e.header.unkId2; }, 'InvalidArg',
        'Missing field `unkId2`' + on('VfxEntry.header')],
      ['header is 5', (e) => { e.header = 5; }, 'InvalidArg', 'Missing field `vfxId`' + on('VfxEntry.header')],
      ['no speed', (e) => { delete e.objects[1].animationTicksInfo.speed; }, 'InvalidArg',
        'Missing field `speed`' + on('VfxObjectHeader.animationTicksInfo', 'VfxEntry.objects')],
      ['colour without alpha', (e) => { delete e.patches[0].color.colors[0].alpha; }, 'InvalidArg',
        'Missing field `alpha`' + on('VfxPatchColor.colors', 'VfxObjectPatch.color', 'VfxEntry.patches')],
      ['patches not an array', (e) => { e.patches = {}; }, 'InvalidArg',
        'Given napi value is not an array' + on('VfxEntry.patches')],
      ['object at index 3 without ft', (e) => { delete e.objects[3].ft; }, 'InvalidArg',
        'Missing field `ft`' + on('VfxEntry.objects')],
      ['object at index 0 without ft', (e) => { delete e.objects[0].ft; }, 'InvalidArg',
        'Missing field `ft`' + on('VfxEntry.objects')],
      ['misspelt last patch count', (e) => {
        const o = e.objects[0];
        o.patchTextureTranslationCount = o.patchTextureTranslateCount;
        delete o.patchTextureTranslateCount;
      }, 'InvalidArg', 'Missing field `patchTextureTranslateCount`' + on('VfxEntry.objects')],
      ['Float64Array rotations', (e) => { e.patches[0].rotation.rotations = new Float64Array(4); }, 'InvalidArg',
        'Given napi value is not an array' + on('VfxPatchRotation.rotations', 'VfxObjectPatch.rotation', 'VfxEntry.patches')],
      ['Uint32Array timestamps', (e) => { e.patches[2].textureTranslation.timestamps = new Uint32Array(1); }, 'InvalidArg',
        'Given napi value is not an array' + on('VfxPatchTextureTranslation.timestamps', 'VfxObjectPatch.textureTranslation', 'VfxEntry.patches')],
    ];
    for (const [name, edit, code, message] of cases) {
      const e = sample();
      edit(e);
      assert.throws(() => vk.serializeVfxEntry(e), (err) => {
        assert.equal(err.message, message, name);
        assert.equal(err.code, code, name);
        return true;
      }, name);
    }
  });

  test('wrong value types', () => {
    const cases = [
      ['unk1 true', (e) => { e.objects[0].configuration.normal.unk1 = true; }, 'NumberExpected', 'Boolean',
        on('VfxConfigNormal.unk1', 'VfxConfiguration.normal', 'VfxObjectHeader.configuration', 'VfxEntry.objects')],
      ['cameraLock true', (e) => { e.objects[0].cameraLock = true; }, 'NumberExpected', 'Boolean',
        on('VfxObjectHeader.cameraLock', 'VfxEntry.objects')],
      ['timestamp string', (e) => { e.patches[0].rotation.timestamps = [1, '2']; }, 'NumberExpected', 'String',
        on('VfxPatchRotation.timestamps', 'VfxObjectPatch.rotation', 'VfxEntry.patches')],
      ['vfxId bigint', (e) => { e.header.vfxId = 1n; }, 'NumberExpected', 'BigInt', on('VfxHeader.vfxId', 'VfxEntry.header')],
      ['unk4 null', (e) => { e.header.unk4 = null; }, 'NumberExpected', 'Null', on('VfxHeader.unk4', 'VfxEntry.header')],
    ];
    for (const [name, edit, code, typeName, context] of cases) {
      const e = sample();
      edit(e);
      assert.throws(() => vk.serializeVfxEntry(e), (err) => {
        assert.equal(err.code, code, name);
        assert.ok(err.message.endsWith(context), `${name}: ${err.message}`);
        assert.match(err.message.slice(0, -context.length), NUMBER(typeName), name);
        return true;
      }, name);
    }
    const e = sample();
    e.objects[0].objectType = 0;
    assert.throws(() => vk.serializeVfxEntry(e), (err) => {
      assert.equal(err.code, 'StringExpected');
      assert.ok(err.message.endsWith(on('VfxObjectHeader.objectType', 'VfxEntry.objects')), err.message);
      return true;
    });
  });

  test('null and undefined records', () => {
    const undef = sample();
    undef.objects[0].configuration.targeted = undefined;
    assert.deepEqual(vk.serializeVfxEntry(undef), vk.serializeVfxEntry(sample()));

    // null is present: reading its first field fails, and nothing after it is read.
    const e = sample();
    let later = false;
    e.objects[0].configuration.normal = null;
    Object.defineProperty(e.objects[0].configuration, 'targeted', { get() { later = true; } });
    assert.throws(() => vk.serializeVfxEntry(e), TypeError);
    assert.equal(later, false);
    assert.throws(() => vk.serializeVfxEntry(), TypeError);
  });

  test('a sparse array of length 2^32-1 ends in an orderly error', () => {
    const e = sample();
    const sparse = [];
    sparse.length = 4294967295;
    e.patches[0].scale.timestamps = sparse;
    assert.throws(() => vk.serializeVfxEntry(e), (err) => {
      assert.equal(err.code, 'NumberExpected');
      assert.ok(err.message.endsWith(on('VfxPatchScale.timestamps', 'VfxObjectPatch.scale', 'VfxEntry.patches')));
      return true;
    });
  });

  // Records every property read, in order, through proxies over the whole
  // tree. Arrays stay arrays (a proxy is not an Array to Node-API); their
  // elements are proxied.
  function tracked(value, log, path = '') {
    if (value === null || typeof value !== 'object') return value;
    if (Array.isArray(value)) return value.map((v, i) => tracked(v, log, `${path}${i}.`));
    return new Proxy(value, {
      get(target, key, receiver) {
        if (typeof key === 'string') log.push(path + key);
        return tracked(Reflect.get(target, key, receiver), log, `${path}${String(key)}.`);
      },
    });
  }

  test('fields are read in file order, each record completely', () => {
    const e = vk.parseVfxEntry(vfxPayload({ objects: [{ type: 1, counts: [0, 0, 0, 1, 0, 0, 0, 0] }] }));
    e.patches[0].color.colors[0] = { red: 3, alpha: 4, green: 2, blue: 1 };
    const plain = vk.serializeVfxEntry(e);
    // Every variant that is given is read in full, whatever `kind` says; the
    // writer then uses only the Targeted one.
    const others = sample().objects;
    e.objects[0].configuration.randomness = others[2].configuration.randomness;
    e.objects[0].configuration.normal = others[0].configuration.normal;
    const log = [];
    assert.deepEqual(vk.serializeVfxEntry(tracked(e, log)), plain);
    const o = 'objects.0.';
    const variant = (name, keys) => [`${o}configuration.${name}`, ...keys.map((k) => `${o}configuration.${name}.${k}`)];
    const want = [
      'header', ...HEADER_KEYS.map((k) => `header.${k}`),
      'objects',
      ...OBJECT_KEYS.slice(0, 11).map((k) => o + k),
      `${o}configuration.kind`,
      ...variant('normal', NORMAL_KEYS), ...variant('targeted', TARGETED_KEYS), ...variant('randomness', RANDOMNESS_KEYS),
      `${o}animationTicksInfo`, ...['unk', 'length', 'ticks', 'speed'].map((k) => `${o}animationTicksInfo.${k}`),
      ...OBJECT_KEYS.slice(12, 22).map((k) => o + k),
      ...OBJECT_KEYS.slice(22).flatMap((k) => [o + k, ...['count', 'timestampsAddress', 'valuesAddress'].map((f) => `${o}${k}.${f}`)]),
      'patches',
      ...TRACKS.flatMap(([name, values]) => {
        const p = `patches.0.${name}`;
        const reads = [p, `${p}.timestamps`, `${p}.${values}`];
        if (name === 'color') reads.push(...['blue', 'green', 'red', 'alpha'].map((c) => `${p}.colors.0.${c}`));
        return reads;
      }),
    ];
    assert.deepEqual(log, want);
  });

  test('nothing is read after the first failure', () => {
    const e = sample();
    let unk1 = false;
    delete e.header.vfxId;
    Object.defineProperty(e.header, 'unk1', { get() { unk1 = true; return 1; }, enumerable: true });
    assert.throws(() => vk.serializeVfxEntry(e), { message: 'Missing field `vfxId` on VfxEntry.header' });
    assert.equal(unk1, false);

    const f = sample();
    let patches = false;
    f.objects = 'nope';
    Object.defineProperty(f, 'patches', { get() { patches = true; return []; } });
    throwsWith(() => vk.serializeVfxEntry(f), 'InvalidArg', 'Given napi value is not an array on VfxEntry.objects');
    assert.equal(patches, false);
  });

  test('a throwing getter reaches the caller unchanged', () => {
    const boom = new RangeError('from the getter');
    for (const place of [(e) => e.header, (e) => e.objects[2].configuration.randomness, (e) => e.patches[1].texture]) {
      const e = sample();
      const target = place(e);
      const key = Object.keys(target)[0];
      Object.defineProperty(target, key, { get() { throw boom; } });
      assert.throws(() => vk.serializeVfxEntry(e), (err) => err === boom);
    }
  });
});

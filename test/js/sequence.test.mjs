import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  colorSequenceBytes, textureSequenceBytes, transformSequenceBytes,
  sampleColorSequence, sampleTextureSequence, sampleTransformSequence,
  tooShortColorSequence, truncatedTextureSequence, oversizedTransformSequence,
} from './fixtures/sequence.mjs';

const vk = createRequire(import.meta.url)('./addon.cjs');

function assertGenericFailure(fn, message) {
  assert.throws(fn, (e) => {
    assert.equal(e.code, 'GenericFailure');
    assert.equal(e.message, message);
    return true;
  });
}

function assertKeys(obj, keys) {
  assert.deepEqual(Object.keys(obj), keys);
  for (const k of keys) {
    const d = Object.getOwnPropertyDescriptor(obj, k);
    assert.ok(d.writable && d.enumerable && d.configurable, k);
  }
}

test('colour sequences', () => {
  const r = vk.parseColorSequenceSync(sampleColorSequence());
  assertKeys(r, ['frames']);
  assertKeys(r.frames[0], ['time', 'color']);
  assert.deepEqual(r, {
    frames: [
      { time: 0, color: 0xff0000ff },
      { time: 30, color: 1 },
      { time: 65535, color: 256 },
    ],
  });
  // Bytes 1,0,0,0 give 1 and 0,1,0,0 give 256: one little-endian word.
  const raw = colorSequenceBytes([{ time: 0, color: 0 }, { time: 0, color: 0 }]);
  raw.set([1, 0, 0, 0], 12);
  raw.set([0, 1, 0, 0], 18);
  assert.deepEqual(vk.parseColorSequenceSync(raw).frames.map((f) => f.color), [1, 256]);

  assert.deepEqual(vk.parseColorSequenceSync(colorSequenceBytes([])), { frames: [] });
  assert.equal(colorSequenceBytes([]).length, 10);
  assertGenericFailure(() => vk.parseColorSequenceSync(tooShortColorSequence()),
    'VKed payload too short: 9 bytes (min 10)');
  assertGenericFailure(() => vk.parseColorSequenceSync(colorSequenceBytes([{ time: 0, color: 0 }, { time: 1, color: 1 }]).subarray(0, 21)),
    'VKed frame table truncated: need 22 bytes, have 21');
});

test('texture sequences', () => {
  const r = vk.parseTextureSequenceSync(sampleTextureSequence());
  assertKeys(r, ['frames']);
  assertKeys(r.frames[0], ['time', 'textureId', 'scale']);
  // Scales 0, 128, 512 give 1.0, 0.5, 2.0; textureId 65535 stays 65535.
  assert.deepEqual(r.frames, [
    { time: 0, textureId: 1, scale: 1 },
    { time: 8, textureId: 65535, scale: 0.5 },
    { time: 16, textureId: 2, scale: 2 },
  ]);
  assertGenericFailure(() => vk.parseTextureSequenceSync(truncatedTextureSequence()),
    'VKes frame table truncated: need 22 bytes, have 21');
  const two = textureSequenceBytes([{ time: 1, textureId: 2, scale: 3 }, { time: 4, textureId: 5, scale: 6 }]);
  assert.equal(two.length, 22);
  assert.deepEqual(vk.parseTextureSequenceSync(two).frames,
    [{ time: 1, textureId: 2, scale: 3 / 256 }, { time: 4, textureId: 5, scale: 6 / 256 }]);
  assertGenericFailure(() => vk.parseTextureSequenceSync(Buffer.alloc(9)),
    'VKes payload too short: 9 bytes (min 10)');
});

test('texture-transform sequences', () => {
  const r = vk.parseTextureTransformSequenceSync(sampleTransformSequence());
  assertKeys(r, ['offsetStreamEnd', 'scaleStreamOffset', 'offsetFrames', 'scaleFrames']);
  assertKeys(r.offsetFrames[0], ['time', 'u', 'v']);
  assertKeys(r.scaleFrames[0], ['time', 'sx', 'sy', 'sz']);
  assert.deepEqual(r, {
    offsetStreamEnd: 42,
    scaleStreamOffset: 44,
    offsetFrames: [{ time: 0, u: 0.5, v: 0.25 }, { time: 12, u: 1, v: -1 }],
    scaleFrames: [{ time: 0, sx: 1, sy: 1, sz: 1 }, { time: 20, sx: 2, sy: 0.5, sz: 4 }],
  });

  // 24 bytes, N = 0: both streams empty, the words echoed (as unsigned).
  const empty = Buffer.alloc(24);
  empty.writeUInt32LE(0xffffffff, 12);
  empty.writeUInt32LE(1234, 16);
  assert.deepEqual(vk.parseTextureTransformSequenceSync(empty),
    { offsetStreamEnd: 4294967295, scaleStreamOffset: 1234, offsetFrames: [], scaleFrames: [] });

  assertGenericFailure(() => vk.parseTextureTransformSequenceSync(Buffer.alloc(23)),
    'VKem payload too short: 23 bytes (min 24)');
  assertGenericFailure(() => vk.parseTextureTransformSequenceSync(oversizedTransformSequence()),
    'VKem offset_frame_count suspiciously large: 1025');
  const frames = Array.from({ length: 1024 }, (_, i) => ({ time: i, u: i, v: 0 }));
  const max = vk.parseTextureTransformSequenceSync(transformSequenceBytes({ offsetFrames: frames }));
  assert.equal(max.offsetFrames.length, 1024);
  assert.deepEqual(max.offsetFrames[1023], { time: 1023, u: 1023, v: 0 });

  const two = transformSequenceBytes({ offsetFrames: [{ u: 0, v: 0 }, { time: 1, u: 0, v: 0 }] });
  assertGenericFailure(() => vk.parseTextureTransformSequenceSync(two.subarray(0, 32)),
    'sequence-parser: need 10 bytes at offset 32, buf=32');

  const bigScale = transformSequenceBytes({ scaleFrames: [] });
  bigScale.writeUInt32LE(1025, 24);
  assertGenericFailure(() => vk.parseTextureTransformSequenceSync(bigScale),
    'VKem scale_frame_count suspiciously large: 1025');
});

test('where the scale stream is found', () => {
  // N = 2: offset frames end at 42; the payload is 60 bytes. A scale stream
  // of one frame at 44 and a distinct one at 48 show which was read.
  const base = transformSequenceBytes({ offsetFrames: [{ u: 1, v: 2 }, { time: 3, u: 4, v: 5 }] });
  assert.equal(base.length, 42);
  const payload = (scaleStreamOffset) => {
    const b = Buffer.concat([base, Buffer.alloc(18)]);
    b.writeUInt32LE(scaleStreamOffset >>> 0, 16);
    b.writeUInt32LE(1, 44);  // at 44: one frame 48..60 (sx = 0, sy = 7, sz = 8)
    b.writeFloatLE(7, 52);
    b.writeFloatLE(8, 56);
    return b;
  };
  const at44 = [{ time: 0, sx: 0, sy: 7, sz: 8 }];
  const cases = [
    [48, []],  // the stored offset: the count at 48 is 0
    [0, at44],
    [100, at44],
    [58, at44],  // 58 + 4 > 60
  ];
  for (const [offset, expect] of cases) {
    const r = vk.parseTextureTransformSequenceSync(payload(offset));
    assert.equal(r.scaleStreamOffset, offset);
    assert.equal(r.offsetFrames.length, 2);
    assert.deepEqual(r.scaleFrames, expect, `scaleStreamOffset ${offset}`);
  }
  // 43 bytes: one byte left after 42, so no alignment and no scale stream.
  const r = vk.parseTextureTransformSequenceSync(Buffer.concat([base, Buffer.from([0xff])]));
  assert.deepEqual(r.scaleFrames, []);
  assert.equal(r.offsetFrames.length, 2);
});

test('argument errors', () => {
  for (const fn of [vk.parseColorSequenceSync, vk.parseTextureSequenceSync, vk.parseTextureTransformSequenceSync]) {
    assert.throws(() => fn(), { message: 'Failed to create reference from Buffer' });
    assert.throws(() => fn({ length: 10 }), { message: 'Failed to get Buffer pointer and length' });
  }
});

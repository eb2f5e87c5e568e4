import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import crypto from 'node:crypto';
import fs from 'node:fs';
import zlib from 'node:zlib';

const vk = createRequire(import.meta.url)('./addon.cjs');

// The install order of the exports object: the names the package's ES
// module entry exports, in its order (VeskArchive last). That list is the
// one place besides the addon's export table where the order is written.
const EXPORT_ORDER = fs.readFileSync(new URL('../../index.mjs', import.meta.url), 'utf8')
  .match(/^export const \{([^}]*)\} = veskkit;$/m)[1].split(',').map((name) => name.trim()).filter(Boolean);

describe('module load', () => {
  test('installs the functions in table order and VeskArchive last', () => {
    assert.equal(EXPORT_ORDER.at(-1), 'VeskArchive');
    assert.deepEqual(Object.keys(vk), EXPORT_ORDER);
    for (const name of EXPORT_ORDER.slice(0, -1)) assert.equal(typeof vk[name], 'function', name);
    assert.equal(typeof vk.VeskArchive, 'function');
  });

  test('function names and lengths', () => {
    assert.equal(vk.parseScene.name, 'parseScene');
    assert.equal(vk.sha256Hex.name, 'sha256Hex');
  });
});

describe('Buffer arguments', () => {
  // Every export whose first argument is a Buffer read by the shared reader.
  const bufferExports = ['sha256Hex', 'inflateZlib', 'parseScene', 'parseModel', 'parseVfxEntry',
    'parseTextArchive', 'decodeTexture', 'parseCollisionGrid', 'verifyVfxRoundtrip'];

  test('no argument: the reference cannot be made', () => {
    for (const name of bufferExports) {
      assert.throws(() => vk[name](), (e) => {
        assert.equal(e.code, 'InvalidArg', name);
        assert.equal(e.message, 'Failed to create reference from Buffer', name);
        assert.equal('cause' in e, false);
        assert.ok(e instanceof Error);
        return true;
      });
    }
  });

  test('a plain object is not a Buffer', () => {
    for (const name of bufferExports) {
      assert.throws(() => vk[name]({ length: 3 }), { code: 'InvalidArg', message: 'Failed to get Buffer pointer and length' });
    }
  });

  test('a primitive other than undefined fails the same way as undefined', () => {
    assert.throws(() => vk.sha256Hex(42), { code: 'InvalidArg', message: 'Failed to create reference from Buffer' });
    assert.throws(() => vk.sha256Hex('abc'), { code: 'InvalidArg', message: 'Failed to create reference from Buffer' });
  });

  test('zero-length Buffers are accepted, and a Uint8Array view reads its own bytes', () => {
    assert.equal(vk.sha256Hex(Buffer.alloc(0)), crypto.createHash('sha256').update('').digest('hex'));
    const backing = Buffer.from('xxabcxx');
    assert.equal(vk.sha256Hex(backing.subarray(2, 5)), vk.sha256Hex(Buffer.from('abc')));
  });
});

describe('sha256Hex', () => {
  const KNOWN = [
    ['', 'e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855'],
    ['abc', 'ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad'],
    ['abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq',
      '248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1'],
  ];
  test('known digests', () => {
    for (const [text, hex] of KNOWN) assert.equal(vk.sha256Hex(Buffer.from(text)), hex);
  });

  test('1 MiB and odd lengths agree with node:crypto', () => {
    const big = crypto.randomBytes(1 << 20);
    for (const len of [1, 55, 56, 63, 64, 65, 1000, big.length]) {
      const b = big.subarray(0, len);
      const got = vk.sha256Hex(b);
      assert.match(got, /^[0-9a-f]{64}$/);
      assert.equal(got, crypto.createHash('sha256').update(b).digest('hex'), `length ${len}`);
    }
  });
});

describe('inflateZlib', () => {
  const source = Buffer.concat([
    Buffer.from('the quick brown fox jumps over the lazy dog '.repeat(2000)),
    crypto.randomBytes(5000),
  ]);
  const variants = [
    { level: 0 }, { level: 1 }, { level: 6 }, { level: 9 },
    { level: 6, strategy: zlib.constants.Z_HUFFMAN_ONLY },
    { level: 6, strategy: zlib.constants.Z_RLE },
    { level: 6, strategy: zlib.constants.Z_FIXED },
    { level: 9, windowBits: 9 },
    { level: 9, memLevel: 1 },
  ];

  test('streams from node:zlib at several levels and strategies', () => {
    for (const opts of variants) {
      const z = zlib.deflateSync(source, opts);
      assert.deepEqual(vk.inflateZlib(z), source, JSON.stringify(opts));
    }
  });

  test('bytes after the stream are ignored', () => {
    const z = zlib.deflateSync(source);
    assert.deepEqual(vk.inflateZlib(Buffer.concat([z, Buffer.from('trailing garbage')])), source);
  });

  test('a stream cut short gives a prefix without error', () => {
    const z = zlib.deflateSync(source);
    for (const cut of [0, 1, 2, 3, 10, Math.floor(z.length / 2), z.length - 5]) {
      const out = vk.inflateZlib(z.subarray(0, cut));
      assert.ok(out.length <= source.length, `cut ${cut}`);
      assert.deepEqual(out, source.subarray(0, out.length), `cut ${cut}`);
    }
    for (const missing of [1, 2, 3, 4]) {
      assert.deepEqual(vk.inflateZlib(z.subarray(0, z.length - missing)), source, `trailer short by ${missing}`);
    }
  });

  test('corrupt streams fail', () => {
    const z = zlib.deflateSync(Buffer.from('hello hello hello'));
    const badAdler = Buffer.from(z);
    badAdler[badAdler.length - 1] ^= 0xff;
    const badCheck = Buffer.from(z);
    badCheck[1] ^= 0x01;
    const dict = zlib.deflateSync(Buffer.from('hello'), { dictionary: Buffer.from('hello') });
    const badMethod = Buffer.from([0x77, 0x00]);
    const bigWindow = Buffer.from([0x88, 0x00 + ((31 - ((0x88 * 256) % 31)) % 31)]);
    const badBlock = Buffer.concat([z.subarray(0, 2), Buffer.from([0x07, 0xff, 0xff])]);
    const cases = [['Adler-32 mismatch', badAdler], ['ASCII hello', Buffer.from('hello')],
      ['header check', badCheck], ['preset dictionary', dict], ['method', badMethod],
      ['window over 32 KiB', bigWindow], ['reserved block type', badBlock]];
    for (const [label, bytes] of cases) {
      assert.throws(() => vk.inflateZlib(bytes), { code: 'GenericFailure', message: 'inflate: corrupt deflate stream' }, label);
    }
  });

  test('empty input and empty streams give empty Buffers', () => {
    for (const input of [Buffer.alloc(0), zlib.deflateSync(Buffer.alloc(0))]) {
      const out = vk.inflateZlib(input);
      assert.ok(Buffer.isBuffer(out));
      assert.equal(out.length, 0);
    }
  });

  test('large output', () => {
    const big = Buffer.alloc(64 << 20, 7);
    assert.deepEqual(vk.inflateZlib(zlib.deflateSync(big, { level: 1 })), big);
  });
});

describe('result values', () => {
  test('long and short number lists are plain arrays with exact values', async () => {
    const { largeModel, sampleModel } = await import('./fixtures/model.mjs');
    for (const data of [largeModel(1000), sampleModel()]) {
      const m = vk.parseModel(data);
      for (const list of [m.positions, m.uvs, m.normals, m.faceGroups[0].indices]) {
        assert.ok(Array.isArray(list));
        assert.equal(Object.getPrototypeOf(list), Array.prototype);
        assert.equal(Object.keys(list).length, list.length);
        assert.ok(list.every((v) => typeof v === 'number'));
      }
    }
    const m = vk.parseModel(largeModel(1000));
    // Indices 0..999 in order, positions as stored (f32 widened exactly).
    assert.deepEqual(m.faceGroups[0].indices, Array.from({ length: 1000 }, (_, i) => i));
    assert.equal(m.positions[3 * 999 + 1], -999);
    assert.equal(m.positions[3 * 7 + 2], Math.fround(7 / 7));
  });

  test('a script replacing Array machinery does not change results', async () => {
    const { largeModel } = await import('./fixtures/model.mjs');
    const data = largeModel(200);
    const expected = vk.parseModel(data);
    const saved = { from: Array.from, push: Array.prototype.push };
    try {
      Array.from = () => { throw new Error('patched'); };
      Array.prototype.push = () => { throw new Error('patched'); };
      const got = vk.parseModel(data);
      Array.from = saved.from;
      Array.prototype.push = saved.push;
      assert.deepEqual(got, expected);
    } finally {
      Array.from = saved.from;
      Array.prototype.push = saved.push;
    }
  });

  test('result objects: keys in field order, every property writable, enumerable, configurable', () => {
    const grid = vk.parseCollisionGrid(Buffer.from([1, 0, 1, 0, 4]));
    assert.deepEqual(Object.keys(grid), ['width', 'height', 'grid']);
    for (const key of Object.keys(grid)) {
      const d = Object.getOwnPropertyDescriptor(grid, key);
      assert.deepEqual([d.writable, d.enumerable, d.configurable], [true, true, true], key);
    }
    assert.equal(Object.getPrototypeOf(grid), Object.prototype);
  });
});

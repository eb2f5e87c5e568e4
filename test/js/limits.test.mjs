// Calls that must fail cheaply: a huge value where a string is expected, and
// a result larger than one Buffer can hold.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { constants } from 'node:buffer';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { throwsWith } from './fixtures/errors.mjs';

const vk = createRequire(import.meta.url)('./addon.cjs');

// The message of reading `value` where a string is expected.
function stringMessage(value) {
  try {
    vk.upsertTextArchiveEntry(Buffer.alloc(4), value, 0, Buffer.alloc(0));
  } catch (err) {
    assert.equal(err.code, 'StringExpected');
    return err.message;
  }
  assert.fail('no error');
}

const wrap = (shown) => `Failed to convert JavaScript value \`${shown}\` into a string`;

describe('a value shown in a message', () => {
  test('a large value shows a bounded prefix, then an ellipsis', () => {
    const cases = [
      { name: '64 MiB Buffer', value: Buffer.alloc(64 << 20, 7), prefix: '{"type":"Buffer","data":[7,7,7,' },
      { name: 'sparse Array(1e8)', value: new Array(1e8), prefix: '[null,null,' },
      { name: 'typed array of 2^24', value: new Float32Array(1 << 24), prefix: '{"0":0,"1":0,' },
      { name: 'long string property', value: { s: 'ab'.repeat(1 << 22) }, prefix: '{"s":"abab' },
      { name: 'many short properties', value: Object.fromEntries(Array.from({ length: 1e5 }, (_, i) => ['k' + i, i])),
        prefix: '{"k0":0,"k1":1,' },
      { name: 'long function name', value: Object.defineProperty(() => {}, 'name', { value: 'f'.repeat(1e6) }),
        prefix: 'ffff' },
      { name: 'BigInt of 400 digits', value: 10n ** 400n, prefix: '1000' },
      { name: 'cut inside a surrogate pair', value: Object.defineProperty(() => {}, 'name', { value: 'a' + '😀'.repeat(200) }),
        prefix: 'a😀' },
    ];
    for (const c of cases) {
      const message = stringMessage(c.value);
      const shown = message.slice(wrap('').indexOf('`') + 1, message.lastIndexOf('`'));
      assert.ok(message.length < 400, `${c.name}: ${message.length} characters`);
      assert.ok(shown.startsWith(c.prefix), c.name);
      assert.ok(shown.endsWith('...'), c.name);
      assert.equal(shown.length, 203 - (/[\ud800-\udfff]/.test(shown) ? 1 : 0), c.name);
    }
  });

  test('a value that fits is shown whole, as JSON.stringify writes it', () => {
    const cyclic = { a: 1 };
    cyclic.self = cyclic;
    const boxed = new Number(1);
    boxed.valueOf = () => 9;
    const values = [
      {}, [], { a: 1, b: [1, 2, { c: 'x"\n\u2028' }] }, [undefined, () => 1, Symbol('s')], { u: undefined, f() {} },
      new Number(3), new String('s'), new Boolean(false), { n: boxed }, new Date(0), { toJSON: (key) => `key ${key}` },
      Buffer.from([1, 2, 3]), Buffer.alloc(0), { b: Buffer.from('hi') }, new Uint8Array([4, 5]),
      Object.assign(new Uint8Array(2), { extra: 1 }), new Float64Array([1.5, NaN]), new DataView(new ArrayBuffer(2)),
      new Map([[1, 2]]), [1, , 3], { 1: 'a', 0: 'b', z: 1 }, new Proxy([1, 2], {}), { '\ud800': '\udc00😀' },
      Object.assign(Object.create({ inherited: 1 }), { own: 2 }), [Infinity, -0, 1e21, 1e-7], { s: 'x'.repeat(150) },
      Object.assign(Buffer.from([1]), { toJSON: () => 'own toJSON' }),
      // Boxes are told by what they hold, whatever their Symbol.toStringTag says.
      Object.assign(new Number(3), { [Symbol.toStringTag]: 'X' }), Object.assign(new Boolean(false), { [Symbol.toStringTag]: 'String' }),
      { s: Object.assign(new String('s'), { [Symbol.toStringTag]: 'Y' }) }, { [Symbol.toStringTag]: 'Number', a: 1 },
      { a: 1, get [Symbol.toStringTag]() { throw new Error('tag'); } },
    ];
    for (const v of values) assert.equal(stringMessage(v), wrap(JSON.stringify(v)), String(JSON.stringify(v)));
    // Where JSON.stringify gives nothing or throws, the type is named.
    for (const v of [cyclic, { big: 1n }, { toJSON() { throw new Error('no'); } }, { toJSON: () => undefined }]) {
      assert.equal(stringMessage(v), wrap('Object'));
    }
    assert.equal(stringMessage(function named() {}), wrap('named'));
    assert.equal(stringMessage(-12n), wrap('-12'));
  });
});

describe('a result beyond the Buffer limit', () => {
  // Hosts whose limit is far beyond 4 GiB cannot show it with these inputs.
  const skip = constants.MAX_LENGTH > 2 ** 33 && 'the Buffer limit is beyond what these inputs reach';
  test('fails before anything is reserved, with the family\'s own text', { skip }, () => {
    const blob = Buffer.alloc(128 << 20);
    const blobs = Math.floor(constants.MAX_LENGTH / blob.length) + 1;
    const entries = Array.from({ length: blobs }, (_, i) => ({ fileNumber: i, name: `e${i}`, isDat: 0, rawBlob: blob }));
    // The height that takes the image just past the limit at width 65536.
    const height = Math.floor(constants.MAX_LENGTH / (65536 * 4)) + 1;
    const cases = [
      { name: 'collision image', call: () => vk.collisionGridToRgba(65536, height, Buffer.alloc(0)),
        message: `collision grid image of ${65536 * height * 4} bytes cannot be allocated` },
      { name: 'text archive', call: () => vk.serializeTextArchive({ entries }),
        message: 'text-archive: archive too large to allocate' },
    ];
    for (const c of cases) throwsWith(c.call, 'GenericFailure', c.message);
  });
});

describe('a C++ allocation failure in a synchronous call', () => {
  // Each call runs in a child process whose address space is too small for
  // what the call allocates (Node itself starts in far less).
  // AddressSanitizer reserves terabytes of shadow memory up front, so no
  // sanitized process starts under such a limit.
  const prlimit = ['/usr/bin/prlimit', '/bin/prlimit'].find((p) => fs.existsSync(p));
  const skip = (!prlimit && 'no prlimit') || (/asan/.test(process.env.LD_PRELOAD ?? '') && 'under AddressSanitizer');
  test('throws GenericFailure "out of memory" instead of ending the process', { skip }, () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-oom-'));
    try {
      // A table of 2^32 - 1 records (32 GiB) that the (sparse) file does hold.
      const huge = path.join(dir, 'huge.vesk');
      const head = Buffer.alloc(21);
      head.writeUInt32LE(0xffffffff, 16);
      fs.writeFileSync(huge, head);
      fs.truncateSync(huge, 21 + 8 * 0xffffffff);
      const cases = [
        { name: 'upsertTextArchiveEntry of 900 MiB',
          code: `vk.upsertTextArchiveEntry(Buffer.alloc(4), 'a.txt', 0, Buffer.alloc(900 << 20, 0x61))` },
        { name: 'new VeskArchive with a 32 GiB table', code: `new vk.VeskArchive(${JSON.stringify(huge)})` },
        // A result that is written where it will live: Node ends the process
        // when a Buffer of its own cannot be had.
        { name: 'collisionGridToRgba of 2.5 GiB', code: `vk.collisionGridToRgba(32768, 20480, Buffer.alloc(0))`,
          expected: 'GenericFailure: collision grid image of 2684354560 bytes cannot be allocated' },
      ];
      const addon = path.resolve(process.env.VESKKIT_ADDON ?? new URL('../../build/veskkit.node', import.meta.url).pathname);
      for (const c of cases) {
        const script = `const vk = require(${JSON.stringify(addon)});
          try { ${c.code}; console.log('returned'); } catch (e) { console.log(e.code + ': ' + e.message); }`;
        const out = spawnSync(prlimit, [`--as=${2600 * 2 ** 20}`, process.execPath, '-e', script], { encoding: 'utf8' });
        assert.equal(out.signal, null, `${c.name}: ${out.stderr.split('\n')[0]}`);
        assert.equal(out.stdout.trim(), c.expected ?? 'GenericFailure: out of memory', c.name);
      }
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
});

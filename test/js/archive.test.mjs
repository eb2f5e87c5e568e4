import { createRequire } from 'node:module';
import { test, describe, before, after } from 'node:test';
import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { execFileSync, spawnSync } from 'node:child_process';
import {
  HEADER_HEX,
  workedExample,
  emptyArchive,
  mixedEntries,
  expectedById,
  entryHeader,
  rawArchive,
  singleEntryArchive,
  randomBytes,
  gameEntries,
  invalid,
} from './fixtures/archive.mjs';
import { errorLike } from './fixtures/errors.mjs';

const vk = createRequire(import.meta.url)('./addon.cjs');
const { VeskArchive } = vk;

const UNWRAP = 'Failed to unwrap exclusive reference of `VeskArchive` type from napi value';
const SHORT = 'failed to fill whole buffer';

let dir;
before(() => {
  dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-archive-js-'));
});
after(() => {
  fs.rmSync(dir, { recursive: true, force: true });
});

let fileNo = 0;
function fileWith(bytes) {
  const p = path.join(dir, `f${fileNo++}.vesk`);
  fs.writeFileSync(p, bytes);
  return p;
}
function freshPath() {
  return path.join(dir, `out${fileNo++}.vesk`);
}
// Every way of writing an archive, as bytes.
const writers = {
  bytesSync: (h, e) => vk.veskArchiveBytesSync(h, e),
  saveSync: (h, e) => {
    const p = freshPath();
    assert.equal(vk.veskArchiveSaveSync(h, e, p), undefined);
    return fs.readFileSync(p);
  },
};

describe('archive writer output', () => {
  for (const [name, write] of Object.entries(writers)) {
    test(`${name}: empty archive and the worked example, byte for byte`, () => {
      for (const fx of [emptyArchive(), workedExample()]) {
        const out = write(fx.headerHex, fx.entries);
        assert.ok(Buffer.isBuffer(out));
        assert.deepEqual(out, fx.bytes);
      }
      assert.equal(write(HEADER_HEX, []).length, 21);
      assert.equal(write(HEADER_HEX, workedExample().entries).length, 45);
    });
  }

  test('both writers give the same bytes, and upper-case header digits decode alike', () => {
    const { entries } = mixedEntries(10);
    const a = writers.bytesSync(HEADER_HEX, entries);
    const b = writers.saveSync(HEADER_HEX.toUpperCase(), entries);
    assert.deepEqual(a, b);
    assert.deepEqual(a.subarray(0, 16), Buffer.from(HEADER_HEX, 'hex'));
  });

  test('entries are stored raw unless zlib makes them strictly smaller', () => {
    const cases = [
      { data: Buffer.alloc(0), compressed: 0 },
      { data: Buffer.from('12345678'), compressed: 0 },
      { data: randomBytes(5000, 3), compressed: 0 },
      { data: Buffer.alloc(1000), compressed: 1 },
    ];
    const out = vk.veskArchiveBytesSync(HEADER_HEX, cases.map((c, i) => ({ entryId: i, creationDate: 9, data: c.data })));
    cases.forEach((c, i) => {
      const off = out.readUInt32LE(25 + 8 * i);
      assert.equal(out.readUInt32LE(off), 9);
      assert.equal(out.readUInt32LE(off + 4), c.data.length);
      const stored = out.readUInt32LE(off + 8);
      assert.equal(out[off + 12], c.compressed);
      const bytes = out.subarray(off + 13, off + 13 + stored);
      if (c.compressed) {
        assert.ok(stored < 100);
        assert.deepEqual(zlib.inflateSync(bytes), c.data);
      } else {
        assert.deepEqual(bytes, c.data);
      }
    });
  });

  test('each entry is stored exactly as it would be alone', () => {
    // Nothing of one entry's compression may carry over into the next.
    const entries = gameEntries(500);
    const all = vk.veskArchiveBytesSync(HEADER_HEX, entries);
    const stored = (archive, i) => {
      const off = archive.readUInt32LE(25 + 8 * i);
      return archive.subarray(off, off + 13 + archive.readUInt32LE(off + 8));
    };
    entries.forEach((e, i) => {
      const alone = vk.veskArchiveBytesSync(HEADER_HEX, [e]);
      assert.deepEqual(stored(all, i), stored(alone, 0), `entry ${i}`);
    });
  });

  test('veskArchiveSaveSync replaces an existing file', () => {
    const p = fileWith(randomBytes(10000, 5));
    vk.veskArchiveSaveSync(HEADER_HEX, [], p);
    assert.deepEqual(fs.readFileSync(p), emptyArchive().bytes);
  });

  test('a missing directory fails with the system message and leaves no file', () => {
    const p = path.join(dir, 'no-such-dir', 'a.vesk');
    assert.throws(
      () => vk.veskArchiveSaveSync(HEADER_HEX, workedExample().entries, p),
      errorLike('GenericFailure', `save_archive: write '${p}' failed: No such file or directory (os error 2)`),
    );
    assert.equal(fs.existsSync(path.dirname(p)), false);
  });

  test('a path with a NUL byte is refused, not cut at the NUL', () => {
    const sub = fs.mkdtempSync(path.join(dir, 'nul-'));
    const p = path.join(sub, 'a.vesk') + '\0/../b';
    assert.throws(
      () => vk.veskArchiveSaveSync(HEADER_HEX, [], p),
      errorLike('GenericFailure', `save_archive: write '${p}' failed: file name contained an unexpected NUL byte`),
    );
    assert.deepEqual(fs.readdirSync(sub), []);
  });

  test('the temporary file lives in TMPDIR and is gone afterwards', (t) => {
    const saved = process.env.TMPDIR;
    t.after(() => {
      if (saved === undefined) delete process.env.TMPDIR;
      else process.env.TMPDIR = saved;
    });
    const tmp = fs.mkdtempSync(path.join(dir, 'tmp-'));
    process.env.TMPDIR = tmp;
    const fx = workedExample();
    assert.deepEqual(vk.veskArchiveBytesSync(fx.headerHex, fx.entries), fx.bytes);
    assert.deepEqual(fs.readdirSync(tmp), []);

    const gone = path.join(tmp, 'gone');
    process.env.TMPDIR = gone;
    assert.throws(
      () => vk.veskArchiveBytesSync(fx.headerHex, fx.entries),
      errorLike(
        'GenericFailure',
        new RegExp(`^save_archive: write '${gone}/veskkit-build-\\d+\\.tmp' failed: No such file or directory \\(os error 2\\)$`),
      ),
    );
  });
});

describe('archive round trips', () => {
  test('every entry written reads back equal, duplicates resolving to the last', () => {
    const { headerHex, entries } = mixedEntries(60);
    const p = freshPath();
    vk.veskArchiveSaveSync(headerHex, entries, p);
    const a = new VeskArchive(p);
    assert.deepEqual(a.entryIds(), entries.map((e) => e.entryId));
    const expected = expectedById(entries);
    assert.ok(expected.size < entries.length);
    for (const [id, data] of expected) {
      assert.equal(a.hasEntry(id), true);
      const got = a.readEntrySync(id);
      assert.ok(Buffer.isBuffer(got));
      assert.deepEqual(got, data, `entry ${id}`);
    }
    assert.equal(a.hasEntry(998), false);
  });

  test('the bytes of veskArchiveBytesSync open as the same archive', () => {
    const { headerHex, entries } = mixedEntries(20);
    const a = new VeskArchive(fileWith(vk.veskArchiveBytesSync(headerHex, entries)));
    for (const [id, data] of expectedById(entries)) assert.deepEqual(a.readEntrySync(id), data);
  });
});

describe('VeskArchive reader', () => {
  test('an empty archive lists nothing and finds nothing', () => {
    const a = new VeskArchive(fileWith(emptyArchive().bytes));
    assert.deepEqual(a.entryIds(), []);
    assert.equal(a.hasEntry(0), false);
    assert.throws(() => a.readEntrySync(0), errorLike('GenericFailure', 'VESK entry 0 not found'));
  });

  test('files too short for what they promise fail at construction', () => {
    const cases = {
      '19 bytes': emptyArchive().bytes.subarray(0, 19),
      'table past the end': rawArchive({ count: 2, table: [[1, 21]] }),
      'count 4294967295 in 25 bytes': Buffer.concat([rawArchive({ count: 4294967295 }), Buffer.alloc(4)]),
      'entry header past the end': rawArchive({ table: [[1, 4000]] }),
      'entry header partly past the end': rawArchive({ table: [[1, 29]], tail: Buffer.alloc(12) }),
    };
    for (const [name, bytes] of Object.entries(cases)) {
      assert.throws(() => new VeskArchive(fileWith(bytes)), errorLike('GenericFailure', SHORT), name);
    }
  });

  test('a 20-byte file with count 0 opens: the reserved byte is never read', () => {
    const a = new VeskArchive(fileWith(emptyArchive().bytes.subarray(0, 20)));
    assert.deepEqual(a.entryIds(), []);
  });

  test('entry edge cases', () => {
    const hello = zlib.deflateSync(Buffer.from('hello'));
    const cases = [
      { name: 'stored size 0', entry: entryHeader(0, 0, 0, 0), data: '' },
      { name: 'compressed byte 1', entry: Buffer.concat([entryHeader(0, 5, hello.length, 1), hello]), data: 'hello' },
      { name: 'compressed byte 2', entry: Buffer.concat([entryHeader(0, 5, hello.length, 2), hello]), data: 'hello' },
      {
        name: 'uncompressedSize disagrees',
        entry: Buffer.concat([entryHeader(0, 999, hello.length, 1), hello]),
        data: 'hello',
      },
      { name: 'stored bytes past the end', entry: Buffer.concat([entryHeader(0, 9, 9, 0), Buffer.from('abc')]), error: SHORT },
      { name: 'huge stored size', entry: Buffer.concat([entryHeader(0, 9, 4294967295, 0), Buffer.from('abc')]), error: SHORT },
      {
        name: 'bad zlib data',
        entry: Buffer.concat([entryHeader(0, 5, 5, 1), Buffer.from('hello')]),
        error: 'inflate: corrupt deflate stream',
      },
    ];
    for (const c of cases) {
      const a = new VeskArchive(fileWith(singleEntryArchive(c.entry)));
      assert.equal(a.hasEntry(1), true, c.name);
      if (c.error) {
        assert.throws(() => a.readEntrySync(1), errorLike('GenericFailure', c.error), c.name);
        assert.throws(() => a.readEntrySync(1), errorLike('GenericFailure', c.error), `${c.name}, again`);
      } else {
        const got = a.readEntrySync(1);
        assert.ok(Buffer.isBuffer(got), c.name);
        assert.equal(got.toString('latin1'), c.data, c.name);
      }
    }
  });

  test('duplicate ids are listed twice and read the later record', () => {
    const tail = Buffer.concat([entryHeader(0, 3, 3, 0), Buffer.from('old'), entryHeader(0, 3, 3, 0), Buffer.from('new')]);
    const a = new VeskArchive(fileWith(rawArchive({ table: [[5, 45], [6, 45], [5, 61]], tail })));
    assert.deepEqual(a.entryIds(), [5, 6, 5]);
    assert.equal(a.readEntrySync(5).toString(), 'new');
    assert.equal(a.readEntrySync(6).toString(), 'old');
  });

  test('entryIds returns a fresh array each time', () => {
    const a = new VeskArchive(fileWith(vk.veskArchiveBytesSync(HEADER_HEX, workedExample().entries)));
    const ids = a.entryIds();
    ids.push(99);
    ids[0] = 1;
    assert.deepEqual(a.entryIds(), [7]);
    assert.notEqual(a.entryIds(), a.entryIds());
  });

  test('ids are read as unsigned 32-bit numbers', () => {
    const fx = { entries: [{ entryId: 4294967295, creationDate: 0, data: Buffer.from('top') }] };
    const a = new VeskArchive(fileWith(vk.veskArchiveBytesSync(HEADER_HEX, fx.entries)));
    assert.deepEqual(a.entryIds(), [4294967295]);
    assert.equal(a.readEntrySync(-1).toString(), 'top');
    assert.equal(a.hasEntry(4294967295.9), true);
  });

  test('a path with a NUL byte opens nothing, not the file before the NUL', () => {
    const p = fileWith(workedExample().bytes);
    assert.throws(() => new VeskArchive(`${p}\0x`), errorLike('GenericFailure', 'file name contained an unexpected NUL byte'));
  });

  test('a missing file and a deleted file give the system error', () => {
    assert.throws(
      () => new VeskArchive(path.join(dir, 'missing.vesk')),
      errorLike('GenericFailure', 'No such file or directory (os error 2)'),
    );
    const p = fileWith(vk.veskArchiveBytesSync(HEADER_HEX, workedExample().entries));
    const a = new VeskArchive(p);
    fs.unlinkSync(p);
    assert.deepEqual(a.entryIds(), [7]);
    assert.equal(a.hasEntry(7), true);
    assert.throws(() => a.readEntrySync(7), errorLike('GenericFailure', 'No such file or directory (os error 2)'));
    // A failed call leaves the object usable once the file is back.
    fs.writeFileSync(p, vk.veskArchiveBytesSync(HEADER_HEX, workedExample().entries));
    assert.equal(a.readEntrySync(7).toString(), 'abc');
  });

  test('argument errors', () => {
    assert.throws(() => new VeskArchive(), errorLike('StringExpected', /.+/));
    assert.throws(() => new VeskArchive(42), errorLike('StringExpected', /42/));
    const a = new VeskArchive(fileWith(emptyArchive().bytes));
    for (const method of ['hasEntry', 'readEntrySync']) {
      assert.throws(() => a[method]('1'), errorLike('NumberExpected', /String/), method);
      assert.throws(() => a[method](), errorLike('NumberExpected', /Undefined/), method);
    }
  });

  test('a method detached onto another object throws and reads no argument', () => {
    // The status is napi_unwrap's own for an object that carries no record.
    const foreign = (e) => e.message === UNWRAP && e.code === 'InvalidArg';
    const proto = VeskArchive.prototype;
    for (const self of [{}, Object.create(proto), undefined]) {
      assert.throws(() => proto.hasEntry.call(self, 1), foreign);
      assert.throws(() => proto.entryIds.call(self), foreign);
      // The argument is not read first: a bad one does not change the error.
      assert.throws(() => proto.readEntrySync.call(self, 'not a number'), foreign);
    }
  });
});

describe('header text', () => {
  const cases = [
    { text: invalid.oddHeaderHex, message: 'header_hex decode: Odd number of digits' },
    { text: invalid.longHeaderHex, message: 'header_hex must be 32 hex chars (16 bytes), got 17 bytes' },
    { text: '', message: 'header_hex must be 32 hex chars (16 bytes), got 0 bytes' },
    { text: invalid.prefixedHeaderHex, message: "header_hex decode: Invalid character 'x' at position 1" },
    { text: '0'.repeat(31) + 'é', message: 'header_hex decode: Odd number of digits' },
    { text: '0'.repeat(30) + 'é', message: "header_hex decode: Invalid character 'Ã' at position 30" },
    { text: '0'.repeat(30) + "'0", message: "header_hex decode: Invalid character '\\'' at position 30" },
    { text: '0'.repeat(30) + '\n0', message: "header_hex decode: Invalid character '\\n' at position 30" },
  ];
  for (const [name, write] of Object.entries(writers)) {
    test(`${name} refuses bad header text and writes nothing`, () => {
      for (const c of cases) {
        const p = freshPath();
        const run =
          name === 'saveSync'
            ? () => vk.veskArchiveSaveSync(c.text, workedExample().entries, p)
            : () => write(c.text, workedExample().entries);
        assert.throws(run, errorLike('GenericFailure', c.message), JSON.stringify(c.text));
        assert.equal(fs.existsSync(p), false);
      }
    });
  }
});

describe('entries argument', () => {
  const data = Buffer.from('x');
  const cases = [
    { name: 'not an array', entries: invalid.entriesNotArray, code: 'InvalidArg', message: 'Given napi value is not an array' },
    { name: 'a typed array', entries: new Uint8Array(2), code: 'InvalidArg', message: 'Given napi value is not an array' },
    { name: 'missing entryId', entries: [{ creationDate: 0, data }], code: 'InvalidArg', message: 'Missing field `entryId`' },
    {
      name: 'missing creationDate',
      entries: invalid.entriesMissingCreationDate,
      code: 'InvalidArg',
      message: 'Missing field `creationDate`',
    },
    { name: 'missing data', entries: [{ entryId: 1, creationDate: 0 }], code: 'InvalidArg', message: 'Missing field `data`' },
    { name: 'a number element', entries: [5], code: 'InvalidArg', message: 'Missing field `entryId`' },
    { name: 'a string element', entries: ['abc'], code: 'InvalidArg', message: 'Missing field `entryId`' },
    {
      name: 'null creationDate',
      entries: invalid.entriesNullCreationDate,
      code: 'NumberExpected',
      message: /Null.* on VeskArchiveEntryInput\.creationDate$/,
    },
    {
      name: 'string entryId',
      entries: [{ entryId: '1', creationDate: 0, data }],
      code: 'NumberExpected',
      message: /String.* on VeskArchiveEntryInput\.entryId$/,
    },
    {
      name: 'data a string',
      entries: [{ entryId: 1, creationDate: 0, data: 'abc' }],
      code: 'InvalidArg',
      message: 'Failed to create reference from Buffer on VeskArchiveEntryInput.data',
    },
    {
      name: 'data a plain object',
      entries: [{ entryId: 1, creationDate: 0, data: {} }],
      code: 'InvalidArg',
      message: 'Failed to get Buffer pointer and length on VeskArchiveEntryInput.data',
    },
    {
      name: 'second element bad',
      entries: [{ entryId: 1, creationDate: 0, data }, { entryId: 2, creationDate: 0, data: null }],
      code: 'InvalidArg',
      message: 'Failed to create reference from Buffer on VeskArchiveEntryInput.data',
    },
  ];
  for (const [name, write] of Object.entries(writers)) {
    test(`${name}: each bad entries argument has its status and message`, () => {
      for (const c of cases) {
        assert.throws(
          () => write(HEADER_HEX, c.entries),
          (e) => {
            assert.equal(e.code, c.code, c.name);
            if (c.message instanceof RegExp) assert.match(e.message, c.message, c.name);
            else assert.equal(e.message, c.message, c.name);
            return true;
          },
        );
      }
    });
  }

  test('a null element or a hole cannot have its properties read', () => {
    for (const entries of [[null], [undefined], [, { entryId: 1, creationDate: 0, data }]]) {
      assert.throws(() => vk.veskArchiveBytesSync(HEADER_HEX, entries), TypeError);
    }
  });

  test('a sparse array of length 4294967295 fails at its first bad element', () => {
    const sparse = [];
    sparse.length = 4294967295;
    assert.throws(() => vk.veskArchiveBytesSync(HEADER_HEX, sparse), TypeError);
    sparse[0] = { entryId: 1, creationDate: 0, data: Buffer.from('a') };
    sparse[1] = 7;
    assert.throws(() => vk.veskArchiveBytesSync(HEADER_HEX, sparse), errorLike('InvalidArg', 'Missing field `entryId`'));
  });

  test('a throwing getter reaches the caller unchanged', () => {
    const boom = new Error('boom');
    const entries = [{ entryId: 1, get creationDate() { throw boom; }, data }];
    assert.throws(() => vk.veskArchiveBytesSync(HEADER_HEX, entries), (e) => e === boom);
  });

  test('arguments are read in order before the header is decoded', () => {
    const p = freshPath();
    // headerHex not a string wins over bad entries.
    assert.throws(() => vk.veskArchiveSaveSync(1, {}, p), errorLike('StringExpected', /1/));
    // Bad entries win over a bad header text.
    assert.throws(() => vk.veskArchiveSaveSync('zz', {}, p), errorLike('InvalidArg', 'Given napi value is not an array'));
    // outPath is read before the header text is decoded.
    assert.throws(() => vk.veskArchiveSaveSync('zz', [], 5), errorLike('StringExpected', /5/));
    assert.throws(() => vk.veskArchiveSaveSync(HEADER_HEX, []), errorLike('StringExpected', /.+/));
    assert.equal(fs.existsSync(p), false);
  });
});

describe('a Buffer detached while the arguments are read', () => {
  // A getter of a later entry detaches an earlier entry's memory: the writers
  // then see that entry as the empty Buffer it has become, never the freed bytes.
  const entriesDetachingFirst = () => {
    const first = Buffer.alloc(100000, 1);
    return [
      { entryId: 1, creationDate: 0, data: first },
      { get entryId() { structuredClone(first.buffer, { transfer: [first.buffer] }); return 2; }, creationDate: 0, data: Buffer.from('x') },
    ];
  };
  const expected = () => vk.veskArchiveBytesSync(HEADER_HEX, [
    { entryId: 1, creationDate: 0, data: Buffer.alloc(0) }, { entryId: 2, creationDate: 0, data: Buffer.from('x') }]);

  for (const [name, write] of Object.entries(writers)) {
    test(name, () => assert.deepEqual(write(HEADER_HEX, entriesDetachingFirst()), expected()));
  }
  test('veskArchiveSave', async () => {
    const p = freshPath();
    await vk.veskArchiveSave(HEADER_HEX, entriesDetachingFirst(), p);
    assert.deepEqual(fs.readFileSync(p), expected());
  });
});

describe('paths that are FIFOs', () => {
  // Each call runs in a child process with a deadline: a call that blocks
  // would stall the JavaScript thread, and so any timer of this process.
  test('fail at once instead of waiting for the other end', () => {
    const sub = fs.mkdtempSync(path.join(dir, 'fifo-'));
    const fifo = path.join(sub, 'pipe');
    execFileSync('mkfifo', [fifo]);
    const archivePath = path.join(sub, 'a.vesk');
    fs.writeFileSync(archivePath, vk.veskArchiveBytesSync(HEADER_HEX, workedExample().entries));
    const addon = path.resolve(process.env.VESKKIT_ADDON ?? new URL('../../build/veskkit.node', import.meta.url).pathname);
    // Positioned reads are what a FIFO refuses; a write end needs a reader.
    const readFailure = 'Illegal seek (os error 29)';
    const saveFailure = `save_archive: write '${fifo}' failed: No such device or address (os error 6)`;
    const cases = [
      { name: 'new VeskArchive', code: `new vk.VeskArchive(${JSON.stringify(fifo)})`, message: readFailure },
      { name: 'readEntrySync of an archive that became a FIFO',
        code: `const a = new vk.VeskArchive(${JSON.stringify(archivePath)});
          fs.renameSync(${JSON.stringify(fifo)}, ${JSON.stringify(archivePath)});
          try { a.readEntrySync(a.entryIds()[0]); } finally { fs.renameSync(${JSON.stringify(archivePath)}, ${JSON.stringify(fifo)}); }`,
        message: readFailure },
      { name: 'veskArchiveSaveSync', code: `vk.veskArchiveSaveSync(${JSON.stringify(HEADER_HEX)}, [], ${JSON.stringify(fifo)})`,
        message: saveFailure },
      { name: 'veskArchiveSave', code: `await vk.veskArchiveSave(${JSON.stringify(HEADER_HEX)}, [], ${JSON.stringify(fifo)})`,
        message: saveFailure },
    ];
    for (const c of cases) {
      const script = `const vk = require(${JSON.stringify(addon)}); const fs = require('node:fs');
        (async () => { try { ${c.code}; console.log(JSON.stringify({ returned: true })); }
        catch (e) { console.log(JSON.stringify({ code: e.code, message: e.message })); } })();`;
      const out = spawnSync(process.execPath, ['-e', script], { encoding: 'utf8', timeout: 10000 });
      assert.equal(out.signal, null, `${c.name}: blocked until killed`);
      assert.deepEqual(JSON.parse(out.stdout), { code: 'GenericFailure', message: c.message }, c.name);
      assert.ok(fs.statSync(fifo).isFIFO(), `${c.name}: the FIFO stays`);
    }
  });
});

describe('a save over an existing file', () => {
  test('replaces the file a symbolic link leads to and keeps the permission bits', async () => {
    const sub = fs.mkdtempSync(path.join(dir, 'replace-'));
    const target = path.join(sub, 'target.vesk');
    const image = vk.veskArchiveBytesSync(HEADER_HEX, workedExample().entries);
    const saves = {
      saveSync: (p) => vk.veskArchiveSaveSync(HEADER_HEX, workedExample().entries, p),
      save: (p) => vk.veskArchiveSave(HEADER_HEX, workedExample().entries, p),
    };
    const cases = [
      { name: 'mode 0600', mode: 0o600, via: target },
      { name: 'mode 0751', mode: 0o751, via: target },
      { name: 'through a relative link', mode: 0o640, via: path.join(sub, 'link'), link: 'target.vesk' },
      { name: 'through a link to a link', mode: 0o604, via: path.join(sub, 'link2'), link: 'link' },
    ];
    for (const [how, save] of Object.entries(saves)) {
      for (const c of cases) {
        fs.writeFileSync(target, 'old');
        fs.chmodSync(target, c.mode);
        if (c.link && !fs.existsSync(c.via)) fs.symlinkSync(c.link, c.via);
        await save(c.via);
        const name = `${how}, ${c.name}`;
        assert.deepEqual(fs.readFileSync(target), image, name);
        assert.equal(fs.statSync(target).mode & 0o7777, c.mode, name);
        if (c.link) assert.equal(fs.readlinkSync(c.via), c.link, name);
        assert.deepEqual(fs.readdirSync(sub).filter((n) => !['target.vesk', 'link', 'link2'].includes(n)), [], name);
      }
    }
  });
});

import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  textArchivePayload,
  lineBlob,
  datLiteralBlob,
  exampleArchive,
  validTextArchives,
  invalidTextArchives,
} from './fixtures/text.mjs';
import { throwsWith } from './fixtures/errors.mjs';

const vk = createRequire(import.meta.url)('./addon.cjs');

const TAG = [0xee, 0x3e, 0x32, 0x01];
const f64Bytes = (v) => {
  const b = Buffer.alloc(8);
  b.writeDoubleLE(v);
  return [...b];
};
const oneEntry = (e) => textArchivePayload({ entries: [{ fileNumber: 1, isDat: 0, rawBlob: Buffer.alloc(0), ...e }] });
// Plain copies for deepEqual: Buffers compare by content.
const plain = (archive) => ({
  ...archive,
  entries: archive.entries.map((e) => ({ ...e })),
});

describe('parseTextArchive', () => {
  test('worked examples', () => {
    const example = exampleArchive();
    assert.equal(example.length, 23);
    assert.deepEqual(
      example,
      Buffer.from([1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0x61, 0, 0, 0, 0, 2, 0, 0, 0, 1, 2]),
    );
    const parsed = vk.parseTextArchive(example);
    assert.deepEqual(Object.keys(parsed), ['entries']);
    assert.deepEqual(plain(parsed), { entries: [{ fileNumber: 1, name: 'a', isDat: 0, rawBlob: Buffer.from([1, 2]) }] });

    const timed = Buffer.concat([example, Buffer.alloc(8), Buffer.from(TAG)]);
    assert.equal(timed.length, 35);
    const withTime = vk.parseTextArchive(timed);
    assert.deepEqual(Object.keys(withTime), ['entries', 'oleTime']);
    assert.equal(withTime.oleTime, 0);

    const entry = { fileNumber: 1, name: 'a', isDat: 0, rawBlob: Buffer.from([1, 2]) };
    assert.deepEqual(vk.serializeTextArchive({ entries: [entry] }), example);
    assert.deepEqual(vk.serializeTextArchive({ entries: [entry], oleTime: 0 }), timed);

    const empty = vk.parseTextArchive(Buffer.from([0, 0, 0, 0]));
    assert.deepEqual(empty, { entries: [] });
    assert.equal('oleTime' in empty, false);
  });

  test('fixtures parse to their expected objects', () => {
    for (const { what, data, expected } of validTextArchives()) {
      assert.deepEqual(plain(vk.parseTextArchive(data, true)), expected, what);
    }
    for (const { what, data, message } of invalidTextArchives()) {
      throwsWith(() => vk.parseTextArchive(data), 'GenericFailure', message, what);
    }
  });

  test('reader failures name their values', () => {
    const blobOverrun = exampleArchive();
    blobOverrun[17] = 9;
    const u32 = (v) => {
      const b = Buffer.alloc(4);
      b.writeUInt32LE(v);
      return [...b];
    };
    const cases = [
      [[], 'text-archive: read u32 at pos 0 but buf len is 0'],
      [[1, 0, 0, 0, 5, 0], 'text-archive: read u32 at pos 4 but buf len is 6'],
      [[...u32(1), ...u32(1), ...u32(100)], 'text-archive: name_len 100 overruns buffer at pos 12'],
      [[...blobOverrun], 'text-archive: blob_size 9 overruns buffer at pos 21 (total 23)'],
      [[...u32(1), ...u32(1), ...u32(1), 0x61, 0, 0], 'text-archive: read u32 at pos 13 but buf len is 15'],
      // Counts that no payload this size could hold fail at the first
      // missing entry instead of reserving room for them.
      [u32(0xffffffff), 'text-archive: read u32 at pos 4 but buf len is 4'],
      [[...u32(0x10000000), ...Array(40).fill(0)], 'text-archive: read u32 at pos 44 but buf len is 44'],
    ];
    for (const [bytes, message] of cases) {
      throwsWith(() => vk.parseTextArchive(Buffer.from(bytes)), 'GenericFailure', message);
    }
  });

  test('trailer only when exactly 12 bytes end in the tag', () => {
    const example = exampleArchive();
    const cases = [
      { tail: [...f64Bytes(44123.5), ...TAG], oleTime: 44123.5 },
      { tail: [...f64Bytes(44123.5), 0xee, 0x3e, 0x32, 0x00] },
      { tail: [0, ...f64Bytes(44123.5), ...TAG] },
      { tail: [...f64Bytes(44123.5), ...TAG].slice(1) },
    ];
    for (const { tail, oleTime } of cases) {
      const parsed = vk.parseTextArchive(Buffer.concat([example, Buffer.from(tail)]));
      assert.equal(parsed.entries.length, 1);
      assert.equal(parsed.oleTime, oleTime, `tail of ${tail.length}`);
      assert.equal('oleTime' in parsed, oleTime !== undefined);
    }
  });

  test('decode flag', () => {
    const data = textArchivePayload({
      entries: [
        { fileNumber: 1, name: 'a.txt', isDat: 0, rawBlob: lineBlob(['hi']) },
        { fileNumber: 2, name: 'b.Dat', isDat: 0, rawBlob: datLiteralBlob(['yo']) },
      ],
    });
    const decoded = vk.parseTextArchive(data, true);
    assert.deepEqual(Object.keys(decoded.entries[0]), ['fileNumber', 'name', 'isDat', 'rawBlob', 'decoded']);
    assert.deepEqual(decoded.entries[0].decoded, Buffer.from('hi\n'));
    assert.deepEqual(decoded.entries[1].decoded, Buffer.from('yo\r'));
    for (const flag of [false, null, undefined]) {
      const parsed = vk.parseTextArchive(data, flag);
      for (const e of parsed.entries) assert.equal('decoded' in e, false, String(flag));
    }
    for (const e of vk.parseTextArchive(data).entries) assert.equal('decoded' in e, false);
    throwsWith(() => vk.parseTextArchive(data, 1), 'BooleanExpected', /./);
  });

  test('result objects are plain, with owned Buffers', () => {
    const data = exampleArchive();
    const parsed = vk.parseTextArchive(data, true);
    for (const obj of [parsed, parsed.entries[0]]) {
      assert.equal(Object.getPrototypeOf(obj), Object.prototype);
      for (const key of Object.keys(obj)) {
        const d = Object.getOwnPropertyDescriptor(obj, key);
        assert.ok(d.writable && d.enumerable && d.configurable, key);
      }
    }
    assert.ok(Array.isArray(parsed.entries));
    assert.ok(Buffer.isBuffer(parsed.entries[0].rawBlob));
    data[21] = 0x99;
    assert.deepEqual(parsed.entries[0].rawBlob, Buffer.from([1, 2]));
  });

  test('argument errors', () => {
    throwsWith(() => vk.parseTextArchive(), 'InvalidArg', 'Failed to create reference from Buffer');
    throwsWith(() => vk.parseTextArchive({}), 'InvalidArg', 'Failed to get Buffer pointer and length');
  });
});

describe('names are decoded as TextDecoder decodes them', () => {
  // Well-formed and ill-formed sequences, the Unicode standard's examples of
  // maximal subparts among them.
  const sequences = [
    [0x61],
    [0xc3, 0xa9],
    [0xe2, 0x82, 0xac],
    [0xf0, 0x9f, 0x98, 0x80],
    [0xef, 0xbb, 0xbf, 0x61], // a leading BOM is kept
    [0x80],
    [0xbf, 0x80],
    [0xc0, 0xaf],
    [0xc1, 0xbf],
    [0xc2],
    [0xc2, 0x41],
    [0xdf, 0xc2, 0xa9],
    [0xe0, 0x80, 0xaf],
    [0xe0, 0x9f, 0xbf],
    [0xe0, 0xa0],
    [0xe0, 0xa0, 0x41],
    [0xed, 0xa0, 0x80],
    [0xed, 0xbf, 0xbf],
    [0xed, 0xa0, 0xbd, 0xed, 0xb2, 0xa9],
    [0xef, 0xbf],
    [0xf0, 0x80, 0x80, 0x80],
    [0xf0, 0x8f, 0xbf, 0xbf],
    [0xf0, 0x90, 0x80],
    [0xf0, 0x90, 0x80, 0x41],
    [0xf4, 0x8f, 0xbf, 0xbf],
    [0xf4, 0x90, 0x80, 0x80],
    [0xf5, 0x80, 0x80, 0x80],
    [0xf8, 0x88, 0x80, 0x80, 0x80],
    [0xfc, 0x84, 0x80, 0x80, 0x80, 0x80],
    [0xfe],
    [0xff],
    [0xfe, 0xfe, 0xff, 0xff],
    [0x61, 0xf1, 0x80, 0x80, 0xe1, 0x80, 0xc2, 0x62, 0x80, 0x63, 0x80, 0xbf, 0x64],
    [0xe1, 0x80, 0xe2, 0xf0, 0x91, 0x92, 0xf1, 0xbf, 0x41],
    [0x41, 0xc0, 0xaf, 0x41, 0xf4, 0x80, 0x80, 0x41],
    [0x00, 0x7f],
  ];
  const decoder = new TextDecoder('utf-8', { ignoreBOM: true });
  test('table of sequences', () => {
    for (const seq of sequences) {
      const name = Buffer.from(seq);
      const parsed = vk.parseTextArchive(oneEntry({ name }));
      const hex = name.toString('hex');
      assert.equal(parsed.entries[0].name, decoder.decode(name), hex);
      const wellFormed = !parsed.entries[0].name.includes('\ufffd');
      assert.equal(vk.verifyTextArchiveRoundtrip(oneEntry({ name })).ok, wellFormed, hex);
    }
  });
});

describe('verifyTextArchiveRoundtrip', () => {
  test('results', () => {
    const example = exampleArchive();
    const cases = [
      { what: 'empty archive', data: Buffer.from([0, 0, 0, 0]), ok: true, diff: -1 },
      { what: 'empty buffer', data: Buffer.alloc(0), ok: false, diff: 0 },
      { what: 'unreadable', data: example.subarray(0, 22), ok: false, diff: 0 },
      { what: 'example', data: example, ok: true, diff: -1 },
      { what: 'with trailer', data: Buffer.concat([example, Buffer.from([...f64Bytes(-0), ...TAG])]), ok: true, diff: -1 },
      { what: '13-byte tail', data: Buffer.concat([example, Buffer.alloc(1), Buffer.from([...f64Bytes(1), ...TAG])]), ok: false, diff: 0 },
      { what: 'untagged 12 bytes', data: Buffer.concat([example, Buffer.alloc(12)]), ok: false, diff: 0 },
      { what: 'FF name', data: oneEntry({ name: Buffer.from([0xff]) }), ok: false, diff: 8 },
    ];
    for (const { what, data, ok, diff } of cases) {
      const r = vk.verifyTextArchiveRoundtrip(data);
      assert.deepEqual(Object.keys(r), ['ok', 'sizeBytes', 'firstDiffByte'], what);
      assert.deepEqual(r, { ok, sizeBytes: data.length, firstDiffByte: diff }, what);
    }
  });

  test('FF name reads as U+FFFD', () => {
    const data = oneEntry({ name: Buffer.from([0xff]) });
    const parsed = vk.parseTextArchive(data);
    assert.equal(parsed.entries[0].name, '\ufffd');
    const rewritten = vk.serializeTextArchive(parsed);
    assert.equal(rewritten.readUInt32LE(8), 3);
  });

  test('a non-Buffer argument is thrown', () => {
    throwsWith(() => vk.verifyTextArchiveRoundtrip('abc'), 'InvalidArg', /./);
  });
});

describe('serializeTextArchive', () => {
  test('a blob detached by a later getter is written as the empty Buffer it has become', () => {
    const first = Buffer.alloc(100000, 7);
    const archive = { entries: [
      { fileNumber: 1, name: 'a', isDat: 0, rawBlob: first },
      { get fileNumber() { structuredClone(first.buffer, { transfer: [first.buffer] }); return 2; }, name: 'b', isDat: 0, rawBlob: Buffer.from('x') },
    ] };
    const expected = vk.serializeTextArchive({ entries: [
      { fileNumber: 1, name: 'a', isDat: 0, rawBlob: Buffer.alloc(0) },
      { fileNumber: 2, name: 'b', isDat: 0, rawBlob: Buffer.from('x') },
    ] });
    assert.deepEqual(vk.serializeTextArchive(archive), expected);
  });

  test('serialize(parse(x)) gives x back', () => {
    const inputs = [
      ...validTextArchives().map((v) => v.data),
      exampleArchive(),
      textArchivePayload({ entries: [{ fileNumber: 0xffffffff, name: 'été', isDat: 7, rawBlob: Buffer.alloc(300, 9) }] }),
      textArchivePayload({ entries: [{ fileNumber: 2, name: '', isDat: 0 }], oleTime: -0 }),
      textArchivePayload({ oleTime: Infinity }),
    ];
    for (const data of inputs) {
      assert.ok(vk.verifyTextArchiveRoundtrip(data).ok);
      assert.deepEqual(vk.serializeTextArchive(vk.parseTextArchive(data)), data);
      assert.deepEqual(vk.serializeTextArchive(vk.parseTextArchive(data, true)), data);
    }
  });

  test('writes fields as given; decoded is never written', () => {
    const archive = {
      entries: [
        { fileNumber: 2 ** 32 + 5, name: 'x.dat', isDat: 7, rawBlob: Buffer.from([1, 2]), decoded: Buffer.from('zzz') },
        { fileNumber: -1, name: 'y', isDat: 0, rawBlob: Buffer.alloc(0) },
      ],
      oleTime: 1.25,
    };
    const out = vk.serializeTextArchive(archive);
    assert.deepEqual(
      out,
      textArchivePayload({
        entries: [
          { fileNumber: 5, name: 'x.dat', isDat: 7, rawBlob: Buffer.from([1, 2]) },
          { fileNumber: 0xffffffff, name: 'y', isDat: 0 },
        ],
        oleTime: 1.25,
      }),
    );
    archive.entries[0].decoded = Buffer.from('other');
    assert.deepEqual(vk.serializeTextArchive(archive), out);
    assert.deepEqual(vk.serializeTextArchive({ entries: [] }), Buffer.from([0, 0, 0, 0]));
  });

  test('missing fields and context', () => {
    const entry = { fileNumber: 1, name: 'a', isDat: 0, rawBlob: Buffer.alloc(1) };
    const without = (key) => {
      const e = { ...entry };
      delete e[key];
      return e;
    };
    const E = ' on TextArchive.entries';
    const cases = [
      [{}, 'InvalidArg', 'Missing field `entries`'],
      [{ entries: [{}] }, 'InvalidArg', 'Missing field `fileNumber`' + E],
      [{ entries: [without('name')] }, 'InvalidArg', 'Missing field `name`' + E],
      [{ entries: [without('isDat')] }, 'InvalidArg', 'Missing field `isDat`' + E],
      [{ entries: [without('rawBlob')] }, 'InvalidArg', 'Missing field `rawBlob`' + E],
      [{ entries: 5 }, 'InvalidArg', 'Given napi value is not an array' + E],
      [{ entries: null }, 'InvalidArg', 'Given napi value is not an array' + E],
      [{ entries: [{ ...entry, name: 5 }] }, 'StringExpected', /5.* on TextArchiveEntry\.name on TextArchive\.entries$/],
      [{ entries: [{ ...entry, fileNumber: '1' }] }, 'NumberExpected', /String.* on TextArchiveEntry\.fileNumber on TextArchive\.entries$/],
      [{ entries: [{ ...entry, isDat: null }] }, 'NumberExpected', /Null.* on TextArchiveEntry\.isDat on TextArchive\.entries$/],
      [{ entries: [{ ...entry, rawBlob: {} }] }, 'InvalidArg', 'Failed to get Buffer pointer and length on TextArchiveEntry.rawBlob' + E],
      [{ entries: [{ ...entry, decoded: null }] }, 'InvalidArg', /on TextArchiveEntry\.decoded on TextArchive\.entries$/],
      [{ entries: [entry, 7] }, 'InvalidArg', 'Missing field `fileNumber`' + E],
      [{ entries: [entry], oleTime: null }, 'NumberExpected', /Null.* on TextArchive\.oleTime$/],
      [{ entries: [entry], oleTime: '1' }, 'NumberExpected', /String.* on TextArchive\.oleTime$/],
      // entries are read before oleTime
      [{ entries: [{}], oleTime: null }, 'InvalidArg', 'Missing field `fileNumber`' + E],
    ];
    for (const [archive, code, message] of cases) {
      throwsWith(() => vk.serializeTextArchive(archive), code, message);
    }
    // Reading a property of undefined throws in JavaScript itself; that
    // exception is what the caller sees.
    assert.throws(() => vk.serializeTextArchive(), TypeError);
  });

  test('sparse arrays fail at their first bad element', () => {
    const entry = { fileNumber: 1, name: 'a', isDat: 0, rawBlob: Buffer.alloc(1) };
    const huge = new Array(2 ** 32 - 1);
    // A hole reads as undefined, whose properties cannot be read.
    assert.throws(() => vk.serializeTextArchive({ entries: huge }), TypeError);
    huge[0] = entry;
    huge[1] = entry;
    huge[2] = {};
    throwsWith(() => vk.serializeTextArchive({ entries: huge }), 'InvalidArg', 'Missing field `fileNumber` on TextArchive.entries');
  });

  test('properties are read in order, and a throwing getter wins', () => {
    const seen = [];
    const trace = (name, target) =>
      new Proxy(target, {
        get(t, key) {
          if (typeof key === 'string') seen.push(`${name}.${key}`);
          return t[key];
        },
      });
    vk.serializeTextArchive(
      trace('archive', {
        oleTime: 1,
        entries: [trace('entry', { decoded: Buffer.alloc(0), rawBlob: Buffer.alloc(0), isDat: 0, name: 'n', fileNumber: 1 })],
      }),
    );
    assert.deepEqual(
      seen.filter((s) => !s.endsWith('.length') && !/\.\d+$/.test(s)),
      ['archive.entries', 'entry.fileNumber', 'entry.name', 'entry.isDat', 'entry.rawBlob', 'entry.decoded', 'archive.oleTime'],
    );

    const boom = new Error('from getter');
    const entry = {
      fileNumber: 1,
      get name() {
        throw boom;
      },
      isDat: 0,
      rawBlob: Buffer.alloc(0),
    };
    assert.throws(() => vk.serializeTextArchive({ entries: [entry] }), (err) => err === boom);
  });
});

describe('upsertTextArchiveEntry', () => {
  const empty = Buffer.from([0, 0, 0, 0]);
  const upsert = (archive, name, isDat, content) =>
    vk.parseTextArchive(vk.upsertTextArchiveEntry(archive, name, isDat, Buffer.from(content, 'latin1')), true);

  test('file numbers: 1 first, then largest plus one, appended last', () => {
    const first = upsert(empty, 'new.txt', 0, 'hi');
    assert.deepEqual(first.entries.map((e) => [e.fileNumber, e.name]), [[1, 'new.txt']]);

    const two = textArchivePayload({
      entries: [
        { fileNumber: 9, name: 'b', isDat: 0, rawBlob: lineBlob(['b']) },
        { fileNumber: 5, name: 'a', isDat: 0, rawBlob: lineBlob(['a']) },
      ],
    });
    const added = upsert(two, 'c', 0, 'x');
    assert.deepEqual(added.entries.map((e) => [e.fileNumber, e.name]), [[9, 'b'], [5, 'a'], [10, 'c']]);
  });

  test('replaces only the first entry of the name, in place', () => {
    const data = textArchivePayload({
      entries: [
        { fileNumber: 4, name: 'dup', isDat: 1, rawBlob: datLiteralBlob(['old']) },
        { fileNumber: 8, name: 'mid', isDat: 0, rawBlob: lineBlob(['m']) },
        { fileNumber: 6, name: 'dup', isDat: 1, rawBlob: datLiteralBlob(['older']) },
      ],
      oleTime: 40000.5,
    });
    const before = vk.parseTextArchive(data, true);
    const after = upsert(data, 'dup', 0, 'fresh');
    assert.equal(after.oleTime, 40000.5);
    assert.deepEqual(after.entries.map((e) => [e.fileNumber, e.name, e.isDat]), [[4, 'dup', 0], [8, 'mid', 0], [6, 'dup', 1]]);
    assert.deepEqual(after.entries[0].decoded, Buffer.from('fresh\n'));
    assert.deepEqual({ ...after.entries[1] }, { ...before.entries[1] });
    assert.deepEqual({ ...after.entries[2] }, { ...before.entries[2] });
  });

  test('file number overflow only when appending', () => {
    const top = textArchivePayload({ entries: [{ fileNumber: 0xffffffff, name: 'top', isDat: 0, rawBlob: lineBlob(['t']) }] });
    throwsWith(() => vk.upsertTextArchiveEntry(top, 'other', 0, Buffer.from('x')), 'GenericFailure', 'text-archive: file number overflow');
    const replaced = upsert(top, 'top', 0, 'y');
    assert.deepEqual(replaced.entries.map((e) => [e.fileNumber, e.decoded.toString()]), [[0xffffffff, 'y\n']]);
  });

  test('kind from the name or the flag; the flag is stored as given', () => {
    const byName = upsert(empty, 'MENU.DAT', 0, 'Quit').entries[0];
    assert.equal(byName.isDat, 0);
    assert.deepEqual(byName.decoded, Buffer.from('Quit\r'));
    assert.equal(byName.rawBlob.at(-1), 0xff);
    const byFlag = upsert(empty, 'menu', 1, 'Quit').entries[0];
    assert.equal(byFlag.isDat, 1);
    assert.deepEqual(byFlag.rawBlob, byName.rawBlob);
    const line = upsert(empty, 'menu', 0, 'Quit').entries[0];
    assert.deepEqual(line.rawBlob, lineBlob(['Quit']));
  });

  test('argument and rule failures, in order', () => {
    const bad = Buffer.from([1, 0]);
    const G = 'GenericFailure';
    const nameMsg = 'text-archive: entry name must be non-empty and contain no NUL';
    const flagMsg = 'text-archive: isDat must be exactly 0 or 1';
    const content = Buffer.from('x');
    const cases = [
      [[bad, '', 2, content], G, nameMsg],
      [[bad, 'a\u0000b', 2, content], G, nameMsg],
      [[bad, 'a', 2, content], G, flagMsg],
      [[empty, 'a', 2 ** 32 + 2, content], G, flagMsg],
      [[bad, 'a', 1, content], G, 'text-archive: read u32 at pos 0 but buf len is 2'],
      [[empty, 5, 0, content], 'StringExpected', /5/],
      [[empty, 'a', '1', content], 'NumberExpected', /String/],
      [[empty, 'a', 0], 'InvalidArg', 'Failed to create reference from Buffer'],
      [['nope', 'a', 0, content], 'InvalidArg', /./],
    ];
    for (const [args, code, message] of cases) {
      throwsWith(() => vk.upsertTextArchiveEntry(...args), code, message);
    }
  });

  test('matches a stored ill-formed name by its U+FFFD form; rewrites the rest', () => {
    const data = textArchivePayload({
      entries: [{ fileNumber: 3, name: Buffer.from([0x61, 0xff]), isDat: 0, rawBlob: lineBlob(['old']) }],
      tail: [1, 2, 3],
    });
    const out = vk.upsertTextArchiveEntry(data, 'a\ufffd', 0, Buffer.from('new'));
    assert.deepEqual(
      out,
      textArchivePayload({ entries: [{ fileNumber: 3, name: 'a\ufffd', isDat: 0, rawBlob: lineBlob(['new']) }] }),
    );
  });

  test('argument Buffers are left alone', () => {
    const data = exampleArchive();
    const content = Buffer.from('text');
    const copies = [Buffer.from(data), Buffer.from(content)];
    const out = vk.upsertTextArchiveEntry(data, 'a', 0, content);
    assert.deepEqual([data, content], copies);
    assert.notEqual(out.buffer, data.buffer);
  });

  describe('line encoding through parse', () => {
    const cases = [
      ['', 0, ''],
      ['a', 1, 'a\n'],
      ['a\n', 1, 'a\n'],
      ['a\n\n', 2, 'a\n\n'],
      ['\n', 1, '\n'],
      ['x\r\ny\r', 2, 'x\r\ny\r\n'],
    ];
    for (const [text, lines, decoded] of cases) {
      test(JSON.stringify(text), () => {
        const e = upsert(empty, 'f', 0, text).entries[0];
        assert.equal(e.rawBlob.readUInt32LE(0), lines);
        assert.deepEqual(e.decoded, Buffer.from(decoded, 'latin1'));
      });
    }
  });

  describe('dat encoding through parse', () => {
    // 'e', 't' and 'a' are packable, 'Q' and 'X' are not.
    const cases = [
      { what: 'empty', text: '', blob: [], decoded: '' },
      { what: 'lone CR', text: '\r', blob: [0xff], decoded: '\r' },
      { what: 'empty piece', text: 'X\r\rX', controls: [1, 0xff, 0xff, 1, 0xff], decoded: 'X\r\rX\r' },
      { what: 'no CR', text: 'XQ', controls: [2, 0xff], decoded: 'XQ\r' },
      { what: 'three packable', text: 'eta', controls: [0x83, 0xff], size: 4, decoded: 'eta\r' },
      { what: 'two packable stay literal', text: 'XetQ', controls: [4, 0xff], decoded: 'XetQ\r' },
      { what: '127 packable', text: 'e'.repeat(127), controls: [0xfe, 0x81, 0xff], size: 1 + 63 + 1 + 1 + 1, decoded: 'e'.repeat(127) + '\r' },
      { what: '127 unpackable', text: 'Q'.repeat(127), controls: [0x7e, 1, 0xff], decoded: 'Q'.repeat(127) + '\r' },
      { what: 'NUL stops marking', text: 'eta\0eta\reta', controls: [0x83, 4, 0xff, 0x83, 0xff], decoded: 'eta\0eta\reta\r' },
    ];
    // Walks the items of a blob and returns their control bytes.
    const controlsOf = (blob) => {
      const out = [];
      for (let i = 0; i < blob.length; ) {
        const b = blob[i++];
        out.push(b);
        if (b < 0x80) i += b;
        else if (b !== 0xff) i += (b - 0x80 + 1) >> 1;
      }
      return out;
    };
    for (const { what, text, blob, controls, size, decoded } of cases) {
      test(what, () => {
        const e = upsert(empty, 'f.dat', 0, text).entries[0];
        if (blob) assert.deepEqual([...e.rawBlob], blob);
        if (controls) assert.deepEqual(controlsOf(e.rawBlob), controls);
        if (size !== undefined) assert.equal(e.rawBlob.length, size);
        assert.deepEqual(e.decoded, Buffer.from(decoded, 'latin1'));
      });
    }
    test('three packable bytes end in a zero low nibble', () => {
      const e = upsert(empty, 'f.dat', 0, 'eta').entries[0];
      assert.equal(e.rawBlob[2] & 0x0f, 0);
    });
  });

  test('every byte value survives either encoding', () => {
    const all = Buffer.from(Array.from({ length: 512 }, (_, i) => (i * 37) & 0xff));
    const content = Buffer.concat([all, Buffer.from('eee tea\r\n at ease\0eta'), all]);
    for (const [name, sep] of [['t.dat', '\r'], ['t.txt', '\n']]) {
      const out = vk.upsertTextArchiveEntry(empty, name, 0, content);
      const decoded = vk.parseTextArchive(out, true).entries[0].decoded;
      const expected = content.at(-1) === sep.charCodeAt(0) ? content : Buffer.concat([content, Buffer.from(sep)]);
      assert.deepEqual(decoded, expected, name);
    }
  });
});

describe('serializeTextArchive reads its argument in order', () => {
  // Every operation on the archive and on each entry is logged; the entries
  // array itself stays a plain Array (a Proxy of one is refused unread).
  const traced = (log, name, target) =>
    new Proxy(target, {
      get(t, key, receiver) {
        if (typeof key === 'string') log.push(`${name}.${key}`);
        return Reflect.get(t, key, receiver);
      },
      has(t, key) {
        log.push(`has ${name}.${String(key)}`);
        return Reflect.has(t, key);
      },
      ownKeys(t) {
        log.push(`keys ${name}`);
        return Reflect.ownKeys(t);
      },
      getOwnPropertyDescriptor(t, key) {
        log.push(`descriptor ${name}.${String(key)}`);
        return Reflect.getOwnPropertyDescriptor(t, key);
      },
      getPrototypeOf(t) {
        log.push(`prototype ${name}`);
        return Reflect.getPrototypeOf(t);
      },
    });
  const good = (i) => ({ fileNumber: i, name: `n${i}`, isDat: 0, rawBlob: Buffer.from([i]) });
  const entryReads = (i, upto = 'decoded') => {
    const fields = ['fileNumber', 'name', 'isDat', 'rawBlob', 'decoded'];
    return fields.slice(0, fields.indexOf(upto) + 1).map((f) => `e${i}.${f}`);
  };
  const E = ' on TextArchive.entries';
  const boom = new Error('from a getter');
  const cases = [
    {
      what: 'a full archive',
      entries: [good(1), { ...good(2), decoded: Buffer.from('x') }],
      oleTime: 2.5,
      reads: ['archive.entries', ...entryReads(0), ...entryReads(1), 'archive.oleTime'],
      bytes: textArchivePayload({ entries: [good(1), good(2)], oleTime: 2.5 }),
    },
    {
      what: 'no entries, no oleTime',
      entries: [],
      reads: ['archive.entries', 'archive.oleTime'],
      bytes: Buffer.from([0, 0, 0, 0]),
    },
    { what: 'entries missing', reads: ['archive.entries'], code: 'InvalidArg', message: 'Missing field `entries`' },
    {
      what: 'entries a Proxy of an array',
      entries: new Proxy([good(1)], {}),
      asGiven: true,
      reads: ['archive.entries'],
      code: 'InvalidArg',
      message: 'Given napi value is not an array' + E,
    },
    {
      what: 'first field of the second entry missing',
      entries: [good(1), { name: 'b', isDat: 0, rawBlob: Buffer.alloc(0) }],
      oleTime: 1,
      reads: ['archive.entries', ...entryReads(0), ...entryReads(1, 'fileNumber')],
      code: 'InvalidArg',
      message: 'Missing field `fileNumber`' + E,
    },
    {
      what: 'a name that is not a string',
      entries: [{ ...good(1), name: 12 }],
      reads: ['archive.entries', ...entryReads(0, 'name')],
      code: 'StringExpected',
      message: /`12`.* on TextArchiveEntry\.name on TextArchive\.entries$/,
    },
    {
      what: 'isDat from a throwing getter',
      entries: [good(1), { fileNumber: 2, name: 'b', get isDat() { throw boom; }, rawBlob: Buffer.alloc(0) }],
      reads: ['archive.entries', ...entryReads(0), ...entryReads(1, 'isDat')],
      thrown: boom,
    },
    {
      what: 'rawBlob not a Buffer',
      entries: [{ ...good(1), rawBlob: [1, 2] }],
      reads: ['archive.entries', ...entryReads(0, 'rawBlob')],
      code: 'InvalidArg',
      message: 'Failed to get Buffer pointer and length on TextArchiveEntry.rawBlob' + E,
    },
    {
      what: 'decoded null',
      entries: [good(1), { ...good(2), decoded: null }, good(3)],
      reads: ['archive.entries', ...entryReads(0), ...entryReads(1)],
      code: 'InvalidArg',
      message: /on TextArchiveEntry\.decoded on TextArchive\.entries$/,
    },
    {
      what: 'oleTime not a number, after every entry',
      entries: [good(1), good(2)],
      oleTime: '3',
      reads: ['archive.entries', ...entryReads(0), ...entryReads(1), 'archive.oleTime'],
      code: 'NumberExpected',
      message: /String.* on TextArchive\.oleTime$/,
    },
  ];
  for (const c of cases) {
    test(c.what, () => {
      const log = [];
      const archive = {};
      if (c.entries !== undefined) {
        archive.entries = c.asGiven ? c.entries : c.entries.map((e, i) => traced(log, `e${i}`, e));
      }
      if (c.oleTime !== undefined) archive.oleTime = c.oleTime;
      const call = () => vk.serializeTextArchive(traced(log, 'archive', archive));
      if (c.bytes) assert.deepEqual(call(), c.bytes);
      else if (c.thrown) assert.throws(call, (err) => err === c.thrown);
      else throwsWith(call, c.code, c.message);
      assert.deepEqual(log, c.reads);
    });
  }
});

describe('text archives of small and edge shapes', () => {
  const nanBits = (hi, lo) => {
    const b = Buffer.alloc(8);
    b.writeUInt32LE(lo, 0);
    b.writeUInt32LE(hi, 4);
    return b;
  };
  const bitsOf = (x) => {
    const b = Buffer.alloc(8);
    b.writeDoubleLE(x);
    return b.toString('hex');
  };
  const withTrailer = (body, time) => Buffer.concat([body, time, Buffer.from(TAG)]);
  const noEntries = Buffer.from([0, 0, 0, 0]);
  const max = 0xffffffff;

  test('parse results, checked in full', () => {
    const cases = [
      { what: 'no entries', data: noEntries, expected: { entries: [] } },
      {
        what: 'an entry of nothing',
        data: textArchivePayload({ entries: [{ fileNumber: 0, name: '', isDat: 0 }] }),
        expected: { entries: [{ fileNumber: 0, name: '', isDat: 0, rawBlob: Buffer.alloc(0), decoded: Buffer.alloc(0) }] },
      },
      {
        what: 'the largest numbers',
        data: textArchivePayload({ entries: [{ fileNumber: max, name: 'big', isDat: max, rawBlob: Buffer.from([0xff]) }], oleTime: -0 }),
        expected: {
          entries: [{ fileNumber: max, name: 'big', isDat: max, rawBlob: Buffer.from([0xff]), decoded: Buffer.from('\r') }],
          oleTime: -0,
        },
      },
      {
        what: 'invalid UTF-8 in names',
        data: textArchivePayload({
          entries: [
            { fileNumber: 1, name: Buffer.from([0x61, 0xff, 0x62]), isDat: 0 },
            { fileNumber: 2, name: Buffer.from([0xed, 0xa0, 0x80]), isDat: 0 },
            { fileNumber: 3, name: Buffer.from([0xf0, 0x9f, 0x98, 0x80, 0xc2]), isDat: 0 },
          ],
        }),
        expected: {
          entries: [
            { fileNumber: 1, name: 'a\ufffdb', isDat: 0, rawBlob: Buffer.alloc(0), decoded: Buffer.alloc(0) },
            { fileNumber: 2, name: '\ufffd\ufffd\ufffd', isDat: 0, rawBlob: Buffer.alloc(0), decoded: Buffer.alloc(0) },
            { fileNumber: 3, name: '\u{1f600}\ufffd', isDat: 0, rawBlob: Buffer.alloc(0), decoded: Buffer.alloc(0) },
          ],
        },
      },
      {
        what: 'an ASCII name beside a non-ASCII one',
        data: textArchivePayload({
          entries: [
            { fileNumber: 1, name: 'plain.txt', isDat: 0, rawBlob: lineBlob(['a']) },
            { fileNumber: 2, name: 'é.dat', isDat: 0, rawBlob: datLiteralBlob(['b']) },
          ],
        }),
        expected: {
          entries: [
            { fileNumber: 1, name: 'plain.txt', isDat: 0, rawBlob: lineBlob(['a']), decoded: Buffer.from('a\n') },
            { fileNumber: 2, name: 'é.dat', isDat: 0, rawBlob: datLiteralBlob(['b']), decoded: Buffer.from('b\r') },
          ],
        },
      },
      {
        what: 'a blob that decodes to nothing beside one that does not',
        data: textArchivePayload({
          entries: [
            { fileNumber: 1, name: 'a', isDat: 0, rawBlob: Buffer.from([0, 0, 0, 0]) },
            { fileNumber: 2, name: 'b', isDat: 1, rawBlob: Buffer.from([0x80, 0xff]) },
          ],
        }),
        expected: {
          entries: [
            { fileNumber: 1, name: 'a', isDat: 0, rawBlob: Buffer.from([0, 0, 0, 0]), decoded: Buffer.alloc(0) },
            { fileNumber: 2, name: 'b', isDat: 1, rawBlob: Buffer.from([0x80, 0xff]), decoded: Buffer.from('\r') },
          ],
        },
      },
    ];
    for (const { what, data, expected } of cases) {
      const decoded = vk.parseTextArchive(data, true);
      assert.deepEqual(plain(decoded), expected, what);
      assert.deepEqual(Object.keys(decoded), Object.keys(expected), what);
      if ('oleTime' in expected) assert.ok(Object.is(decoded.oleTime, expected.oleTime), what);
      const bare = vk.parseTextArchive(data);
      assert.deepEqual(plain(bare), { ...expected, entries: expected.entries.map(({ decoded: _, ...e }) => e) }, what);
      for (const e of [...decoded.entries, ...bare.entries]) {
        for (const key of ['rawBlob', 'decoded']) if (key in e) assert.ok(Buffer.isBuffer(e[key]), `${what}: ${key}`);
      }
    }
  });

  test('the largest counts and lengths fail at the first short read', () => {
    const u32 = (v) => [...textArchivePayload({ entries: [] }).fill(0)].map((_, i) => (v >>> (8 * i)) & 0xff);
    const cases = [
      [[...u32(max)], 'text-archive: read u32 at pos 4 but buf len is 4'],
      [[...u32(1), ...u32(7), ...u32(max)], 'text-archive: name_len 4294967295 overruns buffer at pos 12'],
      [[...u32(1), ...u32(7), ...u32(0), ...u32(0), ...u32(max)], 'text-archive: blob_size 4294967295 overruns buffer at pos 20 (total 20)'],
    ];
    for (const [bytes, message] of cases) {
      throwsWith(() => vk.parseTextArchive(Buffer.from(bytes), true), 'GenericFailure', message);
    }
  });

  test('NaN times: parsed as the one quiet NaN, written with every bit', () => {
    const signalling = nanBits(0x7ff00001, 0x12345678);
    const parsed = vk.parseTextArchive(withTrailer(noEntries, signalling));
    assert.ok(Number.isNaN(parsed.oleTime));
    assert.equal(bitsOf(parsed.oleTime), bitsOf(NaN));
    const given = new Float64Array(signalling.buffer.slice(signalling.byteOffset, signalling.byteOffset + 8))[0];
    assert.deepEqual(vk.serializeTextArchive({ entries: [], oleTime: given }), withTrailer(noEntries, signalling));
  });

  test('serialize results, checked in full', () => {
    const blob = Buffer.from([1, 2, 3]);
    const view = new Uint8Array([9, 8, 7, 6]).subarray(1, 3);
    const cases = [
      { what: 'no entries', archive: { entries: [] }, expected: { entries: [] } },
      { what: 'no entries, a time of -0', archive: { entries: [], oleTime: -0 }, expected: { entries: [], oleTime: -0 } },
      {
        what: 'numbers reduced as unsigned 32-bit integers',
        archive: {
          entries: [
            { fileNumber: max, name: 'a', isDat: -1, rawBlob: blob },
            { fileNumber: 2 ** 32 + 7, name: 'b', isDat: 1.9, rawBlob: blob },
            { fileNumber: NaN, name: 'c', isDat: Infinity, rawBlob: blob },
            { fileNumber: -(2 ** 31) - 1, name: 'd', isDat: -0.5, rawBlob: blob },
          ],
        },
        expected: {
          entries: [
            { fileNumber: max, name: 'a', isDat: max, rawBlob: blob },
            { fileNumber: 7, name: 'b', isDat: 1, rawBlob: blob },
            { fileNumber: 0, name: 'c', isDat: 0, rawBlob: blob },
            { fileNumber: 2 ** 31 - 1, name: 'd', isDat: 0, rawBlob: blob },
          ],
        },
      },
      {
        what: 'names as UTF-8, lone surrogates as U+FFFD',
        archive: {
          entries: [
            { fileNumber: 1, name: '', isDat: 0, rawBlob: blob },
            { fileNumber: 2, name: 'é\u{1f600}', isDat: 0, rawBlob: blob },
            { fileNumber: 3, name: 'a\ud800b\udc00', isDat: 0, rawBlob: blob },
            { fileNumber: 4, name: 'x'.repeat(70) + 'ü', isDat: 0, rawBlob: blob },
          ],
        },
        expected: {
          entries: [
            { fileNumber: 1, name: '', isDat: 0, rawBlob: blob },
            { fileNumber: 2, name: Buffer.from('c3a9f09f9880', 'hex'), isDat: 0, rawBlob: blob },
            { fileNumber: 3, name: Buffer.from('61efbfbd62efbfbd', 'hex'), isDat: 0, rawBlob: blob },
            { fileNumber: 4, name: 'x'.repeat(70) + 'ü', isDat: 0, rawBlob: blob },
          ],
        },
      },
      {
        what: 'blobs of every view type, and parsed Buffers that share their store',
        archive: {
          entries: [
            { fileNumber: 1, name: 'u8', isDat: 0, rawBlob: view },
            { fileNumber: 2, name: 'f32', isDat: 0, rawBlob: new Float32Array([1]) },
            { fileNumber: 3, name: 'dv', isDat: 0, rawBlob: new DataView(new ArrayBuffer(2)) },
            ...vk.parseTextArchive(exampleArchive()).entries,
            ...vk.parseTextArchive(exampleArchive()).entries,
          ],
        },
        expected: {
          entries: [
            { fileNumber: 1, name: 'u8', isDat: 0, rawBlob: Buffer.from([8, 7]) },
            { fileNumber: 2, name: 'f32', isDat: 0, rawBlob: Buffer.from([0, 0, 0x80, 0x3f]) },
            { fileNumber: 3, name: 'dv', isDat: 0, rawBlob: Buffer.alloc(2) },
            { fileNumber: 1, name: 'a', isDat: 0, rawBlob: Buffer.from([1, 2]) },
            { fileNumber: 1, name: 'a', isDat: 0, rawBlob: Buffer.from([1, 2]) },
          ],
        },
      },
      {
        what: 'an element that is a number reads no fields',
        archive: { entries: [{ fileNumber: 1, name: 'a', isDat: 0, rawBlob: blob }, 5] },
        code: 'InvalidArg',
        message: 'Missing field `fileNumber` on TextArchive.entries',
      },
    ];
    for (const { what, archive, expected, code, message } of cases) {
      if (code) {
        throwsWith(() => vk.serializeTextArchive(archive), code, message);
        continue;
      }
      assert.deepEqual(vk.serializeTextArchive(archive), textArchivePayload(expected), what);
    }
    // A hole reads as undefined, whose properties cannot be read: the
    // exception is the engine's own for a native property read.
    const unreadable = { name: 'TypeError', message: 'Cannot convert undefined or null to object' };
    assert.throws(() => vk.serializeTextArchive({ entries: [, { fileNumber: 1 }] }), unreadable); // eslint-disable-line no-sparse-arrays
    assert.throws(() => vk.serializeTextArchive(null), unreadable);
    assert.throws(() => vk.serializeTextArchive({ entries: [null] }), unreadable);
  });

  test('large argument runs, one after another', () => {
    // More names and numbers than the walk starts with room for, then a
    // small archive once that room is given back.
    const entries = Array.from({ length: 6000 }, (_, i) => ({
      fileNumber: i,
      name: `entry-${i}-${'é'.repeat(i % 5)}-${'n'.repeat(i % 40)}`,
      isDat: i & 1,
      rawBlob: Buffer.from([i & 0xff, i >> 8]),
    }));
    const big = { entries, oleTime: 1.5 };
    // A getter's exception after the walk's storage grew leaves nothing
    // behind for the next walk.
    const boom = new Error('late');
    const failing = { entries, get oleTime() { throw boom; } };
    assert.throws(() => vk.serializeTextArchive(failing), (err) => err === boom);
    assert.deepEqual(vk.serializeTextArchive({ entries: entries.slice(0, 2) }), textArchivePayload({ entries: entries.slice(0, 2) }));
    assert.deepEqual(vk.serializeTextArchive(big), textArchivePayload(big));
    assert.deepEqual(vk.serializeTextArchive({ entries: entries.slice(0, 2) }), textArchivePayload({ entries: entries.slice(0, 2) }));
    assert.deepEqual(vk.serializeTextArchive(big), textArchivePayload(big));
  });

  test('a getter that serialises another archive', () => {
    const inner = { entries: [{ fileNumber: 9, name: 'inner', isDat: 0, rawBlob: Buffer.from('in') }] };
    let innerBytes;
    const outer = {
      entries: [
        { fileNumber: 1, name: 'one', isDat: 0, rawBlob: Buffer.from('1') },
        {
          get fileNumber() {
            innerBytes = vk.serializeTextArchive(inner);
            return 2;
          },
          name: 'two',
          isDat: 1,
          rawBlob: Buffer.from('2'),
        },
      ],
      oleTime: 3,
    };
    const bytes = vk.serializeTextArchive(outer);
    assert.deepEqual(innerBytes, textArchivePayload(inner));
    assert.deepEqual(
      bytes,
      textArchivePayload({
        entries: [
          { fileNumber: 1, name: 'one', isDat: 0, rawBlob: Buffer.from('1') },
          { fileNumber: 2, name: 'two', isDat: 1, rawBlob: Buffer.from('2') },
        ],
        oleTime: 3,
      }),
    );
  });
});

describe('parsed blobs share bounded stores', () => {
  const KiB = 1024;
  const sizes = [0, 1, 700, 5 * KiB, 31 * KiB, 32 * KiB, 40 * KiB, 64 * KiB, 200 * KiB, 3, 900];
  const entries = [];
  for (let i = 0; i < 400; i++) {
    const size = sizes[i % sizes.length];
    entries.push({ fileNumber: i, name: `e${i}`, isDat: 1, rawBlob: Buffer.alloc(size, i & 0xff) });
  }
  const data = textArchivePayload({ entries });

  test('no Buffer overlaps another, and a kept one holds at most 64 KiB of others', () => {
    for (const decode of [false, true]) {
      const parsed = vk.parseTextArchive(data, decode);
      const views = parsed.entries.flatMap((e) => (decode ? [e.rawBlob, e.decoded] : [e.rawBlob]));
      const byStore = new Map();
      for (const [i, view] of views.entries()) {
        const bound = view.length >= 32 * KiB ? view.length : 64 * KiB;
        assert.ok(view.buffer.byteLength <= bound, `view ${i}: ${view.length} bytes in a store of ${view.buffer.byteLength}`);
        if (view.length === 0) continue;
        if (!byStore.has(view.buffer)) byStore.set(view.buffer, []);
        byStore.get(view.buffer).push([view.byteOffset, view.byteOffset + view.length]);
      }
      // The views tile their stores: none overlaps another, and no byte of
      // a store lies outside every view.
      for (const [store, ranges] of byStore) {
        ranges.sort((a, b) => a[0] - b[0]);
        assert.equal(ranges[0][0], 0);
        for (let k = 1; k < ranges.length; k++) assert.equal(ranges[k - 1][1], ranges[k][0], 'views that overlap or leave a gap');
        assert.equal(ranges.at(-1)[1], store.byteLength);
      }
      // The bytes are each entry's own.
      parsed.entries.forEach((e, i) => assert.deepEqual(e.rawBlob, entries[i].rawBlob));
      // Writing into one Buffer changes no other.
      for (const v of views) v.fill(0xaa);
      for (const v of views) assert.ok(v.every((b) => b === 0xaa));
    }
  });

  test('a kept blob does not keep the whole archive alive', async () => {
    // Only the blob's own store stays reachable once the rest is dropped.
    // The parse runs in a plain function: an async one keeps its locals
    // alive across awaits.
    const gone = new Set();
    const registry = new FinalizationRegistry((id) => gone.add(id));
    const parseKeepingOne = () => {
      const parsed = vk.parseTextArchive(data, true);
      const kept = parsed.entries[2].rawBlob;
      const stores = new Set();
      for (const e of parsed.entries) {
        for (const view of [e.rawBlob, e.decoded]) {
          if (view.length === 0 || stores.has(view.buffer)) continue;
          stores.add(view.buffer);
          registry.register(view.buffer, view.buffer === kept.buffer ? 'kept' : stores.size);
        }
      }
      assert.ok(stores.size > 10);
      return kept;
    };
    const kept = parseKeepingOne();
    const { setFlagsFromString } = await import('node:v8');
    const { runInNewContext } = await import('node:vm');
    setFlagsFromString('--expose-gc');
    const gc = runInNewContext('gc');
    for (let i = 0; i < 10 && gone.size < 10; i++) {
      gc();
      await new Promise((resolve) => setImmediate(resolve));
    }
    assert.ok(gone.size > 10, `${gone.size} stores collected`);
    assert.ok(!gone.has('kept'));
    assert.deepEqual(kept, entries[2].rawBlob);
  });
});

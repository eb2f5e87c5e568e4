// Writes a seed corpus for every fuzz target: payloads made by the module's
// own writers and by the test fixtures' builders, plus small edge cases made
// by hand. Nothing is downloaded.
//
//   node fuzz/make_corpus.mjs <out-dir> [path/to/veskkit.node]
//
// makes <out-dir>/<target>/<name>.bin, one folder per target (the target's
// program is build-fuzz/<target>_fuzzer).
import fs from 'node:fs';
import path from 'node:path';
import zlib from 'node:zlib';
import { createRequire } from 'node:module';
import { fileURLToPath } from 'node:url';

import { HEADER_HEX, HEADER, mixedEntries, rawArchive, entryHeader, randomBytes, recordBytes } from '../test/js/fixtures/archive.mjs';
import { validCollisionGrids, invalidCollisionGrids, collisionGridPayload } from '../test/js/fixtures/collision.mjs';
import { sampleModel, emptyModel, largeModel, tooShortModel, truncatedModel } from '../test/js/fixtures/model.mjs';
import { validScenes, invalidScenes } from '../test/js/fixtures/scene.mjs';
import {
  sampleColorSequence, sampleTextureSequence, sampleTransformSequence, tooShortColorSequence,
  truncatedTextureSequence, oversizedTransformSequence,
} from '../test/js/fixtures/sequence.mjs';
import { validTextArchives, invalidTextArchives, textArchivePayload, lineBlob, datLiteralBlob } from '../test/js/fixtures/text.mjs';
import { validTextures, invalidTextures, noiseTexture, FORMAT } from '../test/js/fixtures/texture.mjs';
import { typicalVfxEntry, emptyVfxEntry, invalidVfxPayloads, vfxPayload } from '../test/js/fixtures/vfx.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const [outDir, addonPath = path.join(here, '..', 'build', 'veskkit.node')] = process.argv.slice(2);
if (!outDir) {
  console.error('usage: node fuzz/make_corpus.mjs <out-dir> [veskkit.node]');
  process.exit(2);
}
const vk = createRequire(import.meta.url)(path.resolve(addonPath));

const corpus = {};
function seed(target, name, bytes) {
  (corpus[target] ??= []).push([name, Buffer.from(bytes)]);
}
const named = (target, list) => list.forEach((c, i) => seed(target, c.name ?? c.what ?? String(i), c.data));

// Text archives: the fixtures, and payloads that serializeTextArchive and
// upsertTextArchiveEntry write, with both entry kinds and their edge texts.
named('text_archive', validTextArchives());
named('text_archive', invalidTextArchives());
const texts = ['', 'a', 'a\n', '\n\n', 'line one\nline two\r\n', 'abc\r', 'eeeeeeee\r\0eeee\rtail', 'x'.repeat(300)];
let upserted = Buffer.from([0, 0, 0, 0]);
texts.forEach((t, i) => {
  upserted = vk.upsertTextArchiveEntry(upserted, i % 2 ? `file${i}.dat` : `file${i}.txt`, i % 3 === 0 ? 1 : 0, Buffer.from(t));
});
seed('text_archive', 'upserted', upserted);
seed('text_archive', 'serialized with trailer', vk.serializeTextArchive({
  entries: [
    { fileNumber: 7, name: 'menu.DAT', isDat: 0, rawBlob: datLiteralBlob(['start', 'quit']) },
    { fileNumber: 4294967295, name: 'top', isDat: 2, rawBlob: lineBlob(['hello', '']) },
    { fileNumber: 3, name: 'bad \udc00 name', isDat: 0, rawBlob: Buffer.alloc(0) },
  ],
  oleTime: -0,
}));
seed('text_archive', 'trailer with NaN bits', textArchivePayload({ entries: [], oleTime: NaN, tail: Buffer.from([1]) }));
seed('text_archive', 'huge count', Buffer.from([0xff, 0xff, 0xff, 0xff, 1, 0, 0, 0]));

// Archives: what veskArchiveBytesSync writes (stored raw and compressed,
// repeated ids), and hand-made tables that point outside the file.
const mixed = mixedEntries(6);
seed('archive_index', 'written mixed', vk.veskArchiveBytesSync(mixed.headerHex, mixed.entries));
seed('archive_index', 'written empty', vk.veskArchiveBytesSync(HEADER_HEX, []));
seed('archive_index', 'written one', vk.veskArchiveBytesSync(HEADER_HEX, [{ entryId: 5, creationDate: 1, data: recordBytes(700, 5) }]));
const tableEnd = 21 + 2 * 8;
seed('archive_index', 'raw and compressed by hand', rawArchive({
  table: [[1, tableEnd], [2, tableEnd + 13 + 3]],
  tail: Buffer.concat([
    entryHeader(0, 3, 3, 0), Buffer.from('abc'),
    ...(() => { const z = zlib.deflateSync(Buffer.from('hello hello hello')); return [entryHeader(0, 17, z.length, 1), z]; })(),
  ]),
}));
seed('archive_index', 'offset past the end', rawArchive({ table: [[1, 0xfffffff0]] }));
seed('archive_index', 'count beyond the table', rawArchive({ table: [[1, 21]], count: 0x10000000 }));
seed('archive_index', 'header only', HEADER);

// Effects: the fixtures' payloads, and what serializeVfxEntry writes back.
const vfxSeeds = [typicalVfxEntry(0), typicalVfxEntry(3), emptyVfxEntry(),
  vfxPayload({ objects: [{ type: 1 }, { type: 2, interpolation: 0 }], trailing: 5 })];
for (const target of ['vfx', 'vfx_roundtrip']) {
  vfxSeeds.forEach((p, i) => {
    seed(target, `payload ${i}`, p);
    seed(target, `rewritten ${i}`, vk.serializeVfxEntry(vk.parseVfxEntry(p)));
  });
  Object.entries(invalidVfxPayloads()).forEach(([name, c]) => seed(target, name, c.data));
}

// Inflate: streams of every block kind and level, cut, extended and broken.
const source = Buffer.concat([recordBytes(3000, 1), randomBytes(500, 2), Buffer.alloc(2000)]);
[0, 1, 6, 9].forEach((level) => seed('inflate', `level ${level}`, zlib.deflateSync(source, { level })));
seed('inflate', 'fixed huffman', zlib.deflateSync(Buffer.from('abcabcabc'), { strategy: zlib.constants.Z_FIXED }));
seed('inflate', 'huffman only', zlib.deflateSync(source, { strategy: zlib.constants.Z_HUFFMAN_ONLY }));
seed('inflate', 'rle', zlib.deflateSync(source, { strategy: zlib.constants.Z_RLE }));
seed('inflate', 'small window', zlib.deflateSync(source, { windowBits: 9 }));
const z = zlib.deflateSync(source);
seed('inflate', 'cut in the data', z.subarray(0, z.length >> 1));
seed('inflate', 'cut in the trailer', z.subarray(0, z.length - 2));
seed('inflate', 'bytes after the stream', Buffer.concat([z, Buffer.from('tail')]));
const badSum = Buffer.from(z);
badSum[badSum.length - 1] ^= 1;
seed('inflate', 'wrong checksum', badSum);
seed('inflate', 'preset dictionary', Buffer.from([0x78, 0xbb, 0, 0, 0, 1]));
seed('inflate', 'empty', Buffer.alloc(0));
seed('inflate', 'not zlib', Buffer.from('hello'));

// The other formats: their fixtures.
named('collision', [...validCollisionGrids(), ...invalidCollisionGrids()]);
seed('collision', '3x3 every cell value', collisionGridPayload(3, 3, [0, 5, 10, 15, 19, 20, 100, 200, 255]));
[['sample', sampleModel()], ['empty', emptyModel()], ['large', largeModel(40)], ['too short', tooShortModel()],
  ['truncated', truncatedModel()]].forEach(([name, m]) => seed('model', name, m.bytes ?? m.data ?? m));
named('scene', [...validScenes(), ...invalidScenes()]);
[['color', sampleColorSequence()], ['texture', sampleTextureSequence()], ['transform', sampleTransformSequence()],
  ['short color', tooShortColorSequence()], ['truncated texture', truncatedTextureSequence()],
  ['oversized transform', oversizedTransformSequence()]].forEach(([name, s]) => seed('sequence', name, s.bytes ?? s.data ?? s));
named('texture', [...validTextures(), ...invalidTextures()]);
Object.values(FORMAT).forEach((f) => seed('texture', `noise 5x3 format ${f}`, noiseTexture(5, 3, f)));

let total = 0;
for (const [target, seeds] of Object.entries(corpus)) {
  const dir = path.join(outDir, target);
  fs.mkdirSync(dir, { recursive: true });
  for (const [name, bytes] of seeds) {
    fs.writeFileSync(path.join(dir, name.replace(/[^A-Za-z0-9._-]+/g, '_') + '.bin'), bytes);
    total++;
  }
}
console.log(`${total} seeds for ${Object.keys(corpus).length} targets in ${outDir}`);

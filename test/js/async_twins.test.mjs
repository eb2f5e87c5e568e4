// Every asynchronous export resolves deeply equal to its synchronous twin
// and rejects with the same message and code.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import * as collision from './fixtures/collision.mjs';
import * as texture from './fixtures/texture.mjs';
import * as model from './fixtures/model.mjs';
import * as sequence from './fixtures/sequence.mjs';
import * as scene from './fixtures/scene.mjs';
import * as vfx from './fixtures/vfx.mjs';
import * as archive from './fixtures/archive.mjs';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

const vk = createRequire(import.meta.url)('./addon.cjs');

// [async name, sync name, extra args, good payloads, bad payloads]
const TWINS = [
  ['parseCollisionGridAsync', 'parseCollisionGrid', [],
    collision.validCollisionGrids().map((c) => c.data), collision.invalidCollisionGrids().map((c) => c.data)],
  ['decodeTextureAsync', 'decodeTexture', [],
    texture.validTextures().map((c) => c.data), texture.invalidTextures().map((c) => c.data)],
  ['parseModelAsync', 'parseModel', [],
    [model.sampleModel(), model.emptyModel(), model.largeModel(500)], [model.tooShortModel(), model.truncatedModel()]],
  ['parseColorSequenceAsync', 'parseColorSequenceSync', [],
    [sequence.sampleColorSequence()], [sequence.tooShortColorSequence()]],
  ['parseTextureSequenceAsync', 'parseTextureSequenceSync', [],
    [sequence.sampleTextureSequence()], [sequence.truncatedTextureSequence()]],
  ['parseTextureTransformSequenceAsync', 'parseTextureTransformSequenceSync', [],
    [sequence.sampleTransformSequence()], [sequence.oversizedTransformSequence()]],
  ...['parseScene', 'parseSceneWithMetadata', 'parseSceneMetadata'].map((name) => [`${name}Async`, name, [],
    scene.validScenes().map((c) => c.data), scene.invalidScenes().map((c) => c.data).slice(0, name === 'parseSceneMetadata' ? 0 : 4)]),
  ...[[], [true], [false], [null]].map((extra) => ['parseSceneDebugAsync', 'parseSceneDebug', extra,
    scene.validScenes().map((c) => c.data), scene.invalidScenes().map((c) => c.data)]),
  ['parseVfxEntryAsync', 'parseVfxEntry', [],
    [vfx.typicalVfxEntry(), vfx.typicalVfxEntry(3), vfx.emptyVfxEntry()], Object.values(vfx.invalidVfxPayloads()).map((c) => c.data)],
];

export function syncOutcome(fn) {
  try {
    return { value: fn() };
  } catch (e) {
    return { error: { message: e.message, code: e.code } };
  }
}

export async function asyncOutcome(promise) {
  try {
    return { value: await promise };
  } catch (e) {
    assert.ok(e instanceof Error);
    return { error: { message: e.message, code: e.code } };
  }
}

for (const [asyncName, syncName, extra, good, bad] of TWINS) {
  test(`${asyncName} matches ${syncName}`, async () => {
    // Short inputs of zeros as well: each must reject exactly as its twin throws.
    for (const data of [...good, ...bad, Buffer.alloc(0), Buffer.alloc(10)]) {
      const expected = syncOutcome(() => vk[syncName](data, ...extra));
      const got = await asyncOutcome(vk[asyncName](data, ...extra));
      assert.deepEqual(got, expected);
    }
    for (const data of good) assert.ok('value' in syncOutcome(() => vk[syncName](data, ...extra)), 'a good payload parses');
    for (const data of bad) assert.equal(syncOutcome(() => vk[syncName](data, ...extra)).error?.code, 'GenericFailure');
  });
}

test('veskArchiveSave writes what veskArchiveSaveSync writes, and fails as it fails', async () => {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veskkit-twins-'));
  try {
    const { headerHex, entries } = archive.mixedEntries(30);
    const syncPath = path.join(dir, 'sync.vesk');
    const asyncPath = path.join(dir, 'async.vesk');
    vk.veskArchiveSaveSync(headerHex, entries, syncPath);
    assert.equal(await vk.veskArchiveSave(headerHex, entries, asyncPath), undefined);
    assert.deepEqual(fs.readFileSync(asyncPath), fs.readFileSync(syncPath));
    const failing = [
      ['abc', entries, path.join(dir, 'odd.vesk')],
      ['00'.repeat(17), entries, path.join(dir, 'long.vesk')],
      [headerHex, entries, path.join(dir, 'missing', 'dir.vesk')],
    ];
    for (const args of failing) {
      const expected = syncOutcome(() => vk.veskArchiveSaveSync(...args));
      assert.equal(expected.error?.code, 'GenericFailure');
      assert.deepEqual(await asyncOutcome(vk.veskArchiveSave(...args)), expected);
      assert.equal(fs.existsSync(args[2]), false);
    }
  } finally {
    fs.rmSync(dir, { recursive: true, force: true });
  }
});

// Every asynchronous export resolves deeply equal to its synchronous twin
// and rejects with the same message and code.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import * as collision from './fixtures/collision.mjs';
import * as texture from './fixtures/texture.mjs';
import * as model from './fixtures/model.mjs';
import * as sequence from './fixtures/sequence.mjs';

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
    for (const data of [...good, ...bad, Buffer.alloc(0)]) {
      const expected = syncOutcome(() => vk[syncName](data, ...extra));
      const got = await asyncOutcome(vk[asyncName](data, ...extra));
      assert.deepEqual(got, expected);
    }
    for (const data of good) assert.ok('value' in syncOutcome(() => vk[syncName](data, ...extra)), 'a good payload parses');
    for (const data of bad) assert.equal(syncOutcome(() => vk[syncName](data, ...extra)).error?.code, 'GenericFailure');
  });
}

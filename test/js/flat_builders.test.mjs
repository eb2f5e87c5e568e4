// A result builder that cannot be made or run (here: no stack left for it)
// fails the call with a GenericFailure naming the builder, and a later call
// with room to spare makes it and succeeds.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { Worker } from 'node:worker_threads';
import { createRequire } from 'node:module';

const addonPath = createRequire(import.meta.url).resolve('./addon.cjs');

// A worker is a new environment, whose builders are made on first use. The
// calls are made on the way back from a recursion that filled the stack, so
// the first ones have almost no room.
const source = `
const { parentPort, workerData } = require('node:worker_threads');
const vk = require(workerData);
const data = Buffer.alloc(137);
const outcomes = new Set();
function deep() {
  try { deep(); } catch {}
  try { vk.parseScene(data); outcomes.add('ok'); }
  catch (e) { outcomes.add(e instanceof RangeError ? 'RangeError' : e.code + ': ' + e.message); }
}
deep();
parentPort.postMessage({ outcomes: [...outcomes], after: vk.parseScene(data) });
`;

test('a builder without room to be made or run gives a GenericFailure, and later calls succeed', async () => {
  const { outcomes, after } = await new Promise((resolve, reject) => {
    const worker = new Worker(source, { eval: true, workerData: addonPath });
    worker.once('message', resolve);
    worker.once('error', reject);
  });
  const known = new Set(['ok', 'RangeError', 'GenericFailure: Failed to make the result builder scene.builder.js',
    'GenericFailure: Failed to build the result with scene.builder.js']);
  for (const o of outcomes) assert.ok(known.has(o), o);
  assert.ok(outcomes.includes('GenericFailure: Failed to make the result builder scene.builder.js'), outcomes.join());
  assert.ok(outcomes.includes('ok'));
  assert.deepEqual(after, { modelIds: [], objects: [], ambientColor: [0, 0, 0], bgColor: [0, 0, 0] });
});

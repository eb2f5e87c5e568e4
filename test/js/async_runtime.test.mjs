// The asynchronous path as a whole: argument fixing, settlement, many calls,
// worker threads and process lifetime.
import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import { Worker } from 'node:worker_threads';
import { spawnSync } from 'node:child_process';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { collisionGridPayload, patternedCollisionGrid } from './fixtures/collision.mjs';
import { noiseTexture, FORMAT } from './fixtures/texture.mjs';

const require = createRequire(import.meta.url);
const vk = require('./addon.cjs');
const here = path.dirname(fileURLToPath(import.meta.url));
const addonLoader = path.join(here, 'addon.cjs');

describe('async calls', () => {
  test('argument failures throw synchronously, without a Promise', () => {
    const cases = [
      [() => vk.parseSceneAsync(), 'InvalidArg', 'Failed to create reference from Buffer'],
      [() => vk.parseCollisionGridAsync({}), 'InvalidArg', 'Failed to get Buffer pointer and length'],
      [() => vk.parseSceneDebugAsync(Buffer.alloc(200), 1), 'BooleanExpected', null],
      [() => vk.veskArchiveSave('00'.repeat(16), 'not an array', '/tmp/x'), 'InvalidArg', 'Given napi value is not an array'],
      [() => vk.veskArchiveSave(5, [], '/tmp/x'), 'StringExpected', null],
    ];
    for (const [call, code, message] of cases) {
      assert.throws(call, (e) => {
        assert.equal(e.code, code);
        if (message) assert.equal(e.message, message);
        return true;
      });
    }
  });

  test('the Buffer is copied at call time', async () => {
    const data = patternedCollisionGrid(8, 8);
    const expected = vk.parseCollisionGrid(Buffer.from(data));
    const pending = vk.parseCollisionGridAsync(data);
    data.fill(0xee);
    data.writeUInt16LE(1, 0);
    assert.deepEqual(await pending, expected);
  });

  test('a parser failure rejects with the sync Error; an empty Buffer reaches the parser', async () => {
    for (const data of [Buffer.alloc(0), Buffer.alloc(3), collisionGridPayload(2, 3, [1])]) {
      let syncError;
      try { vk.parseCollisionGrid(data); } catch (e) { syncError = e; }
      assert.ok(syncError);
      await assert.rejects(vk.parseCollisionGridAsync(data), (e) => {
        assert.ok(e instanceof Error);
        assert.equal(e.code, 'GenericFailure');
        assert.equal(e.message, syncError.message);
        return true;
      });
    }
  });

  test('2,000 calls started together all settle', async () => {
    const good = patternedCollisionGrid(16, 16);
    const bad = Buffer.alloc(3);
    const texture = noiseTexture(256, 256, FORMAT.ARGB1555);
    const calls = [];
    for (let i = 0; i < 2000; i++) {
      if (i % 10 === 0) calls.push(vk.decodeTextureAsync(texture).then((t) => t.rgba.length));
      else if (i % 2) calls.push(vk.parseCollisionGridAsync(good).then((g) => g.width));
      else calls.push(vk.parseCollisionGridAsync(bad).then(() => 'resolved', (e) => e.code));
    }
    const results = await Promise.all(calls);
    for (let i = 0; i < results.length; i++) {
      const expected = i % 10 === 0 ? 256 * 256 * 4 : (i % 2 ? 16 : 'GenericFailure');
      assert.equal(results[i], expected, `call ${i}`);
    }
  });
});

function runNode(source, timeout = 20000) {
  const started = Date.now();
  const r = spawnSync(process.execPath, ['--input-type=module', '-e', source], {
    encoding: 'utf8', timeout, env: { ...process.env },
  });
  return { ...r, ms: Date.now() - started };
}

const loadSnippet = `
import { createRequire } from 'node:module';
const vk = createRequire(import.meta.url)(${JSON.stringify(addonLoader)});
`;

describe('process lifetime', () => {
  test('a pending call keeps the process alive until it settles', () => {
    const r = runNode(`${loadSnippet}
      const data = Buffer.alloc(8 + 2048 * 2048 * 4); data.writeUInt16LE(2048, 0); data.writeUInt16LE(2048, 2); data[4] = 2;
      vk.decodeTextureAsync(data).then((t) => console.log('settled', t.rgba.length));`);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout.trim(), `settled ${2048 * 2048 * 4}`);
  });

  test('a process that used the runtime exits promptly', () => {
    // Idle pool threads live for 10 seconds; they must not hold the exit.
    const r = runNode(`${loadSnippet}
      await vk.parseCollisionGridAsync(Buffer.from([1, 0, 1, 0, 5]));
      console.log('done');`);
    assert.equal(r.status, 0, r.stderr);
    assert.equal(r.stdout.trim(), 'done');
    assert.ok(r.ms < 5000, `took ${r.ms} ms`);
  });
});

describe('worker threads', () => {
  test('the runtime goes with the first environment and comes back with a later load', () => {
    // Only workers load the module here: the first one's teardown shuts the
    // runtime down, and the next load must make a new one.
    const workerSource = [
      "const { parentPort } = require('node:worker_threads');",
      `const vk = require(${JSON.stringify(addonLoader)});`,
      'vk.parseCollisionGridAsync(Buffer.from([1, 0, 1, 0, 9])).then((g) => parentPort.postMessage(g.grid[0]));',
    ].join('\n');
    const r = runNode(`
      import { Worker } from 'node:worker_threads';
      for (let round = 0; round < 3; round++) {
        const w = new Worker(${JSON.stringify(workerSource)}, { eval: true, execArgv: [] });
        // Listened for from the start: a worker that ends right after posting
        // has its message and its exit delivered in one turn.
        const exited = new Promise((resolve) => w.once('exit', resolve));
        const value = await new Promise((resolve, reject) => { w.once('message', resolve); w.once('error', reject); });
        await exited;
        console.log(value);
      }`);
    assert.equal(r.status, 0, r.stderr);
    assert.deepEqual(r.stdout.trim().split('\n'), ['9', '9', '9']);
  });

  const workerSource = `
    const { parentPort } = require('node:worker_threads');
    const vk = require(${JSON.stringify(addonLoader)});
    const grid = Buffer.from([2, 0, 1, 0, 7, 9]);
    vk.parseCollisionGridAsync(grid).then(
      (g) => parentPort.postMessage({ keys: Object.keys(vk), grid: [...g.grid] }),
      (e) => parentPort.postMessage({ error: e.message }));
  `;

  test('several environments load the module and run async calls at once', async () => {
    const workers = Array.from({ length: 4 }, () => new Worker(workerSource, { eval: true }));
    const own = vk.parseCollisionGridAsync(Buffer.from([2, 0, 1, 0, 7, 9]));
    const messages = await Promise.all(workers.map((w) => new Promise((resolve, reject) => {
      w.once('message', resolve);
      w.once('error', reject);
    })));
    for (const m of messages) {
      assert.equal(m.error, undefined);
      assert.deepEqual(m.keys, Object.keys(vk));
      assert.deepEqual(m.grid, [7, 9]);
    }
    assert.deepEqual([...(await own).grid], [7, 9]);
    await Promise.all(workers.map((w) => w.terminate()));
  });

  test('terminating a worker with calls in flight leaves this thread working', async () => {
    const busySource = `
      const { parentPort } = require('node:worker_threads');
      const vk = require(${JSON.stringify(addonLoader)});
      const data = Buffer.alloc(8 + 1024 * 1024 * 4); data.writeUInt16LE(1024, 0); data.writeUInt16LE(1024, 2); data[4] = 2;
      for (let i = 0; i < 64; i++) vk.decodeTextureAsync(data).catch(() => {});
      parentPort.postMessage('started');
    `;
    for (let round = 0; round < 3; round++) {
      const w = new Worker(busySource, { eval: true });
      await new Promise((resolve, reject) => { w.once('message', resolve); w.once('error', reject); });
      await w.terminate();
    }
    const g = await vk.parseCollisionGridAsync(Buffer.from([1, 0, 1, 0, 3]));
    assert.deepEqual([...g.grid], [3]);
  });
});

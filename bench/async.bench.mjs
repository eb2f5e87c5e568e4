// The asynchronous path: round trips of many small calls, and large parses
// run concurrently against the same work done synchronously in a loop.
import { vk, fmtMs, peakRssMiB } from './common.mjs';
import { noiseTexture, FORMAT } from '../test/js/fixtures/texture.mjs';
import { patternedCollisionGrid } from '../test/js/fixtures/collision.mjs';

async function roundTrips(count, data) {
  const t0 = performance.now();
  const calls = [];
  for (let i = 0; i < count; i++) calls.push(vk.parseCollisionGridAsync(data));
  await Promise.all(calls);
  return performance.now() - t0;
}

async function sequential(count, data) {
  const t0 = performance.now();
  for (let i = 0; i < count; i++) await vk.parseCollisionGridAsync(data);
  return performance.now() - t0;
}

const small = patternedCollisionGrid(4, 4);
await roundTrips(2000, small);
const syncT0 = performance.now();
for (let i = 0; i < 10000; i++) vk.parseCollisionGrid(small);
const syncMs = performance.now() - syncT0;
const burstMs = await roundTrips(10000, small);
const seqMs = await sequential(10000, small);
console.log('async: 10,000 small calls (parseCollisionGridAsync of a 4x4 grid)');
console.log(`  started together  ${fmtMs(burstMs).padStart(10)}  ${(10000 / burstMs * 1000).toFixed(0)} calls/s, ${(burstMs / 10).toFixed(1)} us per call`);
console.log(`  one after another ${fmtMs(seqMs).padStart(10)}  ${(10000 / seqMs * 1000).toFixed(0)} calls/s, ${(seqMs / 10).toFixed(1)} us per round trip`);
console.log(`  sync loop         ${fmtMs(syncMs).padStart(10)}  overhead of the async path ${((burstMs - syncMs) / 10).toFixed(1)} us per call (burst)`);

const big = noiseTexture(2048, 2048, FORMAT.ARGB1555);
vk.decodeTexture(big);
const s0 = performance.now();
for (let i = 0; i < 64; i++) vk.decodeTexture(big);
const loopMs = performance.now() - s0;
const a0 = performance.now();
await Promise.all(Array.from({ length: 64 }, () => vk.decodeTextureAsync(big)));
const concMs = performance.now() - a0;
console.log('async: 64 decodes of a 2048x2048 ARGB1555 texture');
console.log(`  sync loop ${fmtMs(loopMs)}, 64 concurrent async ${fmtMs(concMs)}, throughput ratio ${(loopMs / concMs).toFixed(2)}x`);
console.log(`peak RSS ${peakRssMiB()} MiB`);

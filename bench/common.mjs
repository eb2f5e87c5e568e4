// Shared helpers of the benchmark scripts: the module under test, a fair
// side-by-side comparison (compare) and the older plain timer (time).
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import v8 from 'node:v8';
import vm from 'node:vm';

const here = path.dirname(fileURLToPath(import.meta.url));
const require = createRequire(import.meta.url);
export const vk = require(
  process.env.VESKKIT_ADDON ? path.resolve(process.env.VESKKIT_ADDON) : path.join(here, '..', 'build', 'veskkit.node'));
// Another build to time in the same rounds (compare's `before`), for a
// before-and-after figure from one run: VESKKIT_ADDON_BEFORE=path/to/veskkit.node.
export const vkBefore = process.env.VESKKIT_ADDON_BEFORE ? require(path.resolve(process.env.VESKKIT_ADDON_BEFORE)) : null;

// A full collection on demand: bench/run.mjs passes --expose-gc; a script
// started on its own gets the same function through the V8 flag.
export const collect = globalThis.gc ?? (() => {
  v8.setFlagsFromString('--expose-gc');
  return vm.runInNewContext('gc');
})();

// One turn of the event loop: what is queued for the loop (finalizers of
// collected objects, settled work of asynchronous calls) runs before it ends.
export const turn = () => new Promise((resolve) => setImmediate(resolve));

// What the last call returned, kept so that no call's work can be dropped.
export let sink;

// One sample: `calls` calls, each in its own turn of the event loop (a
// Promise a call returns is awaited), then a full collection and two turns
// for the finalizers it queues. Gives the whole time in ms.
async function sample(fn, calls) {
  collect();
  await turn();
  const t0 = performance.now();
  for (let i = 0; i < calls; i++) {
    await turn();
    const r = fn();
    sink = r && typeof r.then === 'function' ? await r : r;
  }
  collect();
  await turn();
  await turn();
  return performance.now() - t0;
}

// What one turn of the event loop costs on its own, in ms: a sample's
// turns are the harness's, not the calls', and are taken off. The closing
// collection stays in: it collects what the calls made (its fixed part,
// marking what the script keeps alive, is the same for every side and is
// kept small against the sample by its length).
async function turnCost() {
  const turns = 200;
  await turn();
  const t0 = performance.now();
  for (let i = 0; i < turns; i++) await turn();
  return (performance.now() - t0) / turns;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

// Times `nativeFn` against `otherFn` side by side and prints one line with
// both medians (ms per call) and their ratio (above 1: veskkit is faster);
// returns { native, other, ratio }. With `before` (the same call on another
// build, see vkBefore) that build is timed in the same rounds and its ratio
// printed too (and returned as beforeRatio). Rounds interleave the sides,
// rotating which goes first; each side's sample has as many calls as take
// about `sampleMs`. A call's time is the median sample time over the number
// of calls, less the median cost of one turn of the event loop (measured
// before every sample): the collection and the finalizers of what the calls
// made stay in.
export async function compare(label, nativeFn, otherFn,
  { rounds = 9, sampleMs = 150, warmupMs = 300, maxCalls = 20000, otherName = 'js', before } = {}) {
  const sides = before ? [nativeFn, otherFn, before] : [nativeFn, otherFn];
  const calls = [];
  for (const fn of sides) {
    // Warm-up, long enough for the optimizing compiler (which works on
    // another thread) to have finished with both sides' code.
    let n = 0;
    let t0 = performance.now();
    while (n < 5 || (performance.now() - t0 < warmupMs && n < 20 * maxCalls)) {
      await turn();
      const r = fn();
      sink = r && typeof r.then === 'function' ? await r : r;
      n++;
    }
    n = 0;
    t0 = performance.now();
    while (n < 3 || (performance.now() - t0 < sampleMs / 4 && n < maxCalls)) {
      await turn();
      const r = fn();
      sink = r && typeof r.then === 'function' ? await r : r;
      n++;
    }
    const per = (performance.now() - t0) / n;
    calls.push(Math.max(1, Math.min(maxCalls, Math.round(sampleMs / per))));
  }
  sink = undefined;
  const totals = sides.map(() => []);
  const turns = [];
  for (let r = 0; r < rounds; r++) {
    for (let k = 0; k < sides.length; k++) {
      const s = (r + k) % sides.length;
      turns.push(await turnCost());
      totals[s].push(await sample(sides[s], calls[s]));
    }
  }
  const perTurn = median(turns);
  const perCall = sides.map((_, s) => median(totals[s]) / calls[s] - perTurn);
  const [native, other, old] = perCall;
  const note = before ? `before ${fmtMs(old).padStart(9)} ratio ${(other / old).toFixed(2)}x  ` : '';
  const ratio = report(label, native, other, otherName, `${note}(turn ${fmtMs(perTurn)})`);
  return { native, other, ratio, ...(before ? { beforeRatio: other / old } : {}) };
}

// Median wall time in milliseconds of `fn`, repeated until about `budgetMs`
// has passed (at least `minRuns` times). Back-to-back calls in one turn, GC
// left out: use compare() for a ratio against a baseline.
export function time(fn, { budgetMs = 300, minRuns = 5 } = {}) {
  fn();
  const samples = [];
  const start = performance.now();
  while (samples.length < minRuns || performance.now() - start < budgetMs) {
    const t0 = performance.now();
    fn();
    samples.push(performance.now() - t0);
    if (samples.length > 10000) break;
  }
  samples.sort((a, b) => a - b);
  return samples[Math.floor(samples.length / 2)];
}

export function fmtMs(ms) {
  return ms < 1 ? `${(ms * 1000).toFixed(1)} us` : `${ms.toFixed(2)} ms`;
}

// One line: the two timings and the ratio (>1 means veskkit is faster).
export function report(label, nativeMs, otherMs, otherName = 'js', note = '') {
  const ratio = otherMs / nativeMs;
  console.log(`${label.padEnd(44)} veskkit ${fmtMs(nativeMs).padStart(11)}  ${otherName} ${fmtMs(otherMs).padStart(11)}  ` +
    `ratio ${ratio.toFixed(2)}x${note ? `  ${note}` : ''}`);
  return ratio;
}

export function peakRssMiB() {
  return (process.resourceUsage().maxRSS / 1024).toFixed(0);
}

// A deterministic xorshift32 generator of 32-bit words, so that every run
// builds the same inputs.
export function xorshift(seed) {
  let x = seed >>> 0 || 1;
  return () => {
    x ^= x << 13; x >>>= 0;
    x ^= x >>> 17;
    x ^= x << 5; x >>>= 0;
    return x;
  };
}

// Shared helpers of the benchmark scripts: the module under test and a timer
// that reports the median of several runs.
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
export const vk = createRequire(import.meta.url)(
  process.env.VESKKIT_ADDON ? path.resolve(process.env.VESKKIT_ADDON) : path.join(here, '..', 'build', 'veskkit.node'));

// Median wall time in milliseconds of `fn`, repeated until about `budgetMs`
// has passed (at least `minRuns` times).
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
export function report(label, nativeMs, otherMs, otherName = 'js') {
  const ratio = otherMs / nativeMs;
  console.log(`${label.padEnd(44)} veskkit ${fmtMs(nativeMs).padStart(11)}  ${otherName} ${fmtMs(otherMs).padStart(11)}  ratio ${ratio.toFixed(2)}x`);
  return ratio;
}

export function peakRssMiB() {
  return (process.resourceUsage().maxRSS / 1024).toFixed(0);
}

// Cost of calls that must fail cheaply: a wrong-typed argument that is a huge
// value, and results beyond Node's Buffer limit. Each case runs in a fresh
// process so its peak RSS is its own.
//
//   taskset -c 2,3 node bench/limits.mjs [path/to/veskkit.node ...]
//
// With several addons, the cases alternate between them, round by round.
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import path from 'node:path';

const here = path.dirname(fileURLToPath(import.meta.url));
const cases = {
  // A 64 MiB Buffer where a string is expected.
  'buffer-as-string': `const big = Buffer.alloc(64 << 20);
    run(() => m.upsertTextArchiveEntry(Buffer.alloc(4), big, 0, Buffer.alloc(0)));`,
  // A sparse Array(1e8) as a string field.
  'sparse-array-as-string': `const big = new Array(1e8);
    run(() => m.serializeTextArchive({ entries: [{ fileNumber: 1, name: big, isDat: 0, rawBlob: Buffer.alloc(0) }] }));`,
  // 65536 x 16385 pixels: 4 bytes more than the 4 GiB a Buffer can hold.
  'collision-over-limit': `run(() => m.collisionGridToRgba(65536, 16385, Buffer.alloc(0)));`,
  // 33 blobs of 128 MiB (one Buffer, 33 times): 4.1 GiB of output.
  'text-archive-over-limit': `const blob = Buffer.alloc(128 << 20);
    const entries = Array.from({ length: 33 }, (_, i) => ({ fileNumber: i, name: 'e' + i, isDat: 0, rawBlob: blob }));
    run(() => m.serializeTextArchive({ entries }));`,
};

function child(addon, body) {
  return `const m = require(${JSON.stringify(addon)});
    function run(f) {
      const before = process.memoryUsage().rss;
      const t0 = process.hrtime.bigint();
      let outcome;
      try { f(); outcome = 'returned'; } catch (e) { outcome = e.code + ': ' + String(e.message).length + ' chars'; }
      const ms = Number(process.hrtime.bigint() - t0) / 1e6;
      const peak = process.resourceUsage().maxRSS * 1024;
      // Once more: the first call also pays for one-time set-up.
      const t1 = process.hrtime.bigint();
      try { f(); } catch {}
      const againMs = Number(process.hrtime.bigint() - t1) / 1e6;
      console.log(JSON.stringify({ ms, againMs, peakMiB: peak / 2 ** 20, startMiB: before / 2 ** 20, outcome }));
    }
    ${body}`;
}

const addons = process.argv.slice(2).map((p) => path.resolve(p));
if (addons.length === 0) addons.push(path.join(here, '..', 'build', 'veskkit.node'));
const rounds = Number(process.env.ROUNDS ?? 3);
for (const [name, body] of Object.entries(cases)) {
  const results = addons.map(() => []);
  for (let r = 0; r < rounds; r++) {
    addons.forEach((addon, i) => {
      const out = execFileSync(process.execPath, ['--max-old-space-size=8192', '-e', child(addon, body)], {
        encoding: 'utf8',
        maxBuffer: 1 << 20,
      });
      results[i].push(JSON.parse(out.trim().split('\n').pop()));
    });
  }
  addons.forEach((addon, i) => {
    const ms = results[i].map((x) => x.ms).sort((a, b) => a - b);
    const again = results[i].map((x) => x.againMs).sort((a, b) => a - b);
    const peak = results[i].map((x) => x.peakMiB).sort((a, b) => a - b);
    const mid = Math.floor(rounds / 2);
    console.log(
      `${name.padEnd(24)} ${path.relative(process.cwd(), addon).padEnd(28)} median ${ms[mid].toFixed(3)} ms (again ${again[mid].toFixed(3)} ms), ` +
        `peak RSS ${peak[mid].toFixed(0)} MiB (start ${results[i][0].startMiB.toFixed(0)} MiB), ${results[i][0].outcome}`,
    );
  });
}

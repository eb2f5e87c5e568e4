// sha256Hex against node:crypto and inflateZlib against zlib.inflateSync on
// the same bytes.
import crypto from 'node:crypto';
import zlib from 'node:zlib';
import { vk, time, report, peakRssMiB } from './common.mjs';

function gameLikeBytes(size) {
  // Records of small integers and repeated names: compresses about 4x.
  const out = Buffer.alloc(size);
  const rnd = crypto.randomBytes(size);
  for (let i = 0; i < size; i++) out[i] = (i % 16 < 8) ? (i >> 4) & 0xff : rnd[i] & 0x0f;
  return out;
}

console.log('frame: sha256Hex and inflateZlib (ratio = node time / veskkit time)');
for (const [label, size] of [['1 KiB', 1 << 10], ['1 MiB', 1 << 20], ['64 MiB', 64 << 20]]) {
  const data = gameLikeBytes(size);
  const budget = size > (1 << 20) ? 3000 : 500;
  const a = time(() => vk.sha256Hex(data), { budgetMs: budget, minRuns: 3 });
  const b = time(() => crypto.createHash('sha256').update(data).digest('hex'), { budgetMs: budget, minRuns: 3 });
  report(`sha256Hex ${label}`, a, b, 'crypto');
  const z = zlib.deflateSync(data);
  const c = time(() => vk.inflateZlib(z), { budgetMs: budget, minRuns: 3 });
  const d = time(() => zlib.inflateSync(z), { budgetMs: budget, minRuns: 3 });
  report(`inflateZlib ${label}`, c, d, 'zlib');
}
console.log(`peak RSS ${peakRssMiB()} MiB`);

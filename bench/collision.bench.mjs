// parseCollisionGrid against a plain-JavaScript reader that builds the same
// object (width, height and a Buffer holding a copy of the cells), on grids
// from 4x4 to 1024x1024, and the asynchronous twin on two of them. Run: node
// bench/collision.bench.mjs (VESKKIT_ADDON_BEFORE=other/veskkit.node times
// another build in the same rounds).
import assert from 'node:assert/strict';
import { vk, vkBefore, compare } from './common.mjs';
import { patternedCollisionGrid } from '../test/js/fixtures/collision.mjs';

function parseCollisionGridJs(buf) {
  const len = buf.byteLength;
  if (len < 4) throw new Error(`collision grid data too short (${len} bytes)`);
  const width = buf[0] | (buf[1] << 8);
  const height = buf[2] | (buf[3] << 8);
  const cells = width * height;
  if (len < cells + 4) throw new Error(`collision grid truncated: expected ${cells + 4}, got ${len}`);
  return { width, height, grid: Buffer.from(buf.subarray(4, 4 + cells)) };
}

const SIZES = [[4, 4], [64, 64], [256, 256], [1024, 1024]];
for (const fn of ['parseCollisionGrid', 'parseCollisionGridAsync']) {
  console.log(fn);
  for (const [w, h] of fn.endsWith('Async') ? SIZES.slice(1, 3) : SIZES) {
    const data = patternedCollisionGrid(w, h);
    assert.deepEqual(await vk[fn](data), parseCollisionGridJs(data));
    await compare(`  ${w}x${h}`, () => vk[fn](data), () => parseCollisionGridJs(data),
      { before: vkBefore && (() => vkBefore[fn](data)) });
  }
}

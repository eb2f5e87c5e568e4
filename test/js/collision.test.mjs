import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  collisionGridPayload, validCollisionGrids, invalidCollisionGrids,
} from './fixtures/collision.mjs';
import { throwsWith } from './fixtures/errors.mjs';

const vk = createRequire(import.meta.url)('./addon.cjs');

describe('parseCollisionGrid', () => {
  test('payloads too short for their header or cells', () => {
    const cases = [
      ...invalidCollisionGrids(),
      { name: 'empty', data: Buffer.alloc(0), message: 'collision grid data too short (0 bytes)' },
      { name: '2x3 header only', data: collisionGridPayload(2, 3), message: 'collision grid truncated: expected 10, got 4' },
    ];
    for (const c of cases) throwsWith(() => vk.parseCollisionGrid(c.data), 'GenericFailure', c.message);
  });

  test('valid payloads give width, height and exactly the cells', () => {
    const cases = [
      ...validCollisionGrids(),
      { name: '2x3 with 10 bytes', data: collisionGridPayload(2, 3, [6, 5, 4, 3, 2, 1]),
        expected: { width: 2, height: 3, grid: Buffer.from([6, 5, 4, 3, 2, 1]) } },
      { name: '2x3 with 12 bytes', data: collisionGridPayload(2, 3, [6, 5, 4, 3, 2, 1], [7, 7]),
        expected: { width: 2, height: 3, grid: Buffer.from([6, 5, 4, 3, 2, 1]) } },
      { name: 'width 0', data: collisionGridPayload(0, 9, [], [1, 2]),
        expected: { width: 0, height: 9, grid: Buffer.alloc(0) } },
      { name: 'height 0', data: collisionGridPayload(65535, 0),
        expected: { width: 65535, height: 0, grid: Buffer.alloc(0) } },
    ];
    for (const c of cases) {
      const r = vk.parseCollisionGrid(c.data);
      assert.deepEqual(Object.keys(r), ['width', 'height', 'grid'], c.name);
      assert.equal(r.width, c.expected.width, c.name);
      assert.equal(r.height, c.expected.height, c.name);
      assert.ok(Buffer.isBuffer(r.grid), c.name);
      assert.deepEqual(r.grid, c.expected.grid, c.name);
    }
  });

  test('the result is a plain object whose grid is a copy of the input', () => {
    const data = collisionGridPayload(2, 1, [1, 2]);
    const r = vk.parseCollisionGrid(data);
    for (const key of Object.keys(r)) {
      const d = Object.getOwnPropertyDescriptor(r, key);
      assert.ok(d.writable && d.enumerable && d.configurable, key);
    }
    data[4] = 99;
    assert.deepEqual(r.grid, Buffer.from([1, 2]));
  });

  test('argument errors', () => {
    throwsWith(() => vk.parseCollisionGrid(), /./, 'Failed to create reference from Buffer');
    throwsWith(() => vk.parseCollisionGrid({}), /./, 'Failed to get Buffer pointer and length');
  });
});

describe('collisionGridToRgba', () => {
  test('renders one palette colour per cell', () => {
    const cases = [
      { name: '3 and 200', args: [2, 1, [3, 200]], rgba: [0, 0, 0, 255, 150, 0, 255, 255] },
      { name: '19 and 20', args: [2, 1, [19, 20]], rgba: [250, 230, 10, 255, 150, 0, 255, 255] },
      { name: 'short grid stays transparent black', args: [2, 2, [0]],
        rgba: [255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0] },
      { name: 'empty image', args: [0, 0, []], rgba: [] },
      { name: 'fractions are cut off', args: [1.9, 1, [17]], rgba: [0, 200, 50, 255] },
      { name: 'every code from 0 to 19', args: [20, 1, Array.from({ length: 20 }, (_, i) => i)],
        rgba: [
          255, 255, 255, 255, 100, 100, 100, 255, 100, 150, 100, 255, 0, 0, 0, 255,
          150, 0, 255, 255, 150, 0, 255, 255, 150, 0, 255, 255, 150, 0, 255, 255, 150, 0, 255, 255,
          100, 100, 150, 255, 0, 50, 200, 255, 150, 100, 100, 255, 150, 0, 255, 255,
          150, 150, 100, 255, 150, 0, 255, 255, 150, 0, 255, 255, 150, 100, 150, 255,
          0, 200, 50, 255, 200, 50, 0, 255, 250, 230, 10, 255,
        ] },
    ];
    for (const c of cases) {
      const [w, h, cells] = c.args;
      const out = vk.collisionGridToRgba(w, h, Buffer.from(cells));
      assert.ok(Buffer.isBuffer(out), c.name);
      assert.deepEqual(out, Buffer.from(c.rgba), c.name);
    }
  });

  test('renders the grid that parseCollisionGrid returns', () => {
    const g = vk.parseCollisionGrid(collisionGridPayload(3, 1, [10, 255, 2]));
    assert.deepEqual(vk.collisionGridToRgba(g.width, g.height, g.grid),
      Buffer.from([0, 50, 200, 255, 150, 0, 255, 255, 100, 150, 100, 255]));
  });

  test('the string "4" as width is refused as not a number', () => {
    throwsWith(() => vk.collisionGridToRgba('4', 1, Buffer.alloc(1)), 'NumberExpected', /String/);
  });

  test('refuses grids and sizes the image cannot hold', () => {
    const cases = [
      { name: 'grid longer than the image', args: [2, 1, Buffer.from([1, 2, 3])],
        message: 'collision grid has 3 cells, more than its 2x1 image holds' },
      { name: 'pixel count past 32 bits', args: [65536, 65536, Buffer.alloc(0)],
        message: 'collision grid image 65536x65536 has more than 4294967295 pixels' },
      // -1 reads as 4294967295 under the unsigned 32-bit conversion.
      { name: 'negative width wraps', args: [-1, 2, Buffer.alloc(0)],
        message: 'collision grid image 4294967295x2 has more than 4294967295 pixels' },
    ];
    for (const c of cases) throwsWith(() => vk.collisionGridToRgba(...c.args), 'GenericFailure', c.message);
  });

  test('argument errors come before any work', () => {
    throwsWith(() => vk.collisionGridToRgba(1, null, Buffer.alloc(1)), 'NumberExpected', /Null/);
    throwsWith(() => vk.collisionGridToRgba(1, 1), /./, 'Failed to create reference from Buffer');
    throwsWith(() => vk.collisionGridToRgba(1, 1, [0]), /./, 'Failed to get Buffer pointer and length');
  });

  test('leaves the grid argument untouched', () => {
    const grid = Buffer.from([1, 2, 3, 4]);
    vk.collisionGridToRgba(2, 2, grid);
    assert.deepEqual(grid, Buffer.from([1, 2, 3, 4]));
  });
});

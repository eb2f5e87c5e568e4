// The declarations type-check under tsc --strict, for a client that imports
// the package by name and calls every export.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const require = createRequire(import.meta.url);

test('a strict TypeScript client of every export type-checks', () => {
  const tsc = require.resolve('typescript/bin/tsc');
  const run = spawnSync(process.execPath, [tsc, '--strict', '--noEmit', '--module', 'node16',
    '--moduleResolution', 'node16', '--target', 'es2022', '--types', 'node',
    path.join(root, 'test', 'types', 'client.mts')], { cwd: root, encoding: 'utf8', timeout: 120_000 });
  assert.equal(run.status, 0, `${run.stdout}\n${run.stderr}`);
});

test('the declarations name exactly the exports the module has', () => {
  const declared = [...fs.readFileSync(path.join(root, 'index.d.ts'), 'utf8')
    .matchAll(/^export (?:function|class) (\w+)/gm)].map((m) => m[1]);
  assert.deepEqual([...new Set(declared)].sort(), Object.keys(require(root)).sort());
});

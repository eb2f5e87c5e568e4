// Every js code block of README.md runs as written, each in a new folder of
// its own where 'veskkit' resolves to this package. A block with an import
// statement runs as an ES module, any other as CommonJS.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const root = path.resolve(path.dirname(fileURLToPath(import.meta.url)), '..', '..');
const readme = fs.readFileSync(path.join(root, 'README.md'), 'utf8');
const examples = [...readme.matchAll(/^```js\n([\s\S]*?)^```$/gm)].map((m) => ({
  code: m[1],
  line: readme.slice(0, m.index).split('\n').length,
}));

test('README.md has js examples to run', () => {
  assert.notEqual(examples.length, 0);
});

for (const { code, line } of examples) {
  test(`README.md example at line ${line} runs`, () => {
    const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'veskkit-readme-'));
    try {
      fs.mkdirSync(path.join(dir, 'node_modules'));
      fs.symlinkSync(root, path.join(dir, 'node_modules', 'veskkit'), 'dir');
      const file = /^import\s/m.test(code) ? 'example.mjs' : 'example.cjs';
      fs.writeFileSync(path.join(dir, file), code);
      const run = spawnSync(process.execPath, [file], { cwd: dir, encoding: 'utf8', timeout: 60_000 });
      assert.equal(run.status, 0, `exit ${run.status} ${run.signal ?? ''}\n${run.stdout}\n${run.stderr}`);
    } finally {
      fs.rmSync(dir, { recursive: true, force: true });
    }
  });
}

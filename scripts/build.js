'use strict';
// `node scripts/build.js` (npm install): configures build/ in Release and
// builds the addon alone, so installing needs no GoogleTest.
// `node scripts/build.js test` (npm test): builds the addon and the native
// tests, then runs the JavaScript tests and the native ones.
// Parallelism follows CMAKE_BUILD_PARALLEL_LEVEL, or else the cores this
// process may use.
const { spawnSync } = require('node:child_process');
const fs = require('node:fs');
const os = require('node:os');
const path = require('node:path');

const root = path.join(__dirname, '..');
const jobs = String(Number.parseInt(process.env.CMAKE_BUILD_PARALLEL_LEVEL, 10) || os.availableParallelism());
const withTests = process.argv[2] === 'test';

function run(command, args) {
  const result = spawnSync(command, args, { cwd: root, stdio: 'inherit' });
  if (result.error) {
    console.error(`veskkit: cannot run ${command}: ${result.error.message}`);
    process.exit(1);
  }
  if (result.status !== 0) process.exit(result.status ?? 1);
}

const configure = ['-S', '.', '-B', 'build', '-DCMAKE_BUILD_TYPE=Release', '-DVESKKIT_ADDON=ON',
  `-DNODE_EXECUTABLE=${process.execPath}`];
if (withTests) {
  configure.push('-DVESKKIT_TESTS=ON');
} else if (!fs.existsSync(path.join(root, 'build', 'CMakeCache.txt'))) {
  // A build folder that already exists keeps its own choice; the install
  // below builds only the addon either way.
  configure.push('-DVESKKIT_TESTS=OFF');
}
run('cmake', configure);
run('cmake', ['--build', 'build', '--parallel', jobs, ...(withTests ? [] : ['--target', 'veskkit'])]);

if (withTests) {
  run(process.execPath, ['--test', 'test/js/']);
  run('ctest', ['--test-dir', 'build', '--output-on-failure', '--parallel', jobs]);
}

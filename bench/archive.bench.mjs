// Writes an archive of 10,000 mixed entries and reads every entry back,
// with veskkit and with a plain-JavaScript implementation of the same
// layout (node:zlib at level 6, node:fs with positioned reads), and prints
// the time ratios. Peak memory of each side is measured in a child process
// of its own so that one side's garbage does not count against the other.
//
//   node bench/archive.bench.mjs        (VESKKIT_ADDON picks another build)
import { createRequire } from 'node:module';
import { execFileSync } from 'node:child_process';
import { fileURLToPath } from 'node:url';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import zlib from 'node:zlib';
import { report, xorshift } from './common.mjs';

const require = createRequire(import.meta.url);
const here = path.dirname(fileURLToPath(import.meta.url));
const vk = require(process.env.VESKKIT_ADDON ? path.resolve(process.env.VESKKIT_ADDON) : path.join(here, '..', 'build', 'veskkit.node'));

const ENTRIES = 10_000;
const HEADER_HEX = '00112233445566778899aabbccddeeff';

// ---------------------------------------------------------------------------
// Input: half game-like records (compress well), half random bytes, sizes
// spread log-uniformly from 64 B to 64 KiB.

function makeEntries() {
  const rnd = xorshift(12345);
  const entries = [];
  for (let i = 0; i < ENTRIES; i++) {
    const size = Math.round(64 * Math.pow(1024, (rnd() % 10000) / 9999));
    let data;
    if (i % 2 === 0) {
      // Written line by line straight into the Buffer, so that making the
      // input leaves little garbage behind to inflate the peak memory.
      data = Buffer.allocUnsafe(size);
      for (let r = 0, pos = 0; pos < size; r++) {
        const line = `{"id":${i * 131 + r},"model":"props/tree_${r % 17}.vmd","pos":[${(rnd() % 4000) / 10},${(rnd() % 4000) / 10},0.0],"rot":${rnd() % 360},"flags":${rnd() % 8}}\n`;
        pos += data.write(line, pos, 'latin1');
      }
    } else {
      data = Buffer.allocUnsafe(size);
      for (let k = 0; k < size; k += 4) data.writeUInt32LE(rnd(), Math.min(k, size - 4));
    }
    entries.push({ entryId: (i * 2654435761) % 4294967291 >>> 0, creationDate: 1700000000 + i, data });
  }
  return entries;
}

// ---------------------------------------------------------------------------
// The plain-JavaScript implementation of the same layout.

function jsSave(headerHex, entries, outPath) {
  const header = Buffer.from(headerHex, 'hex');
  const head = Buffer.alloc(21 + 8 * entries.length);
  header.copy(head, 0);
  head.writeUInt32LE(entries.length, 16);
  const parts = [head];
  let offset = head.length;
  entries.forEach((e, i) => {
    const z = e.data.length > 0 ? zlib.deflateSync(e.data, { level: 6 }) : e.data;
    const compressed = z.length < e.data.length;
    const stored = compressed ? z : e.data;
    const h = Buffer.allocUnsafe(13);
    h.writeUInt32LE(e.creationDate, 0);
    h.writeUInt32LE(e.data.length, 4);
    h.writeUInt32LE(stored.length, 8);
    h[12] = compressed ? 1 : 0;
    head.writeUInt32LE(e.entryId, 21 + 8 * i);
    head.writeUInt32LE(offset, 25 + 8 * i);
    parts.push(h, stored);
    offset += 13 + stored.length;
  });
  fs.writeFileSync(outPath, Buffer.concat(parts, offset));
}

class JsArchive {
  constructor(p) {
    this.path = p;
    this.ids = [];
    this.locations = new Map();
    const fd = fs.openSync(p, 'r');
    try {
      const exact = (len, pos) => {
        const b = Buffer.allocUnsafe(len);
        if (fs.readSync(fd, b, 0, len, pos) !== len) throw new Error('failed to fill whole buffer');
        return b;
      };
      const count = exact(4, 16).readUInt32LE(0);
      const table = exact(8 * count, 21);
      const h = Buffer.allocUnsafe(13);
      for (let i = 0; i < count; i++) {
        const id = table.readUInt32LE(8 * i);
        const off = table.readUInt32LE(8 * i + 4);
        if (fs.readSync(fd, h, 0, 13, off) !== 13) throw new Error('failed to fill whole buffer');
        this.locations.set(id, { dataOffset: off + 13, storedSize: h.readUInt32LE(8), compressed: h[12] !== 0 });
        this.ids.push(id);
      }
    } finally {
      fs.closeSync(fd);
    }
  }
  entryIds() {
    return this.ids.slice();
  }
  readEntrySync(id) {
    const loc = this.locations.get(id);
    if (!loc) throw new Error(`VESK entry ${id} not found`);
    const fd = fs.openSync(this.path, 'r');
    try {
      const b = Buffer.allocUnsafe(loc.storedSize);
      if (fs.readSync(fd, b, 0, loc.storedSize, loc.dataOffset) !== loc.storedSize) throw new Error('failed to fill whole buffer');
      return loc.compressed ? zlib.inflateSync(b) : b;
    } finally {
      fs.closeSync(fd);
    }
  }
}

const impls = {
  native: {
    save: (h, e, p) => vk.veskArchiveSaveSync(h, e, p),
    open: (p) => new vk.VeskArchive(p),
  },
  js: { save: jsSave, open: (p) => new JsArchive(p) },
};

function readAll(archive) {
  let bytes = 0;
  for (const id of archive.entryIds()) bytes += archive.readEntrySync(id).length;
  return bytes;
}

function timeMs(fn) {
  const t = process.hrtime.bigint();
  const r = fn();
  return [Number(process.hrtime.bigint() - t) / 1e6, r];
}

// One side only, in a process of its own: its peak memory (maxRSS, KiB)
// with the input built, after writing and after reading everything.
function child(name, dir) {
  const impl = impls[name];
  const entries = makeEntries();
  const p = path.join(dir, `child-${name}.vesk`);
  const base = process.resourceUsage().maxRSS;
  impl.save(HEADER_HEX, entries, p);
  const afterWrite = process.resourceUsage().maxRSS;
  readAll(impl.open(p));
  const afterRead = process.resourceUsage().maxRSS;
  return { base, afterWrite, afterRead };
}

function main(dir) {
  // The children go first: a child starts with its parent's peak memory on
  // record, so the parent must still be small when it starts them.
  const self = fileURLToPath(import.meta.url);
  const peaks = {};
  for (const name of ['native', 'js']) {
    const out = execFileSync(process.execPath, [self, '--child', name], { env: process.env, encoding: 'utf8' });
    peaks[name] = JSON.parse(out);
  }

  const entries = makeEntries();
  const total = entries.reduce((n, e) => n + e.data.length, 0);
  console.log(`${ENTRIES} entries, ${(total / 1048576).toFixed(1)} MiB of data (half records, half random, 64 B..64 KiB)`);

  // Both sides compress with zlib at level 6; identical files show that they
  // did the same work.
  const pn = path.join(dir, 'native.vesk');
  const pj = path.join(dir, 'js.vesk');
  impls.native.save(HEADER_HEX, entries, pn);
  impls.js.save(HEADER_HEX, entries, pj);
  const same = Buffer.compare(fs.readFileSync(pn), fs.readFileSync(pj)) === 0;
  console.log(`archives identical: ${same}; archive ${(fs.statSync(pn).size / 1048576).toFixed(1)} MiB`);

  const rounds = 5;
  const best = { native: { write: Infinity, read: Infinity }, js: { write: Infinity, read: Infinity } };
  for (let r = 0; r < rounds; r++) {
    for (const name of r % 2 ? ['js', 'native'] : ['native', 'js']) {
      const impl = impls[name];
      const p = path.join(dir, `${name}.vesk`);
      const [w] = timeMs(() => impl.save(HEADER_HEX, entries, p));
      const [rd, bytes] = timeMs(() => readAll(impl.open(p)));
      if (bytes !== total) throw new Error(`${name} read ${bytes} bytes, expected ${total}`);
      best[name].write = Math.min(best[name].write, w);
      best[name].read = Math.min(best[name].read, rd);
    }
  }
  console.log(`best of ${rounds} rounds:`);
  report('write 10,000 entries (veskArchiveSaveSync)', best.native.write, best.js.write);
  report('open + read every entry (VeskArchive)', best.native.read, best.js.read);
  const mib = (kb) => (kb / 1024).toFixed(0);
  for (const [name, m] of Object.entries(peaks)) {
    console.log(
      `peak RSS ${name.padEnd(6)} with input ${mib(m.base)} MiB, after write ${mib(m.afterWrite)} MiB (+${mib(m.afterWrite - m.base)}), after read ${mib(m.afterRead)} MiB (+${mib(m.afterRead - m.base)})`,
    );
  }
}

const dir = fs.mkdtempSync(path.join(os.tmpdir(), 'vk-archive-bench-'));
try {
  if (process.argv[2] === '--child') process.stdout.write(JSON.stringify(child(process.argv[3], dir)));
  else main(dir);
} finally {
  fs.rmSync(dir, { recursive: true, force: true });
}

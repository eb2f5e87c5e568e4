// Text archives: parse (with and without decoding) and serialise a 64 MiB
// archive of 100,000 entries and one of ten entries, side by side with a
// plain-JavaScript reader and writer that produce the same objects and bytes
// (compare() in common.mjs: interleaved rounds, each call in its own turn of
// the event loop, collection and finalizers inside the timed window). Then
// the rise of the peak memory of one parse, each in a child process of its
// own.
//
//   node bench/text.bench.mjs            (addon: $VESKKIT_ADDON or ../build/veskkit.node)
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { vk, vkBefore, compare } from './common.mjs';

const ENTRIES = 100_000;
const TARGET_BYTES = 64 * 1024 * 1024;
const TRAILER_TAG = 0x01323eee;

// ---------------------------------------------------------------------------
// Plain-JavaScript reader and writer of the same format.

const NIBBLES = Buffer.from([0, 0x20, ...Buffer.from('etaoinsrhldu01')]);

function decodeLineJs(blob) {
  if (blob.length < 4) return Buffer.alloc(0);
  const count = blob.readUInt32LE(0);
  let pos = 4;
  let size = 0;
  for (let i = 0; i < count && blob.length - pos >= 4; i++) {
    const n = blob.readUInt32LE(pos);
    pos += 4;
    if (n > blob.length - pos) break;
    size += n + 1;
    pos += n;
  }
  const out = Buffer.allocUnsafe(size);
  pos = 4;
  let o = 0;
  while (o < size) {
    const n = blob.readUInt32LE(pos);
    pos += 4;
    for (let k = 0; k < n; k++) out[o++] = blob[pos + k] ^ 0x3c;
    out[o++] = 0x0a;
    pos += n;
  }
  return out;
}

function decodeDatJs(blob) {
  // A dat text is at most twice its blob: decode into that, then copy out.
  const out = Buffer.allocUnsafe(blob.length * 2);
  let o = 0;
  for (let pos = 0; pos < blob.length; ) {
    const b = blob[pos++];
    if (b === 0xff) {
      out[o++] = 0x0d;
    } else if (b < 0x80) {
      const end = Math.min(blob.length, pos + b);
      while (pos < end) out[o++] = blob[pos++] ^ 0xb5;
    } else {
      let n = b - 0x80;
      while (n > 0 && pos < blob.length) {
        const c = blob[pos++];
        out[o++] = NIBBLES[c >> 4];
        if (n === 1) break;
        const low = NIBBLES[c & 15];
        if (low === 0) break;
        out[o++] = low;
        n -= 2;
      }
    }
  }
  return Buffer.from(out.subarray(0, o));
}

function isDatName(name) {
  return name.length >= 4 && name.slice(-4).toLowerCase() === '.dat';
}

function parseJs(buf, decode) {
  let pos = 0;
  const need = (n) => {
    if (buf.length - pos < n) throw new Error(`text-archive: read u32 at pos ${pos} but buf len is ${buf.length}`);
  };
  need(4);
  const count = buf.readUInt32LE(0);
  pos = 4;
  const entries = [];
  for (let i = 0; i < count; i++) {
    need(8);
    const fileNumber = buf.readUInt32LE(pos);
    const nameLen = buf.readUInt32LE(pos + 4);
    pos += 8;
    if (nameLen > buf.length - pos) throw new Error(`text-archive: name_len ${nameLen} overruns buffer at pos ${pos}`);
    const name = buf.toString('utf8', pos, pos + nameLen);
    pos += nameLen;
    need(8);
    const isDat = buf.readUInt32LE(pos);
    const blobSize = buf.readUInt32LE(pos + 4);
    pos += 8;
    if (blobSize > buf.length - pos) throw new Error(`text-archive: blob_size ${blobSize} overruns buffer`);
    const rawBlob = Buffer.from(buf.subarray(pos, pos + blobSize));
    pos += blobSize;
    const entry = { fileNumber, name, isDat, rawBlob };
    if (decode) entry.decoded = isDat !== 0 || isDatName(name) ? decodeDatJs(rawBlob) : decodeLineJs(rawBlob);
    entries.push(entry);
  }
  const archive = { entries };
  if (buf.length - pos === 12 && buf.readUInt32LE(pos + 8) === TRAILER_TAG) archive.oleTime = buf.readDoubleLE(pos);
  return archive;
}

function serializeJs(archive) {
  const names = archive.entries.map((e) => Buffer.from(e.name, 'utf8'));
  let size = 4 + (archive.oleTime !== undefined ? 12 : 0);
  for (let i = 0; i < names.length; i++) size += 16 + names[i].length + archive.entries[i].rawBlob.length;
  const out = Buffer.allocUnsafe(size);
  let pos = out.writeUInt32LE(archive.entries.length, 0);
  for (let i = 0; i < names.length; i++) {
    const e = archive.entries[i];
    pos = out.writeUInt32LE(e.fileNumber >>> 0, pos);
    pos = out.writeUInt32LE(names[i].length, pos);
    pos += names[i].copy(out, pos);
    pos = out.writeUInt32LE(e.isDat >>> 0, pos);
    pos = out.writeUInt32LE(e.rawBlob.length, pos);
    pos += e.rawBlob.copy(out, pos);
  }
  if (archive.oleTime !== undefined) {
    pos = out.writeDoubleLE(archive.oleTime, pos);
    out.writeUInt32LE(TRAILER_TAG, pos);
  }
  return out;
}

// ---------------------------------------------------------------------------
// Input: game-like texts, encoded by the module's own encoders.

function buildInput() {
  let seed = 12345;
  const rand = (n) => {
    seed = (seed * 1103515245 + 12345) & 0x7fffffff;
    return seed % n;
  };
  const words = ('the of and to a in is you that it he was for on are as with his they I at be this have from ' +
    'sword shield potion gold quest dragon village elder mana level 100 25 Attack Defend Retreat North gate ' +
    'merchant sells rare items Thank you traveller! Press the button to continue. HP MP EXP').split(' ');
  const text = (bytes) => {
    let s = '';
    while (s.length < bytes) {
      s += words[rand(words.length)];
      const r = rand(12);
      s += r === 0 ? '.\n' : r === 1 ? ', ' : ' ';
    }
    return s;
  };
  const empty = Buffer.from([0, 0, 0, 0]);
  const blobOf = (name, content) => vk.parseTextArchive(vk.upsertTextArchiveEntry(empty, name, 0, Buffer.from(content))).entries[0].rawBlob;

  // Calibrate the text length so that the whole archive comes close to the
  // target size.
  const perEntry = (TARGET_BYTES - 16) / ENTRIES;
  const sample = (len) => {
    let total = 0;
    for (let i = 0; i < 200; i++) {
      const dat = i % 2 === 1;
      const name = dat ? `msg/${i}.dat` : `txt/${i}.txt`;
      const content = dat ? text(len).replaceAll('\n', '\r') : text(len);
      total += 16 + name.length + blobOf(name, content).length;
    }
    return total / 200;
  };
  const textLen = Math.round(600 * (perEntry / sample(600)));

  const parts = [];
  const u32 = (v) => {
    const b = Buffer.allocUnsafe(4);
    b.writeUInt32LE(v);
    return b;
  };
  parts.push(u32(ENTRIES));
  for (let i = 0; i < ENTRIES; i++) {
    const dat = i % 2 === 1;
    const name = Buffer.from(dat ? `msg/${i}.dat` : `txt/${i}.txt`);
    const content = dat ? text(textLen).replaceAll('\n', '\r') : text(textLen);
    const blob = blobOf(name.toString(), content);
    parts.push(u32(i + 1), u32(name.length), name, u32(0), u32(blob.length), blob);
  }
  const trailer = Buffer.allocUnsafe(12);
  trailer.writeDoubleLE(45292.5, 0);
  trailer.writeUInt32LE(TRAILER_TAG, 8);
  parts.push(trailer);
  return Buffer.concat(parts);
}

// ---------------------------------------------------------------------------

// The first `n` entries of a payload, with its trailer.
function firstEntries(buf, n) {
  const archive = parseJs(buf, false);
  return serializeJs({ entries: archive.entries.slice(0, n), oleTime: archive.oleTime });
}

const peakRuns = {
  'native parse': (buf) => vk.parseTextArchive(buf),
  'js parse': (buf) => parseJs(buf, false),
  'native parse+decode': (buf) => vk.parseTextArchive(buf, true),
  'js parse+decode': (buf) => parseJs(buf, true),
  'native serialize': (buf) => vk.serializeTextArchive(parseJs(buf, false)),
  'js serialize': (buf) => serializeJs(parseJs(buf, false)),
};

if (process.argv[2] === '--peak') {
  // Child: one run over the input file; prints the rise of the peak RSS.
  // VmHWM is this process's own high-water mark; getrusage's maxRSS may
  // still hold the parent's from before exec.
  const peakKiB = () => {
    try {
      return Number(/VmHWM:\s+(\d+)/.exec(readFileSync('/proc/self/status', 'utf8'))[1]);
    } catch {
      return process.resourceUsage().maxRSS;
    }
  };
  const buf = readFileSync(process.argv[4]);
  const before = peakKiB();
  const result = peakRuns[process.argv[3]](buf);
  const after = peakKiB();
  void result;
  process.stdout.write(String((after - before) / 1024));
} else {
  const t0 = Date.now();
  const input = buildInput();
  const small = firstEntries(input, 10);
  console.log(
    `input: ${ENTRIES} entries, ${(input.length / 1048576).toFixed(1)} MiB (built in ${Date.now() - t0} ms); ` +
      `10 entries, ${small.length} bytes; node ${process.version}`,
  );

  // The two implementations agree before anything is timed.
  (() => {
    const a = vk.parseTextArchive(input, true);
    const b = parseJs(input, true);
    for (const i of [0, 1, 4242, ENTRIES - 1]) {
      for (const k of ['fileNumber', 'name', 'isDat']) if (a.entries[i][k] !== b.entries[i][k]) throw new Error(`${k} differs at ${i}`);
      for (const k of ['rawBlob', 'decoded']) if (!a.entries[i][k].equals(b.entries[i][k])) throw new Error(`${k} differs at ${i}`);
    }
    if (a.oleTime !== b.oleTime) throw new Error('oleTime differs');
    if (!vk.serializeTextArchive(a).equals(input) || !serializeJs(b).equals(input)) throw new Error('re-serialised bytes differ');
  })();

  // The small archive first, while little else is alive (every sample ends
  // in a full collection). Both writers get the same objects. With
  // VESKKIT_ADDON_BEFORE, that build is timed in the same rounds.
  const smallArchive = parseJs(small, false);
  const was = (f) => (vkBefore ? { before: () => f(vkBefore) } : {});
  const cases = [
    ['parseTextArchive 10 entries', (m) => m.parseTextArchive(small), () => parseJs(small, false)],
    ['parseTextArchive 10 entries, decode', (m) => m.parseTextArchive(small, true), () => parseJs(small, true)],
    ['serializeTextArchive 10 entries', (m) => m.serializeTextArchive(smallArchive), () => serializeJs(smallArchive)],
  ];
  for (const [label, native, js] of cases) await compare(label, () => native(vk), js, was(native));
  const big = { rounds: 7, sampleMs: 200 };
  const bigCases = [
    ['parseTextArchive 100,000 entries', (m) => m.parseTextArchive(input), () => parseJs(input, false)],
    ['parseTextArchive 100,000 entries, decode', (m) => m.parseTextArchive(input, true), () => parseJs(input, true)],
  ];
  for (const [label, native, js] of bigCases) await compare(label, () => native(vk), js, { ...big, ...was(native) });
  const archive = parseJs(input, false);
  const serialize = (m) => m.serializeTextArchive(archive);
  await compare('serializeTextArchive 100,000 entries', () => serialize(vk), () => serializeJs(archive), { ...big, ...was(serialize) });

  const dir = mkdtempSync(path.join(tmpdir(), 'veskkit-text-bench-'));
  const file = path.join(dir, 'input.bin');
  writeFileSync(file, input);
  // The child loads the addon named by VESKKIT_ADDON; the build before, when
  // given, is measured the same way.
  const peak = (name, addon = process.env.VESKKIT_ADDON) =>
    Number(execFileSync(process.execPath, [fileURLToPath(import.meta.url), '--peak', name, file], {
      env: { ...process.env, ...(addon ? { VESKKIT_ADDON: addon } : {}) },
    }));
  const before = process.env.VESKKIT_ADDON_BEFORE;
  try {
    console.log(`peak memory rise of one call, MiB     veskkit / js${before ? ' / before' : ''}`);
    for (const op of ['parse', 'parse+decode', 'serialize']) {
      const old = before ? ` / ${peak(`native ${op}`, before).toFixed(0)}` : '';
      console.log(`${op.padEnd(36)} ${peak(`native ${op}`).toFixed(0).padStart(7)} / ${peak(`js ${op}`).toFixed(0)}${old}`);
    }
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

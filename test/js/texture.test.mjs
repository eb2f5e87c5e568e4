import { test, describe } from 'node:test';
import assert from 'node:assert/strict';
import { createRequire } from 'node:module';
import {
  FORMAT, texturePayload, noiseBytes, validTextures, invalidTextures,
} from './fixtures/texture.mjs';
import { throwsWith } from './fixtures/errors.mjs';

const vk = createRequire(import.meta.url)('./addon.cjs');

// The per-pixel rules of the two 2-byte formats, for comparison with the
// native decoder's vector and one-at-a-time paths.
function referenceTwoByte(format, pixels) {
  const out = Buffer.alloc((pixels.length >> 1) * 4);
  const e = (x) => (x << 3) | (x >> 2);
  for (let i = 0; i < pixels.length >> 1; i++) {
    const v = pixels[2 * i] | (pixels[2 * i + 1] << 8);
    const px = format === FORMAT.GBAR4444
      ? [((v >> 8) & 15) * 17, ((v >> 4) & 15) * 17, (v & 15) * 17, (v >> 12) * 17]
      : [e((v >> 10) & 31), e((v >> 5) & 31), e(v & 31), v & 0x8000 ? 255 : 0];
    out.set(px, 4 * i);
  }
  return out;
}

describe('parseTextureMeta', () => {
  test('reads the header without checking the format code', () => {
    const r = vk.parseTextureMeta(texturePayload(0x0203, 0x0405, 9));
    assert.deepEqual(Object.keys(r), ['width', 'height', 'format']);
    assert.deepEqual({ ...r }, { width: 0x0203, height: 0x0405, format: 9 });
  });

  test('a 7-byte payload is too short', () => {
    throwsWith(() => vk.parseTextureMeta(Buffer.alloc(7)), 'GenericFailure', 'texture data too short (7 bytes)');
  });

  test('argument errors', () => {
    throwsWith(() => vk.parseTextureMeta(), /./, 'Failed to create reference from Buffer');
    throwsWith(() => vk.parseTextureMeta({ length: 8 }), /./, 'Failed to get Buffer pointer and length');
  });
});

describe('decodeTexture', () => {
  test('refusals', () => {
    const cases = [
      ...invalidTextures(),
      { name: 'format 9 before any length check', data: texturePayload(100, 100, 9),
        message: 'unknown texture format: 9' },
      { name: 'GBAR4444 short', data: texturePayload(2, 1, 0, [0, 0, 0]), message: 'GBAR4444: pixel data truncated' },
      { name: 'ARGB1555 short', data: texturePayload(2, 1, 1, [0, 0, 0]), message: 'ARGB1555: pixel data truncated' },
      { name: 'Grayscale code 3 short', data: texturePayload(2, 1, 3, [0]), message: 'Grayscale: pixel data truncated' },
      { name: 'Grayscale code 4 short', data: texturePayload(2, 1, 4, [0]), message: 'Grayscale: pixel data truncated' },
      { name: 'largest header, no pixels', data: texturePayload(65535, 65535, 2),
        message: 'BGRA8888: pixel data truncated' },
    ];
    for (const c of cases) throwsWith(() => vk.decodeTexture(c.data), 'GenericFailure', c.message);
  });

  test('pixel rules of every format', () => {
    const cases = [
      ...validTextures().filter((c) => c.expected),
      { name: 'ARGB1555 only bit 15', data: texturePayload(1, 1, 1, [0x00, 0x80]), rgba: [0, 0, 0, 255] },
      { name: 'ARGB1555 bits 0..14', data: texturePayload(1, 1, 1, [0xff, 0x7f]), rgba: [255, 255, 255, 0] },
      { name: 'ARGB1555 bits 0, 5, 10', data: texturePayload(1, 1, 1, [0x21, 0x04]), rgba: [8, 8, 8, 0] },
      { name: 'BGRA8888 1, 2, 3, 4', data: texturePayload(1, 1, 2, [1, 2, 3, 4]), rgba: [3, 2, 1, 4] },
      { name: 'BGRA8888 2x2 exact 24 bytes',
        data: texturePayload(2, 2, 2, [1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16]),
        rgba: [3, 2, 1, 4, 7, 6, 5, 8, 11, 10, 9, 12, 15, 14, 13, 16] },
      { name: 'Grayscale code 3', data: texturePayload(1, 1, 3, [77]), rgba: [77, 77, 77, 77] },
      { name: 'height 0 with bytes after the header', data: texturePayload(5, 0, 2, [1, 2, 3]), rgba: [] },
    ];
    for (const c of cases) {
      const r = vk.decodeTexture(c.data);
      assert.deepEqual(Object.keys(r), ['width', 'height', 'format', 'rgba'], c.name);
      assert.ok(Buffer.isBuffer(r.rgba), c.name);
      if (c.expected) {
        assert.deepEqual({ ...r }, c.expected, c.name);
      } else {
        assert.equal(r.width, c.data.readUInt16LE(0), c.name);
        assert.equal(r.height, c.data.readUInt16LE(2), c.name);
        assert.equal(r.format, c.data[4], c.name);
        assert.deepEqual(r.rgba, Buffer.from(c.rgba), c.name);
      }
    }
  });

  test('two-byte images of 15, 16, 17 and 33 pixels match the per-pixel rule', () => {
    for (const format of [FORMAT.GBAR4444, FORMAT.ARGB1555]) {
      for (const count of [15, 16, 17, 32, 33, 1000]) {
        const pixels = noiseBytes(count * 2, count * 31 + format);
        const r = vk.decodeTexture(texturePayload(count, 1, format, pixels, [1, 2, 3]));
        assert.deepEqual(r.rgba, referenceTwoByte(format, pixels), `format ${format}, ${count} pixels`);
      }
    }
  });

  test('every 16-bit value decodes by the per-pixel rule', () => {
    const pixels = Buffer.alloc(65536 * 2);
    for (let v = 0; v < 65536; v++) pixels.writeUInt16LE(v, 2 * v);
    for (const format of [FORMAT.GBAR4444, FORMAT.ARGB1555]) {
      const r = vk.decodeTexture(texturePayload(256, 256, format, pixels));
      assert.ok(r.rgba.equals(referenceTwoByte(format, pixels)), `format ${format}`);
    }
  });

  test('leaves the input untouched and returns a fresh Buffer', () => {
    const data = texturePayload(1, 1, 2, [9, 8, 7, 6]);
    const before = Buffer.from(data);
    const r = vk.decodeTexture(data);
    assert.deepEqual(data, before);
    r.rgba[0] = 0;
    assert.deepEqual(data, before);
  });
});

// The object part of the texture exports: parseTextureMeta, and decodeTexture
// on textures small enough that making the result is most of the call,
// against plain-JavaScript readers that build the same objects. Run: node
// bench/texture_meta.bench.mjs (VESKKIT_ADDON_BEFORE=other/veskkit.node times
// another build in the same rounds).
import assert from 'node:assert/strict';
import { vk, vkBefore, compare } from './common.mjs';
import { noiseTexture, FORMAT } from '../test/js/fixtures/texture.mjs';

function parseTextureMetaJs(buf) {
  if (buf.length < 8) throw new Error(`texture data too short (${buf.length} bytes)`);
  return { width: buf[0] | (buf[1] << 8), height: buf[2] | (buf[3] << 8), format: buf[4] };
}

// BGRA8888 and grayscale, one pixel at a time.
function decodeTextureJs(buf) {
  const { width, height, format } = parseTextureMetaJs(buf);
  const n = width * height;
  const bpp = format === 2 ? 4 : 1;
  if (format !== 2 && format !== 3 && format !== 4) throw new Error(`unsupported format ${format}`);
  if (buf.length - 8 < n * bpp) throw new Error('pixel data truncated');
  const rgba = Buffer.allocUnsafe(4 * n);
  for (let i = 0, s = 8, d = 0; i < n; i++, s += bpp, d += 4) {
    if (bpp === 4) {
      rgba[d] = buf[s + 2];
      rgba[d + 1] = buf[s + 1];
      rgba[d + 2] = buf[s];
      rgba[d + 3] = buf[s + 3];
    } else {
      rgba[d] = rgba[d + 1] = rgba[d + 2] = rgba[d + 3] = buf[s];
    }
  }
  return { width, height, format, rgba };
}

const header = noiseTexture(512, 256, FORMAT.BGRA8888);
console.log('parseTextureMeta');
assert.deepEqual(vk.parseTextureMeta(header), parseTextureMetaJs(header));
await compare('  header', () => vk.parseTextureMeta(header), () => parseTextureMetaJs(header),
  { before: vkBefore && (() => vkBefore.parseTextureMeta(header)) });

for (const fn of ['decodeTexture', 'decodeTextureAsync']) {
  console.log(fn);
  for (const [label, data] of [['1x1 grayscale', noiseTexture(1, 1, FORMAT.Grayscale)],
    ['16x16 BGRA8888', noiseTexture(16, 16, FORMAT.BGRA8888)]]) {
    assert.deepEqual(await vk[fn](data), decodeTextureJs(data));
    await compare(`  ${label}`, () => vk[fn](data), () => decodeTextureJs(data),
      { before: vkBefore && (() => vkBefore[fn](data)) });
  }
}

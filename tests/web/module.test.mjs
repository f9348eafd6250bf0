// module.test.mjs - the core's WebAssembly entry points, in Node: which files the page takes.
//
//   node --test tests/web/module.test.mjs    (after cmake --build --preset web)
//
// Only the header matters here, so the limits are tested at their edges without decoding the
// gigabytes of pixels that such pictures would have.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const build = fileURLToPath(new URL('../../build/web/node/', import.meta.url));
const createRbmModule = createRequire(build)('./rbm.js');
const rbm = await createRbmModule({ wasmBinary: readFileSync(`${build}rbm.wasm`) });

const kPicture = 0;
const kShorterThanHeader = 1;
const kNoPixels = 2;
const kTooLarge = 3;

// The 10-byte header of a width x height picture, or its first `length` bytes.
function header(width, height, length = 10) {
  const bytes = new Uint8Array(10);
  new DataView(bytes.buffer).setUint16(6, width, true);
  new DataView(bytes.buffer).setUint16(8, height, true);
  return bytes.slice(0, length);
}

// [verdict, width, height] for `bytes`, through rbm_web_inspect.
function inspect(bytes) {
  const file = rbm._malloc(Math.max(bytes.length, 1));
  const sizes = rbm._malloc(8);
  rbm.HEAPU8.set(bytes, file);
  const verdict = rbm._rbm_web_inspect(file, bytes.length, sizes);
  const result = [verdict, rbm.HEAPU32[sizes >> 2], rbm.HEAPU32[(sizes >> 2) + 1]];
  rbm._free(sizes);
  rbm._free(file);
  return result;
}

test('which files the page takes, at the edges of its limits', () => {
  const cases = [
    ['an empty file', new Uint8Array(0), [kShorterThanHeader, 0, 0]],
    ['9 bytes: the height lacks its high byte', header(4, 3, 9), [kShorterThanHeader, 4, 3]],
    ['10 bytes: a header and no stream (a black picture)', header(4, 3), [kPicture, 4, 3]],
    ['width 0', header(0, 7), [kNoPixels, 0, 7]],
    ['height 0', header(7, 0), [kNoPixels, 7, 0]],
    ['1 x 1', header(1, 1), [kPicture, 1, 1]],
    ['32,767 on a side', header(32767, 1), [kPicture, 32767, 1]],
    ['32,768 on a side', header(32768, 1), [kTooLarge, 32768, 1]],
    ['32,768 high', header(1, 32768), [kTooLarge, 1, 32768]],
    ['16,384 x 16,384: 268,435,456 pixels', header(16384, 16384), [kPicture, 16384, 16384]],
    ['16,385 x 16,384: one row more', header(16385, 16384), [kTooLarge, 16385, 16384]],
    ['65,535 x 65,535', header(65535, 65535), [kTooLarge, 65535, 65535]],
  ];
  for (const [what, bytes, expected] of cases) assert.deepEqual(inspect(bytes), expected, what);
});

test('a 10-byte file gives a black picture and a BMP of headers and zero rows', () => {
  const bytes = header(3, 2);
  const file = rbm._malloc(bytes.length);
  rbm.HEAPU8.set(bytes, file);
  const rgba = rbm._malloc(3 * 2 * 4);
  rbm.HEAPU8.fill(0x55, rgba, rgba + 24); // not cleared first: the decoder writes every pixel
  rbm._rbm_web_decode_rgba(file, bytes.length, rgba);
  assert.deepEqual([...rbm.HEAPU8.slice(rgba, rgba + 24)], Array(6).fill([0, 0, 0, 255]).flat());
  const bmpBytes = rbm._rbm_web_bmp_bytes(file, bytes.length);
  assert.equal(bmpBytes, 54 + 2 * 12); // rows of 9 bytes padded to 12
  const bmp = rbm._malloc(bmpBytes);
  rbm.HEAPU8.fill(0x55, bmp, bmp + bmpBytes);
  rbm._rbm_web_write_bmp(file, bytes.length, bmp);
  const out = rbm.HEAPU8.slice(bmp, bmp + bmpBytes);
  assert.equal(String.fromCharCode(out[0], out[1]), 'BM');
  assert.deepEqual([...out.slice(54)], Array(24).fill(0));
  [file, rgba, bmp].forEach((block) => rbm._free(block));
});

test('a file the page does not take has no BMP size', () => {
  for (const bytes of [header(4, 3, 9), header(0, 7), header(65535, 65535)]) {
    const file = rbm._malloc(bytes.length);
    rbm.HEAPU8.set(bytes, file);
    assert.equal(rbm._rbm_web_bmp_bytes(file, bytes.length), 0);
    rbm._free(file);
  }
});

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
const kOverBudget = 4;

// The 10-byte header of a width x height picture, or its first `length` bytes.
function header(width, height, length = 10) {
  const bytes = new Uint8Array(10);
  new DataView(bytes.buffer).setUint16(6, width, true);
  new DataView(bytes.buffer).setUint16(8, height, true);
  return bytes.slice(0, length);
}

// [verdict, width, height, pixels filled by the stream] for `bytes`, through rbm_web_inspect.
function inspect(bytes) {
  const file = rbm._malloc(Math.max(bytes.length, 1));
  const facts = rbm._malloc(12);
  rbm.HEAPU8.set(bytes, file);
  const verdict = rbm._rbm_web_inspect(file, bytes.length, facts);
  const result = [verdict, ...rbm.HEAPU32.subarray(facts >> 2, (facts >> 2) + 3)];
  rbm._free(facts);
  rbm._free(file);
  return result;
}

test('which files the page takes, at the edges of its limits', () => {
  assert.equal(rbm._rbm_web_max_pixels(), 89478485, "the core's default budget");
  const cases = [
    ['an empty file', new Uint8Array(0), [kShorterThanHeader, 0, 0, 0]],
    ['9 bytes: the height lacks its high byte', header(4, 3, 9), [kShorterThanHeader, 4, 3, 0]],
    ['10 bytes: a header and no stream (a black picture)', header(4, 3), [kPicture, 4, 3, 0]],
    ['width 0', header(0, 7), [kNoPixels, 0, 7, 0]],
    ['height 0', header(7, 0), [kNoPixels, 7, 0, 0]],
    ['1 x 1', header(1, 1), [kPicture, 1, 1, 0]],
    ['32,767 on a side', header(32767, 1), [kPicture, 32767, 1, 0]],
    ['32,768 on a side', header(32768, 1), [kTooLarge, 32768, 1, 0]],
    ['32,768 high', header(1, 32768), [kTooLarge, 1, 32768, 0]],
    ['65,535 x 65,535', header(65535, 65535), [kTooLarge, 65535, 65535, 0]],
    ['32,767 x 2,730: 89,453,910 pixels', header(32767, 2730), [kPicture, 32767, 2730, 0]],
    ['32,767 x 2,731: 89,486,677 pixels', header(32767, 2731), [kOverBudget, 32767, 2731, 0]],
    ['16,384 x 16,384', header(16384, 16384), [kOverBudget, 16384, 16384, 0]],
  ];
  for (const [what, bytes, expected] of cases) assert.deepEqual(inspect(bytes), expected, what);
});

test('the pixels that a file\'s data fills before the black rest', () => {
  // flag 0x00, two literal pixels, then the stream ends
  const cut = Uint8Array.of(...header(4, 3), 0x00, 1, 2, 3, 4, 5, 6);
  assert.deepEqual(inspect(cut), [kPicture, 4, 3, 2]);
  // flag 0x80: a copy of 16 pixels (from the black before the image), then literals up to 20
  const full = Uint8Array.of(...header(5, 4), 0x80, 0xff, 0xff, ...Array(21).fill(9));
  assert.deepEqual(inspect(full), [kPicture, 5, 4, 20]);
  // 5,000 bytes of noise read as a header of 15,004 x 16,023: over the budget, and its data
  // could fill a small part of it at most
  let state = 7;
  const noise = Uint8Array.from({ length: 5000 }, () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state >>> 24;
  });
  noise.set(header(15004, 16023).subarray(6), 6);
  const [verdict, width, height, filled] = inspect(noise);
  assert.deepEqual([verdict, width, height], [kOverBudget, 15004, 16023]);
  assert.ok(filled <= (4990 / 17 + 1) * 128, `${filled} pixels filled`);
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

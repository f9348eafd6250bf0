// fixtures.mjs - the RBM files the page tests open, and what the native core makes of each.
//
// Pictures are encoded by the test encoder (rbm_encode) or written by hand; their expected pixels
// come from the native rbm2bmp, so the page is held to the very bytes of the core's own build.
import { execFileSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';

function required(variable) {
  const value = process.env[variable];
  if (!value) throw new Error(`${variable} is not set (tools/test.sh sets it)`);
  return value;
}

const rbm2bmp = required('RBM2BMP');
const rbmEncode = required('RBM_ENCODE');

function header(width, height) {
  const bytes = Buffer.alloc(10);
  bytes.writeUInt16LE(width, 6);
  bytes.writeUInt16LE(height, 8);
  return bytes;
}

// A picture of width x height whose pixel (x, y) is colour(x, y) = [r, g, b], through rbm_encode.
function encode(dir, width, height, colour) {
  const ppm = Buffer.alloc(width * height * 3);
  for (let y = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x) ppm.set(colour(x, y), (y * width + x) * 3);
  }
  const ppmPath = join(dir, 'in.ppm');
  const rbmPath = join(dir, 'out.rbm');
  writeFileSync(ppmPath, Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), ppm]));
  execFileSync(rbmEncode, [ppmPath, rbmPath]);
  return readFileSync(rbmPath);
}

// A small linear congruential generator: the same noise every run.
function noise(seed) {
  let state = seed;
  return () => {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    return state >>> 24;
  };
}

// The BMP and PNG files of rbm2bmp (the PNG at its default level), and the pixels as a canvas
// holds them: RGBA, top row first.
function nativeConversion(dir, rbm) {
  const path = join(dir, 'picture.rbm');
  writeFileSync(path, rbm);
  const bmp = execFileSync(rbm2bmp, ['-c', path], { maxBuffer: 1 << 30 });
  const png = execFileSync(rbm2bmp, ['-f', 'png', '-c', path], { maxBuffer: 1 << 30 });
  const width = bmp.readInt32LE(18);
  const height = bmp.readInt32LE(22);
  const stride = Math.ceil((width * 3) / 4) * 4;
  const rgba = Buffer.alloc(width * height * 4);
  for (let y = 0; y < height; ++y) {
    const row = bmp.readUInt32LE(10) + (height - 1 - y) * stride;
    for (let x = 0; x < width; ++x) {
      const at = row + x * 3;
      rgba.set([bmp[at + 2], bmp[at + 1], bmp[at], 255], (y * width + x) * 4);
    }
  }
  return { bmp, png, rgba, width, height };
}

export const sha256 = (bytes) => createHash('sha256').update(bytes).digest('hex');

// {name: {bytes, width, height, bmp, png, rgba}} for the pictures; {name: {bytes}} for the failures.
export function makeFixtures() {
  const dir = mkdtempSync(join(tmpdir(), 'rbm-web-'));
  try {
    const random = noise(11);
    const pictures = {
      // 7 pixels a row: BMP rows are padded, canvas rows are not
      'noise.rbm': encode(dir, 7, 5, () => [random(), random(), random()]),
      // rows that repeat the one above: copy tokens a whole row back
      'stripes.rbm': encode(dir, 64, 48, (x, y) => [x * 4, (y >> 3) * 40, 255 - x * 4]),
      // large enough that the module's memory must grow
      'large.rbm': encode(dir, 2000, 1500, (x, y) => [x & 0xff, y & 0xff, (x ^ y) & 0xff]),
      // flag 0x00, two literal pixels, then the stream ends: the other ten pixels stay black
      'cut-short.rbm': Buffer.concat([header(4, 3), Buffer.from([0x00, 1, 2, 3, 4, 5, 6])]),
      // copy token FF FF (run 16, distance 4096) before anything: 16 black pixels from before
      // the image; then four literals. The name's upper-case extension counts as .rbm
      'BEFORE-START.RBM': Buffer.concat([
        header(5, 4),
        Buffer.from([0x80, 0xff, 0xff, 0x00, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 10, 20]),
      ]),
    };
    const failures = {
      'short.rbm': { bytes: Buffer.from([1, 2, 3, 4, 5]), kind: 'short' },
      'huge.rbm': {
        bytes: Buffer.concat([header(65535, 65535), Buffer.from([0, 1, 2, 3])]),
        kind: 'tooLarge',
      },
      'empty-row.rbm': { bytes: header(0, 7), kind: 'noPixels' },
      // 5,000 bytes of noise whose "header" says 15,004 x 16,023
      'noise-header.rbm': {
        bytes: Buffer.concat([
          header(15004, 16023),
          Buffer.from(Array.from({ length: 4990 }, noise(5))),
        ]),
        kind: 'overBudget',
      },
    };
    const result = {};
    for (const [name, bytes] of Object.entries(pictures)) {
      result[name] = { bytes, ...nativeConversion(dir, bytes) };
    }
    return { pictures: result, failures };
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

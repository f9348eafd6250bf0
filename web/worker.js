// worker.js - converts RBM files for the page, off its main thread, with the core compiled to
// WebAssembly (rbm.js and rbm.wasm beside this file).
//
// The page posts {id, job, file}; jobs run one at a time, in the order they came, and each is
// answered with {id, ...result} or {id, failure: {kind, ...}}:
//   inspect  -> {width, height, thumbnail: ImageBitmap at most kThumbnailSide on a side}
//   rgba     -> {width, height, pixels: ArrayBuffer of RGBA, top row first}
//   png, bmp -> {blob}
//   files    -> {png: Blob, bmp: Blob}: both files of a picture, for its links
import createRbmModule from './rbm.js';

const kThumbnailSide = 256;

// rbm_web_inspect's verdicts.
const kPicture = 0;
const kShorterThanHeader = 1;
const kNoPixels = 2;
const kTooLarge = 3;

const moduleReady = createRbmModule();
let lastJob = Promise.resolve();

self.onmessage = ({ data }) => {
  lastJob = lastJob.then(() => answer(data));
};

class Failure extends Error {
  constructor(details) {
    super(details.kind);
    this.details = details;
  }
}

async function answer({ id, job, file }) {
  try {
    const [rbm, bytes] = await Promise.all([moduleReady, readFile(file)]);
    const [result, transfer] = await jobs[job](rbm, bytes);
    self.postMessage({ id, ...result }, transfer);
  } catch (error) {
    self.postMessage({ id, failure: describe(error) });
  }
}

async function readFile(file) {
  try {
    return new Uint8Array(await file.arrayBuffer());
  } catch (error) {
    throw error instanceof RangeError
      ? new Failure({ kind: 'memory' })
      : new Failure({ kind: 'unreadable' });
  }
}

function describe(error) {
  if (error instanceof Failure) return error.details;
  if (error instanceof RangeError || error instanceof WebAssembly.RuntimeError)
    return { kind: 'memory' };
  return { kind: 'unexpected', detail: String(error?.message ?? error) };
}

const jobs = {
  async inspect(rbm, bytes) {
    const { width, height, pixels } = decodeRgba(rbm, bytes);
    const scale = Math.min(1, kThumbnailSide / Math.max(width, height));
    const thumbnail = await createImageBitmap(new ImageData(pixels, width, height), {
      resizeWidth: Math.max(1, Math.round(width * scale)),
      resizeHeight: Math.max(1, Math.round(height * scale)),
      resizeQuality: 'medium',
    });
    return [{ width, height, thumbnail }, [thumbnail]];
  },

  async rgba(rbm, bytes) {
    const { width, height, pixels } = decodeRgba(rbm, bytes);
    return [{ width, height, pixels: pixels.buffer }, [pixels.buffer]];
  },

  // The browser's own PNG encoder; the canvas keeps opaque pixels exactly as they are put.
  async png(rbm, bytes) {
    const { width, height, pixels } = decodeRgba(rbm, bytes);
    const canvas = new OffscreenCanvas(width, height);
    canvas.getContext('2d').putImageData(new ImageData(pixels, width, height), 0, 0);
    return [{ blob: await canvas.convertToBlob({ type: 'image/png' }) }, []];
  },

  async files(rbm, bytes) {
    const [{ blob: png }] = await jobs.png(rbm, bytes);
    const [{ blob: bmp }] = await jobs.bmp(rbm, bytes);
    return [{ png, bmp }, []];
  },

  async bmp(rbm, bytes) {
    const bmp = withFile(rbm, bytes, (file) => {
      inspect(rbm, file, bytes.length);
      const size = rbm._rbm_web_bmp_bytes(file, bytes.length) >>> 0;
      return withBlock(rbm, size, (out) => {
        rbm._rbm_web_write_bmp(file, bytes.length, out);
        return rbm.HEAPU8.slice(out, out + size);
      });
    });
    return [{ blob: new Blob([bmp], { type: 'image/bmp' }) }, []];
  },
};

// The picture as a canvas holds it: RGBA, top row first.
function decodeRgba(rbm, bytes) {
  return withFile(rbm, bytes, (file) => {
    const { width, height } = inspect(rbm, file, bytes.length);
    const size = width * height * 4;
    const pixels = withBlock(rbm, size, (rgba) => {
      rbm._rbm_web_decode_rgba(file, bytes.length, rgba);
      return rbm.HEAPU8.slice(rgba, rgba + size);
    });
    return { width, height, pixels: new Uint8ClampedArray(pixels.buffer) };
  });
}

// The file's width and height; throws the reason when the page cannot show it.
function inspect(rbm, file, length) {
  return withBlock(rbm, 8, (sizes) => {
    const verdict = rbm._rbm_web_inspect(file, length, sizes);
    const width = rbm.HEAPU32[sizes >>> 2];
    const height = rbm.HEAPU32[(sizes >>> 2) + 1];
    const pixels = { width, height };
    switch (verdict) {
      case kPicture:
        return pixels;
      case kShorterThanHeader:
        throw new Failure({ kind: 'short', bytes: length });
      case kNoPixels:
        throw new Failure({ kind: 'noPixels', ...pixels });
      case kTooLarge:
        throw new Failure({ kind: 'tooLarge', ...pixels });
    }
    throw new Error(`unknown verdict ${verdict}`);
  });
}

// Runs use(address) with `bytes` copied into the module's memory.
function withFile(rbm, bytes, use) {
  return withBlock(rbm, bytes.length, (file) => {
    rbm.HEAPU8.set(bytes, file);
    return use(file);
  });
}

// Runs use(address) with a block of `size` bytes of the module's memory, freed afterwards.
function withBlock(rbm, size, use) {
  const block = rbm._malloc(Math.max(size, 1)) >>> 0;
  if (block === 0) throw new Failure({ kind: 'memory' });
  try {
    return use(block);
  } finally {
    rbm._free(block);
  }
}

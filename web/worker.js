// worker.js - converts RBM files for the page, off its main thread, with the core compiled to
// WebAssembly (rbm.js and rbm.wasm beside this file).
//
// The page posts {id, job, file}; jobs run one at a time, in the order they came, and each is
// answered with {id, ...result} or {id, failure: {kind, ...}}:
//   inspect  -> {width, height, filled, thumbnail: ImageBitmap at most kThumbnailSide on a side}
//               (filled: the pixels the file's data fills before the black rest; failures that
//               know the size carry width, height and filled too; overBudget carries maxPixels,
//               the most pixels the page holds of one picture)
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
const kOverBudget = 4;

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
    // The thumbnail is made from the pixels where they were decoded, without a copy of them.
    const made = withRgba(rbm, bytes, (facts, pixels) => {
      const { width, height } = facts;
      const scale = Math.min(1, kThumbnailSide / Math.max(width, height));
      const thumbnail = createImageBitmap(new ImageData(pixels, width, height), {
        resizeWidth: Math.max(1, Math.round(width * scale)),
        resizeHeight: Math.max(1, Math.round(height * scale)),
        resizeQuality: 'medium',
      });
      return { facts, thumbnail };
    });
    const thumbnail = await made.thumbnail;
    return [{ ...made.facts, thumbnail }, [thumbnail]];
  },

  async rgba(rbm, bytes) {
    const { width, height, pixels } = decodeRgba(rbm, bytes);
    return [{ width, height, pixels: pixels.buffer }, [pixels.buffer]];
  },


  // rbm2bmp's PNG file: the core's row filters in the module, the browser's deflate around them.
  async png(rbm, bytes) {
    return [{ blob: await makePng(rbm, bytes) }, []];
  },

  async files(rbm, bytes) {
    const [{ blob: png }] = await jobs.png(rbm, bytes);
    const [{ blob: bmp }] = await jobs.bmp(rbm, bytes);
    return [{ png, bmp }, []];
  },

  async bmp(rbm, bytes) {
    // The Blob takes its copy of the file straight from the module's memory.
    const blob = withFile(rbm, bytes, (file) => {
      inspect(rbm, file, bytes.length);
      const size = rbm._rbm_web_bmp_bytes(file, bytes.length) >>> 0;
      return withBlock(rbm, size, (out) => {
        rbm._rbm_web_write_bmp(file, bytes.length, out);
        return new Blob([rbm.HEAPU8.subarray(out, out + size)], { type: 'image/bmp' });
      });
    });
    return [{ blob }, []];
  },
};

// The rows go to the deflate a few MB at a time, as it takes them; the zlib stream is cut into
// IDAT chunks of at most kPngChunkBytes.
const kPngPieceBytes = 4 << 20;
const kPngChunkBytes = 1 << 20;

async function makePng(rbm, bytes) {
  const blocks = [];
  const allocate = (size) => {
    const block = rbm._malloc(Math.max(size, 1)) >>> 0;
    if (block === 0) throw new Failure({ kind: 'memory' });
    blocks.push(block);
    return block;
  };
  let rows = 0;
  try {
    const file = allocate(bytes.length);
    rbm.HEAPU8.set(bytes, file);
    const { width, height } = inspect(rbm, file, bytes.length);
    rows = rbm._rbm_web_png_begin(file, bytes.length, allocate(width * height * 3)) >>> 0;
    const rowBytes = rbm._rbm_web_png_row_bytes(rows) >>> 0;
    const piece = Math.max(1, Math.floor(kPngPieceBytes / rowBytes));
    const out = allocate(piece * rowBytes);

    const deflate = new CompressionStream('deflate');
    const zlib = new Response(deflate.readable).arrayBuffer();
    const writer = deflate.writable.getWriter();
    for (let first = 0; first < height; first += piece) {
      const last = Math.min(height, first + piece);
      rbm._rbm_web_png_rows(rows, first, last, out);
      await writer.ready;
      writer.write(rbm.HEAPU8.slice(out, out + (last - first) * rowBytes));
    }
    await writer.close();
    const compressed = new Uint8Array(await zlib);

    const startBytes = rbm._rbm_web_png_start_bytes(rows) >>> 0;
    const start = allocate(startBytes);
    rbm._rbm_web_png_start(rows, start);
    const parts = [rbm.HEAPU8.slice(start, start + startBytes)];
    // a chunk's type and data copied in, and the chunk written after them
    const chunk = (type, data) => {
      const typeAt = allocate(4 + 2 * data.length + 12);
      const dataAt = typeAt + 4;
      const chunkAt = dataAt + data.length;
      rbm.HEAPU8.set([...type].map((letter) => letter.charCodeAt(0)), typeAt);
      rbm.HEAPU8.set(data, dataAt);
      rbm._rbm_web_png_chunk(typeAt, dataAt, data.length, chunkAt);
      parts.push(rbm.HEAPU8.slice(chunkAt, chunkAt + data.length + 12));
      rbm._free(blocks.pop());
    };
    for (let at = 0; at < compressed.length; at += kPngChunkBytes) {
      chunk('IDAT', compressed.subarray(at, at + kPngChunkBytes));
    }
    chunk('IEND', new Uint8Array(0));
    return new Blob(parts, { type: 'image/png' });
  } finally {
    if (rows) rbm._rbm_web_png_end(rows);
    for (const block of blocks) rbm._free(block);
  }
}

// The picture as a canvas holds it: RGBA, top row first.
function decodeRgba(rbm, bytes) {
  return withRgba(rbm, bytes, ({ width, height }, pixels) => ({
    width,
    height,
    pixels: pixels.slice(),
  }));
}

// Runs use(facts, pixels) with the picture decoded into the module's memory (RGBA, top row first),
// valid until use returns.
function withRgba(rbm, bytes, use) {
  return withFile(rbm, bytes, (file) => {
    const facts = inspect(rbm, file, bytes.length);
    const size = facts.width * facts.height * 4;
    return withBlock(rbm, size, (rgba) => {
      rbm._rbm_web_decode_rgba(file, bytes.length, rgba);
      return use(facts, new Uint8ClampedArray(rbm.HEAPU8.buffer, rgba, size));
    });
  });
}

// The file's width, height and the pixels its data fills; throws the reason when the page cannot
// show it.
function inspect(rbm, file, length) {
  return withBlock(rbm, 12, (block) => {
    const verdict = rbm._rbm_web_inspect(file, length, block);
    const [width, height, filled] = rbm.HEAPU32.subarray(block >>> 2, (block >>> 2) + 3);
    const facts = { width, height, filled };
    switch (verdict) {
      case kPicture:
        return facts;
      case kShorterThanHeader:
        throw new Failure({ kind: 'short', bytes: length });
      case kNoPixels:
        throw new Failure({ kind: 'noPixels', ...facts });
      case kTooLarge:
        throw new Failure({ kind: 'tooLarge', ...facts });
      case kOverBudget:
        throw new Failure({ kind: 'overBudget', ...facts, maxPixels: rbm._rbm_web_max_pixels() });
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

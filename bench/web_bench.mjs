// web_bench.mjs DECODE_BENCH FILE.rbm...: the WebAssembly build of the core against the native one,
// on the same RBM files in the same run.
//
// For each file, three rounds of: DecodeRbm's MB/s of decoded image natively (rbm_decode_bench's
// "DecodeRbm warm" median), then the WebAssembly module's in Node and in headless Chromium (in a
// worker, as the page runs it): the BMP file made in memory (DecodeRbm and the 54 header bytes),
// and the RGBA pixels the page puts on a canvas (decoding, spreading to 4 bytes, turning the rows
// over). Each figure is the median of 15 runs; 1 MB = 10^6 bytes; Chromium gives a worker's clock
// in steps of 0.1 ms. Last, the page itself: the time from choosing the file to its card with its
// thumbnail.
//
// Needs `cmake --build --preset native --target bench` (the pictures and rbm_decode_bench) and
// `cmake --build --preset web`; bench/web-bench.sh does both and runs this on the two pictures.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const require = createRequire(`${root}web/`);
const { chromium } = require('playwright-core');
const { serve } = await import(`${root}tests/web/server.mjs`);

const [decodeBench, ...files] = process.argv.slice(2);
if (!decodeBench || files.length === 0) {
  console.error('usage: node bench/web_bench.mjs DECODE_BENCH FILE.rbm...');
  process.exit(2);
}
const kRuns = 15;
const kRounds = 3;

// Times the module's two paths on `bytes`; runs wherever `rbm` (the module) and `now` are. It is
// sent to the browser as text, so it uses nothing from outside itself.
function measure(rbm, bytes, runs, now) {
  const width = bytes[6] | (bytes[7] << 8);
  const height = bytes[8] | (bytes[9] << 8);
  const file = rbm._malloc(bytes.length) >>> 0;
  rbm.HEAPU8.set(bytes, file);
  const median = (use) => {
    const times = [];
    for (let run = 0; run < runs; ++run) {
      const start = now();
      use();
      times.push(now() - start);
    }
    return times.sort((a, b) => a - b)[runs >> 1];
  };
  const bmpBytes = rbm._rbm_web_bmp_bytes(file, bytes.length) >>> 0;
  const bmp = rbm._malloc(bmpBytes) >>> 0;
  const bmpMs = median(() => rbm._rbm_web_write_bmp(file, bytes.length, bmp));
  rbm._free(bmp);
  const rgba = rbm._malloc(width * height * 4) >>> 0;
  const rgbaMs = median(() => rbm._rbm_web_decode_rgba(file, bytes.length, rgba));
  rbm._free(rgba);
  rbm._free(file);
  return { imageBytes: width * height * 3, bmpMs, rgbaMs };
}

// rbm_decode_bench's DecodeRbm figure for `file`, MB/s.
function nativeFigure(file) {
  const out = execFileSync(decodeBench, [file]).toString();
  return Number(/DecodeRbm warm\s+(\d+)/.exec(out)[1]);
}

async function inNode(bytes) {
  const createRbmModule = require(`${root}build/web/node/rbm.js`);
  const rbm = await createRbmModule({ wasmBinary: readFileSync(`${root}build/web/node/rbm.wasm`) });
  return measure(rbm, bytes, kRuns, () => performance.now());
}

// The module in a worker of the served page's origin; the worker's script and the RBM file are
// handed to the browser by the test harness, not added to the site.
async function inBrowser(browser, origin, bytes) {
  const page = await browser.newPage();
  await page.route(`${origin}/bench-worker.js`, (route) =>
    route.fulfill({
      contentType: 'text/javascript',
      body: `import createRbmModule from './rbm.js';
        const measure = ${measure.toString()};
        self.onmessage = async ({ data }) => {
          const rbm = await createRbmModule();
          self.postMessage(measure(rbm, new Uint8Array(data.bytes), data.runs, () => performance.now()));
        };`,
    }),
  );
  await page.route(`${origin}/bench.rbm`, (route) => route.fulfill({ body: bytes }));
  await page.goto(`${origin}/`);
  const result = await page.evaluate(async (runs) => {
    const bytes = await (await fetch('bench.rbm')).arrayBuffer();
    const worker = new Worker('bench-worker.js', { type: 'module' });
    return new Promise((resolve) => {
      worker.onmessage = ({ data }) => resolve(data);
      worker.postMessage({ bytes, runs }, [bytes]);
    });
  }, kRuns);
  await page.close();
  return result;
}

// On the page itself, from the input's change event to the card showing the picture's thumbnail:
// reading the file, the worker's decoding and thumbnail, the card. Median of 5.
async function onThePage(browser, origin, file) {
  const times = [];
  for (let run = 0; run < 5; ++run) {
    const page = await browser.newPage();
    await page.goto(`${origin}/`);
    await page.waitForSelector('body[data-ready]');
    await page.evaluate(() => {
      const input = document.querySelector('#files');
      input.addEventListener('change', () => (window.chosenAt = performance.now()), {
        capture: true,
      });
      new MutationObserver(() => {
        if (document.querySelector('.card.picture')) window.shownAt ??= performance.now();
      }).observe(document.querySelector('#pictures'), { subtree: true, attributes: true });
    });
    await page.setInputFiles('#files', file);
    await page.waitForFunction(() => window.shownAt);
    times.push(await page.evaluate(() => window.shownAt - window.chosenAt));
    await page.close();
  }
  return times.sort((a, b) => a - b)[2];
}

const server = await serve(`${root}build/web/site`);
const executablePath = execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
const browser = await chromium.launch({
  executablePath,
  args: ['--disable-background-networking'],
});
const mbps = (bytes, ms) => bytes / 1e6 / (ms / 1e3);
const middle = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const range = (values) => `${Math.min(...values).toFixed(2)}-${Math.max(...values).toFixed(2)}x`;
try {
  for (const file of files) {
    // Native, Node and Chromium take turns, so that each round meets the machine in one state.
    const bytes = readFileSync(file);
    const rounds = [];
    for (let round = 0; round < kRounds; ++round) {
      const native = nativeFigure(file);
      const node = await inNode(bytes);
      const chromiumResult = await inBrowser(browser, server.origin, bytes);
      rounds.push({ native, node, chromium: chromiumResult });
    }
    const pageMs = await onThePage(browser, server.origin, file);
    console.log(
      `${basename(file)}: native DecodeRbm ${rounds.map((r) => r.native).join(', ')} MB/s`,
    );
    for (const where of ['node', 'chromium']) {
      const speeds = rounds.map((r) => mbps(r[where].imageBytes, r[where].bmpMs));
      const ratios = rounds.map((r, i) => speeds[i] / r.native);
      console.log(
        `  ${where.padEnd(9)} BMP ${speeds.map((v) => v.toFixed(0)).join(', ')} MB/s ` +
          `(${range(ratios)} native's speed, round by round)   ` +
          `RGBA ${middle(rounds.map((r) => r[where].rgbaMs)).toFixed(1)} ms`,
      );
    }
    console.log(`  the page: ${pageMs.toFixed(0)} ms from choosing the file to its card`);
  }
} finally {
  await browser.close();
  await server.close();
}

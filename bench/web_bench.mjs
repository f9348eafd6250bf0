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
// Each step has a time limit (kStepSeconds; the native benchmark kNativeSeconds): one that does
// not finish in it, or a worker that fails, ends the run with the step named and exit status 1.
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
const kStepSeconds = 120;
const kNativeSeconds = 300;

// `promise`, or a failure naming `what` once it has taken kStepSeconds.
function within(what, promise) {
  let timer;
  const late = new Promise((resolve, reject) => {
    timer = setTimeout(
      () => reject(new Error(`${what} did not finish within ${kStepSeconds} s`)),
      kStepSeconds * 1000,
    );
  });
  return Promise.race([promise, late]).finally(() => clearTimeout(timer));
}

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
  const out = execFileSync(decodeBench, [file], { timeout: kNativeSeconds * 1000 }).toString();
  const figure = /DecodeRbm warm\s+(\d+)/.exec(out);
  if (!figure) throw new Error(`${decodeBench} printed no "DecodeRbm warm" figure for ${file}`);
  return Number(figure[1]);
}

async function inNode(bytes) {
  const createRbmModule = require(`${root}build/web/node/rbm.js`);
  const rbm = await createRbmModule({ wasmBinary: readFileSync(`${root}build/web/node/rbm.wasm`) });
  return measure(rbm, bytes, kRuns, () => performance.now());
}

// The module in a worker of the served page's origin; the worker's script and the RBM file are
// handed to the browser by the test harness, not added to the site. The page's service worker is
// kept out of this context: once it controls the page (soon after the first visit) it answers the
// page's requests itself, past the routes, from the server, which has neither file.
async function inBrowser(browser, origin, bytes) {
  const context = await browser.newContext({ serviceWorkers: 'block' });
  try {
    const page = await context.newPage();
    await page.route(`${origin}/bench-worker.js`, (route) =>
      route.fulfill({
        contentType: 'text/javascript',
        body: `import createRbmModule from './rbm.js';
          const measure = ${measure.toString()};
          self.onmessage = async ({ data }) => {
            try {
              const rbm = await createRbmModule();
              const bytes = new Uint8Array(data.bytes);
              self.postMessage(measure(rbm, bytes, data.runs, () => performance.now()));
            } catch (error) {
              self.postMessage({ error: String(error?.message ?? error) });
            }
          };`,
      }),
    );
    await page.route(`${origin}/bench.rbm`, (route) => route.fulfill({ body: bytes }));
    await page.goto(`${origin}/`);
    const result = await page.evaluate(async (runs) => {
      const response = await fetch('bench.rbm');
      if (!response.ok) return { error: `bench.rbm: HTTP ${response.status}` };
      const bytes = await response.arrayBuffer();
      const worker = new Worker('bench-worker.js', { type: 'module' });
      return new Promise((resolve) => {
        worker.onmessage = ({ data }) => resolve(data);
        worker.onerror = (event) => resolve({ error: event.message || 'it did not load' });
        worker.postMessage({ bytes, runs }, [bytes]);
      });
    }, kRuns);
    if (result.error) throw new Error(`the benchmark's worker in Chromium failed: ${result.error}`);
    return result;
  } finally {
    await context.close();
  }
}

// On the page itself, from the input's change event to the card showing the picture's thumbnail:
// reading the file, the worker's decoding and thumbnail, the card. Median of 5. The page's service
// worker has installed first (it fetches the whole site), as on any visit after the first.
async function onThePage(browser, origin, file) {
  const times = [];
  for (let run = 0; run < 5; ++run) {
    const what = `the page with ${basename(file)}, run ${run + 1}`;
    times.push(await within(what, pageRun(browser, origin, file)));
  }
  return times.sort((a, b) => a - b)[2];
}

async function pageRun(browser, origin, file) {
  const page = await browser.newPage();
  try {
    await page.goto(`${origin}/`);
    await page.waitForSelector('body[data-ready]');
    await page.evaluate(async () => {
      await navigator.serviceWorker.ready;
      const input = document.querySelector('#files');
      input.addEventListener('change', () => (window.chosenAt = performance.now()), {
        capture: true,
      });
      new MutationObserver(() => {
        if (document.querySelector('.card.picture')) window.shownAt ??= performance.now();
      }).observe(document.querySelector('#pictures'), {
        subtree: true,
        childList: true,
        attributes: true,
      });
    });
    await page.setInputFiles('#files', file);
    await page.waitForFunction(() => window.shownAt, null, { timeout: 0 });
    return await page.evaluate(() => window.shownAt - window.chosenAt);
  } finally {
    await page.context().close();
  }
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
      const chromiumResult = await within(
        `the module in Chromium on ${basename(file)}, round ${round + 1}`,
        inBrowser(browser, server.origin, bytes),
      );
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
} catch (error) {
  console.error(`web_bench.mjs: ${error.message}`);
  process.exitCode = 1;
} finally {
  await within('closing Chromium', browser.close()).catch((error) => console.error(error.message));
  await server.close();
}
// Nothing may keep the run alive after its figures or its failure (a step left waiting).
process.exit();

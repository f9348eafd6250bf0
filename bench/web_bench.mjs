// web_bench.mjs [--against=WEB_BUILD] DECODE_BENCH FILE.rbm...: the WebAssembly build of the core
// against the native one, on the same RBM files in the same run.
// web_bench.mjs --smoke FILE.rbm...: every step once, without the native figure, to show that the
// run still finishes against the page as it is (the test command does this); its figures mean
// nothing.
//
// For each file, three rounds of: DecodeRbm's MB/s of decoded image natively (rbm_decode_bench's
// "DecodeRbm warm" median), then the WebAssembly module's in Node and in headless Chromium (in a
// worker, as the page runs it): the BMP file made in memory (DecodeRbm and the 54 header bytes),
// the RGBA pixels the page puts on a canvas (decoding, spreading to 4 bytes, turning the rows
// over) and the PNG file's rows filtered (the picture decoded once, then all its rows filtered as
// the page's worker does, 4 MB at a time, without the deflate). Each figure is the median of 15
// runs; 1 MB = 10^6 bytes; Chromium gives a worker's clock in steps of 0.1 ms. Last, the page
// itself, median of 5: the time from choosing the file to its card with its thumbnail, and to its
// PNG and BMP links having their files.
//
// --against=WEB_BUILD measures another build of the page too (the build folder of its web preset,
// such as another checkout's build/web), in the same rounds, taking turns with this one; the
// ratios are the other build's times over this one's, round by round.
//
// Each step has a time limit (kStepSeconds; the native benchmark kNativeSeconds): one that does
// not finish in it, or a worker that fails, ends the run with the step named and exit status 1.
//
// Needs `cmake --build --preset native --target bench` (the pictures and rbm_decode_bench) and
// `cmake --build --preset web`; bench/web-bench.sh does both and runs this on the two pictures.
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const require = createRequire(`${root}web/`);
const { chromium } = require('playwright-core');
const { serve } = await import(`${root}tests/web/server.mjs`);

const againstArgument = process.argv.find((arg) => arg.startsWith('--against='));
const smoke = process.argv.includes('--smoke');
const operands = process.argv
  .slice(2)
  .filter((arg) => arg !== againstArgument && arg !== '--smoke');
const decodeBench = smoke ? null : operands.shift();
const files = operands;
if (files.length === 0) {
  console.error(
    'usage: node bench/web_bench.mjs [--against=WEB_BUILD] DECODE_BENCH FILE.rbm...\n' +
      '       node bench/web_bench.mjs --smoke FILE.rbm...',
  );
  process.exit(2);
}
const builds = [{ name: 'this build', folder: `${root}build/web` }];
if (againstArgument) {
  const folder = resolve(againstArgument.slice('--against='.length));
  builds.push({ name: folder, folder });
}
const kRuns = smoke ? 1 : 15;
const kRounds = smoke ? 1 : 3;
const kPageRuns = smoke ? 1 : 5;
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

// Times the module's paths on `bytes`; runs wherever `rbm` (the module) and `now` are. It is sent
// to the browser as text, so it uses nothing from outside itself.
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
  // the PNG rows as worker.js makes them: decoded once, filtered a piece of about 4 MB at a time
  const bgr = rbm._malloc(width * height * 3) >>> 0;
  const rows = rbm._rbm_web_png_begin(file, bytes.length, bgr) >>> 0;
  const rowBytes = rbm._rbm_web_png_row_bytes(rows) >>> 0;
  const piece = Math.max(1, Math.floor((4 << 20) / rowBytes));
  const out = rbm._malloc(piece * rowBytes) >>> 0;
  const pngRowsMs = median(() => {
    for (let first = 0; first < height; first += piece) {
      rbm._rbm_web_png_rows(rows, first, Math.min(height, first + piece), out);
    }
  });
  rbm._rbm_web_png_end(rows);
  rbm._free(out);
  rbm._free(bgr);
  rbm._free(file);
  return { imageBytes: width * height * 3, bmpMs, rgbaMs, pngRowsMs };
}

// rbm_decode_bench's DecodeRbm figure for `file`, MB/s (NaN in a smoke run).
function nativeFigure(file) {
  if (smoke) return NaN;
  const out = execFileSync(decodeBench, [file], { timeout: kNativeSeconds * 1000 }).toString();
  const figure = /DecodeRbm warm\s+(\d+)/.exec(out);
  if (!figure) throw new Error(`${decodeBench} printed no "DecodeRbm warm" figure for ${file}`);
  return Number(figure[1]);
}

// Each build's module is made once, as the page's worker makes its own once: every one made in
// Node adds its own process handlers.
async function inNode(build, bytes) {
  build.nodeModule ??= require(`${build.folder}/node/rbm.js`)({
    wasmBinary: readFileSync(`${build.folder}/node/rbm.wasm`),
  });
  return measure(await build.nodeModule, bytes, kRuns, () => performance.now());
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

// On the page itself, from the input's change event to the card showing the picture's thumbnail
// (reading the file, the worker's decoding and thumbnail, the card) and to both its links having
// their files (the files worker's PNG, deflate included, and BMP). The page's service worker has
// installed first (it fetches the whole site), as on any visit after the first.
async function onThePage(browser, origin, file) {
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
        const found = (selector) => document.querySelector(selector);
        if (found('.card.picture')) window.shownAt ??= performance.now();
        if (found('.card a.png[href]') && found('.card a.bmp[href]')) {
          window.linkedAt ??= performance.now();
        }
      }).observe(document.querySelector('#pictures'), {
        subtree: true,
        childList: true,
        attributes: true,
      });
    });
    await page.setInputFiles('#files', file);
    await page.waitForFunction(() => window.shownAt && window.linkedAt, null, { timeout: 0 });
    return await page.evaluate(() => ({
      cardMs: window.shownAt - window.chosenAt,
      linksMs: window.linkedAt - window.chosenAt,
    }));
  } finally {
    await page.context().close();
  }
}

// Each build's site on its own server, as the page's service worker keeps the root of its origin.
for (const build of builds) build.server = await serve(`${build.folder}/site`);
const executablePath = execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
const browser = await chromium.launch({
  executablePath,
  args: ['--disable-background-networking'],
});
const mbps = (bytes, ms) => bytes / 1e6 / (ms / 1e3);
const middle = (values) => [...values].sort((a, b) => a - b)[values.length >> 1];
const range = (values) => `${Math.min(...values).toFixed(2)}-${Math.max(...values).toFixed(2)}x`;
// Builds take turns, in the other order every other round.
const inTurn = (round) => (round % 2 ? [...builds].reverse() : builds);
try {
  for (const file of files) {
    // Native, Node and Chromium take turns, so that each round meets the machine in one state.
    const bytes = readFileSync(file);
    const rounds = [];
    for (let round = 0; round < kRounds; ++round) {
      const figures = { native: nativeFigure(file) };
      for (const build of inTurn(round)) figures[build.name] = { node: await inNode(build, bytes) };
      for (const build of inTurn(round)) {
        figures[build.name].chromium = await within(
          `the module of ${build.name} in Chromium on ${basename(file)}, round ${round + 1}`,
          inBrowser(browser, build.server.origin, bytes),
        );
      }
      rounds.push(figures);
    }
    const pageRuns = [];
    for (let run = 0; run < kPageRuns; ++run) {
      const figures = {};
      for (const build of inTurn(run)) {
        figures[build.name] = await within(
          `the page of ${build.name} with ${basename(file)}, run ${run + 1}`,
          onThePage(browser, build.server.origin, file),
        );
      }
      pageRuns.push(figures);
    }

    console.log(
      `${basename(file)}: native DecodeRbm ${rounds.map((r) => r.native).join(', ')} MB/s`,
    );
    for (const build of builds) {
      if (builds.length > 1) console.log(` ${build.name}:`);
      for (const where of ['node', 'chromium']) {
        const of = (round) => round[build.name][where];
        const speeds = rounds.map((r) => mbps(of(r).imageBytes, of(r).bmpMs));
        const ratios = rounds.map((r, i) => speeds[i] / r.native);
        console.log(
          `  ${where.padEnd(9)} BMP ${speeds.map((v) => v.toFixed(0)).join(', ')} MB/s ` +
            `(${range(ratios)} native's speed, round by round)   ` +
            `RGBA ${middle(rounds.map((r) => of(r).rgbaMs)).toFixed(1)} ms   ` +
            `PNG rows ${rounds.map((r) => of(r).pngRowsMs.toFixed(0)).join(', ')} ms`,
        );
      }
      const page = pageRuns.map((run) => run[build.name]);
      console.log(
        `  the page: ${middle(page.map((p) => p.cardMs)).toFixed(0)} ms from choosing the file ` +
          `to its card, ${middle(page.map((p) => p.linksMs)).toFixed(0)} ms to its links`,
      );
    }
    if (builds.length > 1) {
      const [ours, theirs] = builds.map((build) => build.name);
      const ratio = (list, time) => range(list.map((r) => time(r[theirs]) / time(r[ours])));
      console.log(
        ` ${theirs} / this build, round by round: ` +
          `Chromium BMP ${ratio(rounds, (r) => r.chromium.bmpMs)}, ` +
          `PNG rows ${ratio(rounds, (r) => r.chromium.pngRowsMs)}; ` +
          `the page's card ${ratio(pageRuns, (p) => p.cardMs)}, ` +
          `links ${ratio(pageRuns, (p) => p.linksMs)}`,
      );
    }
  }
} catch (error) {
  console.error(`web_bench.mjs: ${error.message}`);
  process.exitCode = 1;
} finally {
  await within('closing Chromium', browser.close()).catch((error) => console.error(error.message));
  for (const build of builds) await build.server.close();
}
// Nothing may keep the run alive after its figures or its failure (a step left waiting).
process.exit();

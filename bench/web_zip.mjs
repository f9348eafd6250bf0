// web_zip.mjs RBM_ENCODE: how the page keeps answering while it works through a large batch.
//
// Two batches are made with rbm_encode: 300 pictures of 640 x 480, and one picture of 8,000 x 8,000
// pixels of noise (a file of about 216 MB). For each, headless Chromium is given the files, makes
// the grid (every card with its thumbnail, PNG and BMP), then writes the ZIP into a save dialog's
// file that takes everything. Printed for each phase: its time, and the longest time the page's
// main thread did not answer (the largest gap between 10 ms timer ticks, and the longest task the
// browser reports); the anchor is the same page idle for two seconds in the same run.
//
//   cmake --build --preset native --target rbm_encode && cmake --build --preset web
//   node bench/web_zip.mjs build/native/tools/encoder/rbm_encode
import { execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const require = createRequire(`${root}web/`);
const { chromium } = require('playwright-core');
const { serve } = await import(`${root}tests/web/server.mjs`);

const [rbmEncode] = process.argv.slice(2);
if (!rbmEncode) {
  console.error('usage: node bench/web_zip.mjs RBM_ENCODE');
  process.exit(2);
}
const dir = mkdtempSync(join(tmpdir(), 'rbm-web-zip-'));

// Encodes a width x height picture whose pixel bytes come from fill(ppmPixels).
function encode(name, width, height, fill) {
  const pixels = Buffer.alloc(width * height * 3);
  fill(pixels, width, height);
  const ppm = join(dir, `${name}.ppm`);
  writeFileSync(ppm, Buffer.concat([Buffer.from(`P6\n${width} ${height}\n255\n`), pixels]));
  const rbm = join(dir, `${name}.rbm`);
  execFileSync(rbmEncode, [ppm, rbm]);
  rmSync(ppm);
  return rbm;
}

const gradient = (seed) => (pixels, width, height) => {
  for (let y = 0, at = 0; y < height; ++y) {
    for (let x = 0; x < width; ++x, at += 3) {
      pixels[at] = (x + seed) & 0xff;
      pixels[at + 1] = (y * 2 + seed) & 0xff;
      pixels[at + 2] = ((x ^ y) + seed * 7) & 0xff;
    }
  }
};
const noise = (pixels) => {
  let state = 1;
  for (let at = 0; at < pixels.length; ++at) {
    state = (Math.imul(state, 1103515245) + 12345) >>> 0;
    pixels[at] = state >>> 24;
  }
};

const many = Array.from({ length: 300 }, (_, index) =>
  encode(`picture-${String(index).padStart(3, '0')}`, 640, 480, gradient(index)),
);
const large = encode('noise', 8000, 8000, noise);

const server = await serve(`${root}build/web/site`);
const executablePath = execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
const browser = await chromium.launch({ executablePath });

async function openPage() {
  const page = await browser.newPage();
  await page.goto(`${server.origin}/`);
  await page.waitForSelector('body[data-ready]');
  await page.evaluate(() => {
    // the stalls of the main thread: gaps between timer ticks, and long tasks
    window.stalls = { gap: 0, task: 0 };
    let last = performance.now();
    setInterval(() => {
      const now = performance.now();
      window.stalls.gap = Math.max(window.stalls.gap, now - last);
      last = now;
    }, 10);
    new PerformanceObserver((list) => {
      for (const entry of list.getEntries()) {
        window.stalls.task = Math.max(window.stalls.task, entry.duration);
      }
    }).observe({ type: 'longtask' });
    window.resetStalls = () => {
      window.stalls = { gap: 0, task: 0 };
      last = performance.now();
    };
    // a save dialog whose file takes everything and keeps nothing
    window.showSaveFilePicker = async () => ({
      createWritable: async () =>
        new WritableStream({ close: () => (window.saved = true) }),
    });
  });
  return page;
}

const stalls = async (page) => {
  const { gap, task } = await page.evaluate(() => window.stalls);
  return `longest gap ${gap.toFixed(0)} ms, longest task ${task.toFixed(0)} ms`;
};

async function run(what, files) {
  const page = await openPage();
  let start = performance.now();
  await page.setInputFiles('#files', files);
  await page.waitForFunction(
    (count) => document.querySelectorAll('.card a.bmp[href]').length === count,
    Array.isArray(files) ? files.length : 1,
    { timeout: 600_000, polling: 200 },
  );
  console.log(`${what}: the grid in ${((performance.now() - start) / 1000).toFixed(1)} s; ${await stalls(page)}`);
  await page.evaluate(() => window.resetStalls());
  start = performance.now();
  await page.click('#download-all');
  await page.waitForFunction(() => window.saved, null, { timeout: 600_000, polling: 200 });
  console.log(`${what}: the ZIP in ${((performance.now() - start) / 1000).toFixed(1)} s; ${await stalls(page)}`);
  await page.close();
}

const idle = await openPage();
await idle.waitForTimeout(2000);
console.log(`the page idle for 2 s: ${await stalls(idle)}`);
await idle.close();
await run('300 pictures of 640 x 480', many);
await run(`one picture of 8000 x 8000 (${(statSync(large).size / 1e6).toFixed(0)} MB)`, large);

await browser.close();
await server.close();
rmSync(dir, { recursive: true, force: true });

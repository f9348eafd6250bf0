// web_png.mjs RBM2BMP FILE.rbm...: the page's PNG file against rbm2bmp -f png's, in the same run.
//
// For each file: the size of rbm2bmp's PNG file at its default level (the anchor) and of the
// page's (the file behind its card's PNG link, fetched as a script would), their ratio, and the
// time from giving the file to the page to its finished card (decoding, thumbnail, PNG and BMP).
//
//   cmake --build --preset native --target rbm2bmp bench_inputs && cmake --build --preset web
//   node bench/web_png.mjs build/native/cli/rbm2bmp build/native/bench/*.rbm
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const require = createRequire(`${root}web/`);
const { chromium } = require('playwright-core');
const { serve } = await import(`${root}tests/web/server.mjs`);

const [rbm2bmp, ...files] = process.argv.slice(2);
if (!rbm2bmp || files.length === 0) {
  console.error('usage: node bench/web_png.mjs RBM2BMP FILE.rbm...');
  process.exit(2);
}
const server = await serve(`${root}build/web/site`);
const executablePath = execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
const browser = await chromium.launch({ executablePath });

console.log('file | rbm2bmp -f png bytes | page PNG bytes | ratio | seconds to the card');
for (const path of files) {
  const native = execFileSync(rbm2bmp, ['-f', 'png', '-c', path], { maxBuffer: 2 ** 31 }).length;
  const page = await browser.newPage();
  await page.goto(`${server.origin}/`);
  await page.waitForSelector('body[data-ready]');
  const start = performance.now();
  await page.setInputFiles('#files', path);
  await page.waitForSelector('.card a.png[href]', { timeout: 300_000 });
  const seconds = (performance.now() - start) / 1000;
  const size = await page.evaluate(async () => {
    const href = document.querySelector('.card a.png').href;
    return (await (await fetch(href)).arrayBuffer()).byteLength;
  });
  console.log(
    `${basename(path)} | ${native} | ${size} | ${(size / native).toFixed(3)} | ${seconds.toFixed(2)}`,
  );
  await page.close();
}
await browser.close();
await server.close();

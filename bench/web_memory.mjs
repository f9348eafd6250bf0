// web_memory.mjs [FILE.rbm...]: the memory the page takes for one file, and the time to its card.
//
// For each file (the files named, or by default three made here: a 10-byte header of 65,535 x 65,535, a 10-byte header
// of 32,767 x 2,730 pixels, just inside the page's budget, and 5,000 bytes of noise whose header
// reads 15,004 x 16,023), a fresh headless Chromium opens the page, is given the file and waits for
// its card and its links. Printed: the peak memory of all of Chromium's processes together
// (proportional set size, sampled every 20 ms: shared pages are counted once) above the same page
// idle in the same run (the anchor), and the time from giving the file to the finished card.
//
// Needs `cmake --build --preset web`; run from anywhere: node bench/web_memory.mjs
import { execFileSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { createRequire } from 'node:module';
import { basename } from 'node:path';
import { fileURLToPath } from 'node:url';

const root = fileURLToPath(new URL('..', import.meta.url));
const require = createRequire(`${root}web/`);
const { chromium } = require('playwright-core');
const { serve } = await import(`${root}tests/web/server.mjs`);

function header(width, height) {
  const bytes = Buffer.alloc(10);
  bytes.writeUInt16LE(width, 6);
  bytes.writeUInt16LE(height, 8);
  return bytes;
}

function noise(length) {
  let state = 5;
  return Buffer.from(
    Array.from({ length }, () => {
      state = (Math.imul(state, 1103515245) + 12345) >>> 0;
      return state >>> 24;
    }),
  );
}

// Each file as setInputFiles takes it: a path, or a small file's name and bytes.
const upload = (name, buffer) => ({ name, mimeType: 'application/octet-stream', buffer });
const files = process.argv.slice(2).map((path) => ({ name: basename(path), input: path }));
if (files.length === 0) {
  files.push(
    { name: '10 bytes, 65535 x 65535', input: upload('a.rbm', header(65535, 65535)) },
    { name: '10 bytes, 32767 x 2730', input: upload('b.rbm', header(32767, 2730)) },
    {
      name: '5000 bytes of noise, 15004 x 16023',
      input: upload('c.rbm', Buffer.concat([header(15004, 16023), noise(4990)])),
    },
  );
}

// The browser's own process, found by a switch of its command line that no other process has.
function browserPid(marker) {
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const command = readFileSync(`/proc/${entry}/cmdline`, 'utf8').split('\0');
      if (command.includes(marker) && !command.some((arg) => arg.startsWith('--type='))) {
        return Number(entry);
      }
    } catch {
      // the process ended meanwhile
    }
  }
  throw new Error('the browser process was not found');
}

// The proportional set size of `pid` and all its descendants, in bytes.
function treePss(pid) {
  const children = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const parent = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (!children.has(parent)) children.set(parent, []);
      children.get(parent).push(Number(entry));
    } catch {
      // the process ended meanwhile
    }
  }
  let total = 0;
  const visit = (id) => {
    try {
      const rollup = readFileSync(`/proc/${id}/smaps_rollup`, 'utf8');
      total += Number(/^Pss:\s+(\d+) kB/m.exec(rollup)?.[1] ?? 0) * 1024;
    } catch {
      // the process ended meanwhile
    }
    for (const child of children.get(id) ?? []) visit(child);
  };
  visit(pid);
  return total;
}

const server = await serve(`${root}build/web/site`);
const executablePath = execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
const MB = (bytes) => (bytes / 1e6).toFixed(0).padStart(6);

async function measure(file) {
  const marker = `--rbm-web-memory-bench=${process.pid}-${Math.random()}`;
  const browser = await chromium.launch({ executablePath, args: [marker] });
  const pid = browserPid(marker);
  const page = await browser.newPage();
  await page.goto(`${server.origin}/`);
  await page.waitForSelector('body[data-ready]');
  await page.waitForTimeout(500);
  const idle = treePss(pid);
  let peak = idle;
  const sampler = setInterval(() => (peak = Math.max(peak, treePss(pid))), 20);
  const start = performance.now();
  await page.setInputFiles('#files', file.input);
  await page.waitForFunction(() => {
    const card = document.querySelector('.card');
    return card?.querySelector('.failure').textContent || card?.querySelector('a.bmp[href]');
  }, null, { timeout: 120_000 });
  const seconds = (performance.now() - start) / 1000;
  clearInterval(sampler);
  const card = await page.evaluate(() =>
    [...document.querySelectorAll('.card p')]
      .map((p) => p.textContent)
      .filter(Boolean)
      .join(' | '),
  );
  await browser.close();
  return { idle, peak, seconds, card };
}

console.log('peak MB above idle | idle MB | seconds to the card | file | what the card says');
for (const file of files) {
  const { idle, peak, seconds, card } = await measure(file);
  const time = seconds.toFixed(2).padStart(6);
  console.log(`${MB(peak - idle)} | ${MB(idle)} | ${time} | ${file.name} | ${card}`);
}
await server.close();

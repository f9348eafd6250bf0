// web_memory.mjs [--copies=N] [FILE.rbm...]: the memory the page takes for one file, the time to
// its card and the time to its links.
//
// For each file (the files named, or by default three made here: a 10-byte header of 65,535 x
// 65,535, a 10-byte header of 32,767 x 2,730 pixels, just inside the page's budget, and 5,000 bytes
// of noise whose header reads 15,004 x 16,023), a fresh headless Chromium opens the page, is given
// the file and waits for its card and its links. Printed: the peak memory of all of Chromium's
// processes together (proportional set size, sampled every 20 ms: shared pages are counted once)
// above the same page idle in the same run (the anchor), and what it still holds a second after
// its links have their files; and, timed on the page from the file input's change event, the time
// to its card (the thumbnail, or the reason it cannot be shown) and the time to both its links
// having their files. With --copies=N each file is given N times at once, as a folder of N
// photographs would be, and the times are those to all N cards and to all their links.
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
const copiesArgument = process.argv.find((arg) => arg.startsWith('--copies='));
const copies = copiesArgument ? Number(copiesArgument.slice('--copies='.length)) : 1;
const files = process.argv
  .slice(2)
  .filter((arg) => arg !== copiesArgument)
  .map((path) => ({ name: basename(path), input: path }));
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
  // The times are taken on the page, from the input's change event, as the card and its links change.
  await page.evaluate((count) => {
    const input = document.querySelector('#files');
    input.addEventListener('change', () => (window.chosenAt = performance.now()), { capture: true });
    new MutationObserver(() => {
      const all = (selector) => document.querySelectorAll(selector).length === count;
      if (all('.card .failure:not(:empty)')) window.failedAt ??= performance.now();
      if (all('.card.picture')) window.shownAt ??= performance.now();
      if (all('.card a.png[href]') && all('.card a.bmp[href]')) window.linkedAt ??= performance.now();
    }).observe(document.querySelector('#pictures'), {
      subtree: true,
      childList: true,
      attributes: true,
      characterData: true,
    });
  }, copies);
  await page.setInputFiles('#files', Array(copies).fill(file.input));
  await page.waitForFunction(() => window.failedAt || window.linkedAt, null, { timeout: 600_000 });
  const { toCard, toLinks } = await page.evaluate(() => ({
    toCard: ((window.failedAt ?? window.shownAt) - window.chosenAt) / 1000,
    toLinks: window.linkedAt ? (window.linkedAt - window.chosenAt) / 1000 : NaN,
  }));
  clearInterval(sampler);
  // what the page still holds a second later, its files made
  await page.waitForTimeout(1000);
  const after = treePss(pid);
  const card = await page.evaluate(() =>
    [...document.querySelectorAll('.card:first-child p:not(.downloads)')]
      .map((p) => p.textContent)
      .filter(Boolean)
      .join(' | '),
  );
  await browser.close();
  return { idle, peak, after, toCard, toLinks, card };
}

const seconds = (value) => (Number.isNaN(value) ? '–' : value.toFixed(2)).padStart(6);
console.log(
  'peak MB above idle | a second later | idle MB | seconds to the card | to its links | file | ' +
    'what the card says',
);
for (const file of files) {
  const { idle, peak, after, toCard, toLinks, card } = await measure(file);
  const times = `${seconds(toCard)} | ${seconds(toLinks)}`;
  console.log(
    `${MB(peak - idle)} | ${MB(after - idle)} | ${MB(idle)} | ${times} | ${file.name} | ${card}`,
  );
}
await server.close();

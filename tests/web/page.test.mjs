// page.test.mjs - the built page in Debian's headless Chromium, driven by playwright-core.
//
//   RBM2BMP=.../rbm2bmp RBM_ENCODE=.../rbm_encode [RBM_WEB_SITE=build/web/site] \
//     node --test tests/web/page.test.mjs
//
// The page is served from the loopback address as any static host would; every request the page
// or its worker makes is watched, and any that leaves the page's origin fails the run.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, readdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import { tmpdir } from 'node:os';
import { join, relative, resolve } from 'node:path';
import { after, before, test } from 'node:test';
import { fileURLToPath } from 'node:url';

import { makeFixtures, sha256 } from './fixtures.mjs';
import { serve } from './server.mjs';

const root = fileURLToPath(new URL('../..', import.meta.url));
const require = createRequire(join(root, 'web/'));
const { chromium } = require('playwright-core');
const { PNG } = require('pngjs');

const site = resolve(process.env.RBM_WEB_SITE ?? join(root, 'build/web/site'));
const { pictures, failures } = makeFixtures();
const pictureNames = Object.keys(pictures);
const allFiles = () => [
  ...Object.entries(pictures).map(([name, { bytes }]) => ({ name, bytes })),
  ...Object.entries(failures).map(([name, { bytes }]) => ({ name, bytes })),
];
const asUpload = ({ name, bytes }) => ({
  name,
  mimeType: 'application/octet-stream',
  buffer: bytes,
});

let server;
let browser;
const outside = []; // requests that went anywhere but the page's origin

before(async () => {
  server = await serve(site);
  // Debian's chromium, found on PATH; playwright-core never downloads a browser of its own.
  const executablePath = execFileSync('sh', ['-c', 'command -v chromium']).toString().trim();
  browser = await chromium.launch({
    executablePath,
    args: [
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-default-apps',
      '--disable-sync',
      '--no-first-run',
      '--disable-features=Translate,MediaRouter,OptimizationHints',
    ],
  });
});

after(async () => {
  await browser?.close();
  await server?.close();
});

async function openPage({ locale = 'en-US', saveFilePicker = false } = {}) {
  const context = await browser.newContext({ locale, acceptDownloads: true });
  await context.route('**/*', (route) => {
    const url = route.request().url();
    if (new URL(url).origin === server.origin) return route.continue();
    outside.push(url);
    return route.abort();
  });
  const page = await context.newPage();
  const errors = [];
  page.on('pageerror', (error) => errors.push(error));
  if (!saveFilePicker) await page.addInitScript(() => delete window.showSaveFilePicker);
  await page.goto(`${server.origin}/`);
  await page.waitForSelector('body[data-ready]');
  return { page, context, errors };
}

// Waits until the page has `count` cards, each either a picture or a failure.
async function settled(page, count) {
  await page.waitForFunction((n) => {
    const cards = [...document.querySelectorAll('.card')];
    return (
      cards.length === n &&
      cards.every(
        (card) => card.classList.contains('picture') || card.querySelector('.failure').textContent,
      ) &&
      document.querySelector('#progress').hidden
    );
  }, count);
}

const card = (page, name) =>
  page.locator('.card', { has: page.locator('.name', { hasText: new RegExp(`^${name}$`) }) });

async function download(page, click) {
  const [file] = await Promise.all([page.waitForEvent('download'), click()]);
  const bytes = readFileSync(await file.path());
  // Chromium holds back a page's downloads that come in quick succession until a permission prompt
  // is answered, which headless Chromium never shows; clicks 300 ms apart, as a person's are, pass.
  await new Promise((resolve) => setTimeout(resolve, 300));
  return { name: file.suggestedFilename(), bytes };
}

function assertSameBytes(actual, expected, what) {
  if (Buffer.compare(Buffer.from(actual), expected) === 0) return;
  let at = 0;
  while (at < Math.min(actual.length, expected.length) && actual[at] === expected[at]) ++at;
  assert.fail(
    `${what}: ${actual.length} bytes against ${expected.length}, first difference at byte ${at}`,
  );
}

function pngPixels(bytes) {
  const png = PNG.sync.read(bytes);
  return { width: png.width, height: png.height, rgba: png.data };
}

test('chosen files become cards with their names, sizes and bytes; other files are left out', async () => {
  const { page, context, errors } = await openPage();
  await page.setInputFiles(
    '#files',
    [...allFiles(), { name: 'notes.txt', bytes: Buffer.from('hello') }].map(asUpload),
  );
  await settled(page, pictureNames.length + Object.keys(failures).length);
  assert.deepEqual(await page.locator('.card .name').allTextContents(), [
    ...pictureNames,
    ...Object.keys(failures),
  ]);
  for (const [name, { width, height, bytes }] of Object.entries(pictures)) {
    const facts =
      `${width.toLocaleString('en')} × ${height.toLocaleString('en')} pixels · ` +
      `${bytes.length.toLocaleString('en')} bytes`;
    assert.equal(await card(page, name).locator('.facts').textContent(), facts, name);
  }
  assert.equal(
    await page.textContent('#status'),
    '8 files; 3 could not be converted. 1 file not named .rbm was left out.',
  );
  assert.deepEqual(errors, []);
  await context.close();
});

test('files that cannot be converted say why in place, and the others go on', async () => {
  const { page, context } = await openPage();
  // the failures first: the pictures after them are still converted
  await page.setInputFiles('#files', [...allFiles()].reverse().map(asUpload));
  await settled(page, allFiles().length);
  const reasons = {
    'short.rbm': ['5 bytes', 'Shorter than the 10-byte RBM header.'],
    'huge.rbm': [
      '65,535 × 65,535 pixels · 14 bytes',
      'Too large for a browser, which shows at most 268,435,456 pixels, 32,767 on a side.',
    ],
    'empty-row.rbm': ['0 × 7 pixels · 10 bytes', 'It has no pixels: its width or height is 0.'],
  };
  for (const [name, [facts, reason]] of Object.entries(reasons)) {
    assert.equal(await card(page, name).locator('.facts').textContent(), facts, name);
    assert.equal(await card(page, name).locator('.failure').textContent(), reason, name);
    assert.equal(await card(page, name).locator('a').count(), 2);
    assert.equal(
      await card(page, name).locator('a').first().isVisible(),
      false,
      `${name} offers no download`,
    );
  }
  assert.equal(await page.locator('.card.picture').count(), pictureNames.length);
  await context.close();
});

test('the full-size view shows exactly the pixels of the native core', async () => {
  const { page, context } = await openPage();
  await page.setInputFiles('#files', allFiles().map(asUpload));
  await settled(page, allFiles().length);
  for (const [name, { width, height, rgba }] of Object.entries(pictures)) {
    await card(page, name).locator('.thumbnail').click();
    await page.waitForSelector('#viewer[open]');
    const shown = await page.evaluate(async () => {
      const canvas = document.querySelector('#viewer-canvas');
      const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
      const digest = await crypto.subtle.digest('SHA-256', data);
      return {
        width: canvas.width,
        height: canvas.height,
        hash: [...new Uint8Array(digest)].map((b) => b.toString(16).padStart(2, '0')).join(''),
      };
    });
    assert.deepEqual(shown, { width, height, hash: sha256(rgba) }, name);
    await page.click('#viewer-close');
  }
  await context.close();
});

test('each PNG download holds exactly the pixels of the native core, and each BMP is its file', async () => {
  const { page, context } = await openPage();
  await page.setInputFiles('#files', allFiles().map(asUpload));
  await settled(page, allFiles().length);
  for (const [name, { width, height, rgba, bmp }] of Object.entries(pictures)) {
    const base = name.replace(/\.rbm$/i, '');
    const png = await download(page, () =>
      card(page, name).locator(`a[download="${base}.png"]`).click(),
    );
    assert.equal(png.name, `${base}.png`);
    const decoded = pngPixels(png.bytes);
    assert.deepEqual([decoded.width, decoded.height], [width, height], name);
    assertSameBytes(decoded.rgba, rgba, `${name} as PNG`);
    if (name === pictureNames[0]) {
      // a second click downloads the file made for the first
      const again = await download(page, () =>
        card(page, name).locator(`a[download="${base}.png"]`).click(),
      );
      assertSameBytes(pngPixels(again.bytes).rgba, rgba, `${name} as PNG again`);
    }
    const bmpFile = await download(page, () =>
      card(page, name).locator(`a[download="${base}.bmp"]`).click(),
    );
    assert.equal(bmpFile.name, `${base}.bmp`);
    assertSameBytes(bmpFile.bytes, bmp, `${name} as BMP`);
  }
  await context.close();
});

// The bytes behind a link as a script gets them: fetch(href), without clicking anything.
async function fetchLink(link) {
  const data = await link.evaluate(async (a) => {
    const bytes = new Uint8Array(await (await fetch(a.href)).arrayBuffer());
    let binary = '';
    for (let at = 0; at < bytes.length; at += 0x8000)
      binary += String.fromCharCode(...bytes.subarray(at, at + 0x8000));
    return btoa(binary);
  });
  return Buffer.from(data, 'base64');
}

test('every link of a finished picture is a link to its file: fetched, dragged or clicked', async () => {
  const { page, context } = await openPage();
  await page.setInputFiles('#files', allFiles().map(asUpload));
  await settled(page, allFiles().length);
  for (const [name, { width, height, rgba, bmp }] of Object.entries(pictures)) {
    const base = name.replace(/\.rbm$/i, '');
    const pngLink = card(page, name).locator('a.png');
    const bmpLink = card(page, name).locator('a.bmp');
    assert.equal(await pngLink.getAttribute('download'), `${base}.png`);
    assert.equal(await bmpLink.getAttribute('download'), `${base}.bmp`);
    const decoded = pngPixels(await fetchLink(pngLink));
    assert.deepEqual([decoded.width, decoded.height], [width, height], name);
    assertSameBytes(decoded.rgba, rgba, `${name}: the PNG link's file`);
    assertSameBytes(await fetchLink(bmpLink), bmp, `${name}: the BMP link's file`);
  }
  // dragged out of the page, a link hands over its file under its name
  const link = card(page, 'noise.rbm').locator('a.bmp');
  const dragged = await link.evaluate((a) => {
    const dataTransfer = new DataTransfer();
    a.dispatchEvent(new DragEvent('dragstart', { bubbles: true, dataTransfer }));
    return dataTransfer.getData('DownloadURL');
  });
  assert.equal(dragged, `image/bmp:noise.bmp:${await link.getAttribute('href')}`);
  await context.close();
});

// Unpacks a ZIP file with Python's zipfile; {path: bytes}.
function unzip(bytes) {
  const dir = mkdtempSync(join(tmpdir(), 'rbm-zip-'));
  try {
    const zipPath = join(dir, 'all.zip');
    writeFileSync(zipPath, bytes);
    execFileSync('/usr/bin/python3', [
      '-c',
      'import sys, zipfile; zipfile.ZipFile(sys.argv[1]).extractall(sys.argv[2])',
      zipPath,
      join(dir, 'out'),
    ]);
    const files = {};
    const walk = (folder) => {
      for (const name of readdirSync(folder)) {
        const path = join(folder, name);
        if (statSync(path).isDirectory()) walk(path);
        else files[relative(join(dir, 'out'), path)] = readFileSync(path);
      }
    };
    walk(join(dir, 'out'));
    return files;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

function assertZipOfPictures(files, paths) {
  assert.deepEqual(Object.keys(files).sort(), Object.keys(paths).sort());
  for (const [path, name] of Object.entries(paths)) {
    assertSameBytes(pngPixels(files[path]).rgba, pictures[name].rgba, `${path} in the ZIP`);
  }
}

// Drops `files` ({path, bytes}) on the page the way a browser delivers a drop: files dropped
// alone come as plain items; a folder comes as a directory entry to walk through. Chromium makes
// no such entries for a synthetic drop, so the folder's are stand-ins with the same interface.
async function drop(page, alone, folder) {
  const encode = ({ path, bytes }) => ({ path, data: bytes.toString('base64') });
  await page.evaluate(
    ({ alone, folder }) => {
      const file = ({ path, data }) =>
        new File([Uint8Array.from(atob(data), (c) => c.charCodeAt(0))], path.split('/').pop());
      const transfer = new DataTransfer();
      for (const item of alone) transfer.items.add(file(item));
      const directory = (fullPath, children) => ({
        isFile: false,
        name: fullPath.split('/').pop(),
        fullPath,
        createReader() {
          let given = false;
          return {
            readEntries: (done) => setTimeout(() => done(given ? [] : ((given = true), children))),
          };
        },
      });
      // the folder's tree from the paths of its files
      const tree = (prefix, items) => {
        const here = new Map();
        for (const item of items) {
          const [head, ...rest] = item.path.slice(prefix.length + 1).split('/');
          if (!here.has(head)) here.set(head, []);
          if (rest.length) here.get(head).push(item);
          else here.set(head, item);
        }
        return [...here].map(([name, content]) =>
          Array.isArray(content)
            ? directory(`${prefix}/${name}`, tree(`${prefix}/${name}`, content))
            : {
                isFile: true,
                name,
                fullPath: `${prefix}/${name}`,
                file: (done) => done(file(content)),
              },
        );
      };
      const items = [...transfer.items];
      if (folder.length) {
        const top = folder[0].path.split('/')[0];
        const inside = folder.map((item) => ({ ...item, path: `/${item.path}` }));
        items.push({
          kind: 'file',
          webkitGetAsEntry: () => directory(`/${top}`, tree(`/${top}`, inside)),
        });
      }
      const event = new DragEvent('drop', {
        bubbles: true,
        cancelable: true,
        dataTransfer: transfer,
      });
      Object.defineProperty(event, 'dataTransfer', { value: { items, types: ['Files'] } });
      document.body.dispatchEvent(event);
    },
    { alone: alone.map(encode), folder: folder.map(encode) },
  );
}

test('dropped files and folders become cards; the ZIP keeps the folder paths', async () => {
  const { page, context } = await openPage();
  const bytes = (name) => pictures[name].bytes;
  await drop(
    page,
    [{ path: 'noise.rbm', bytes: bytes('noise.rbm') }],
    [
      { path: 'album/2019/stripes.rbm', bytes: bytes('stripes.rbm') },
      { path: 'album/Noise.RBM', bytes: bytes('noise.rbm') },
      { path: 'album/2019/read-me.txt', bytes: Buffer.from('not a picture') },
      { path: 'album/cut-short.rbm', bytes: bytes('cut-short.rbm') },
    ],
  );
  await settled(page, 4);
  assert.deepEqual(await page.locator('.card .name').allTextContents(), [
    'noise.rbm',
    'album/2019/stripes.rbm',
    'album/cut-short.rbm',
    'album/Noise.RBM',
  ]);
  assert.match(await page.textContent('#status'), /1 file not named \.rbm was left out\.$/);
  // a second drop adds to the grid; its name clashes with the first one's in the ZIP
  await drop(page, [{ path: 'NOISE.rbm', bytes: bytes('noise.rbm') }], []);
  await settled(page, 5);
  const zip = await download(page, () => page.click('#download-all'));
  assert.equal(zip.name, 'rbm-pictures.zip');
  assertZipOfPictures(unzip(zip.bytes), {
    'noise.png': 'noise.rbm',
    'album/2019/stripes.png': 'stripes.rbm',
    'album/cut-short.png': 'cut-short.rbm',
    'album/Noise.png': 'noise.rbm',
    'NOISE (2).png': 'noise.rbm',
  });
  await context.close();
});

// The raw entry names of a ZIP file, as an unpacking tool reads them before any cleaning of its own.
function zipNames(bytes) {
  const dir = mkdtempSync(join(tmpdir(), 'rbm-zip-'));
  try {
    writeFileSync(join(dir, 'all.zip'), bytes);
    const script = 'import json, sys, zipfile; print(json.dumps(zipfile.ZipFile(sys.argv[1]).namelist()))';
    return JSON.parse(execFileSync('/usr/bin/python3', ['-c', script, join(dir, 'all.zip')]));
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

test('dropped folders with hostile names give ZIP entries that stay inside the folder unpacked into', async () => {
  const { page, context } = await openPage();
  const noise = pictures['noise.rbm'].bytes;
  await drop(page, [], [
    { path: 'album/../../evil.rbm', bytes: noise },
    { path: 'album/C:\\Windows\\x.rbm', bytes: noise },
    { path: 'album/..\\..\\evil.rbm', bytes: noise },
    { path: 'album/bell\u0007 ./CON.rbm', bytes: noise },
  ]);
  await settled(page, 4);
  const zip = await download(page, () => page.click('#download-all'));
  assert.deepEqual(zipNames(zip.bytes).sort(), [
    'album/.._.._evil.png',
    'album/C__Windows_x.png',
    'album/__/__/evil.png',
    'album/bell___/_CON.png',
  ]);
  await context.close();
});

test('download all writes the ZIP as a stream into the file chosen in the save dialog', async () => {
  const { page, context } = await openPage({ saveFilePicker: true });
  // the save dialog, answered with a file that keeps what is written to it
  await page.evaluate(() => {
    window.written = [];
    window.showSaveFilePicker = async ({ suggestedName }) => ({
      createWritable: async () =>
        new WritableStream({
          write: (chunk) => window.written.push(chunk.slice()),
          close: () => (window.savedAs = suggestedName),
        }),
    });
  });
  await page.setInputFiles('#files', allFiles().map(asUpload));
  await settled(page, allFiles().length);
  await page.click('#download-all');
  await page.waitForFunction(() => window.savedAs);
  const { name, chunks, status } = await page.evaluate(() => ({
    name: window.savedAs,
    chunks: window.written.map((chunk) => {
      let binary = '';
      for (let at = 0; at < chunk.length; at += 0x8000)
        binary += String.fromCharCode(...chunk.subarray(at, at + 0x8000));
      return btoa(binary);
    }),
    status: document.querySelector('#status').textContent,
  }));
  assert.equal(name, 'rbm-pictures.zip');
  assert.ok(chunks.length > pictureNames.length, 'written piece by piece');
  assertZipOfPictures(
    unzip(Buffer.concat(chunks.map((chunk) => Buffer.from(chunk, 'base64')))),
    Object.fromEntries(pictureNames.map((n) => [n.replace(/\.rbm$/i, '.png'), n])),
  );
  assert.equal(status, 'The ZIP of 5 pictures is ready.');
  await context.close();
});

test('a Japanese browser gets the page in Japanese; the switch changes the language', async () => {
  const { page, context } = await openPage({ locale: 'ja-JP' });
  assert.equal(await page.getAttribute('html', 'lang'), 'ja');
  assert.equal(await page.textContent('h1'), 'RBM 画像を PNG・BMP に変換');
  await page.setInputFiles('#files', [
    asUpload({ name: 'short.rbm', bytes: failures['short.rbm'].bytes }),
    asUpload({ name: 'noise.rbm', bytes: pictures['noise.rbm'].bytes }),
  ]);
  await settled(page, 2);
  assert.equal(
    await card(page, 'short.rbm').locator('.failure').textContent(),
    '10 バイトの RBM ヘッダーより短いファイルです。',
  );
  assert.equal(
    await card(page, 'noise.rbm').locator('.facts').textContent(),
    `7 × 5 ピクセル · ${pictures['noise.rbm'].bytes.length} バイト`,
  );
  await page.getByRole('button', { name: 'English' }).click();
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.textContent('h1'), 'RBM pictures to PNG and BMP');
  assert.equal(
    await card(page, 'short.rbm').locator('.failure').textContent(),
    'Shorter than the 10-byte RBM header.',
  );
  assert.equal(
    await page.getByRole('button', { name: 'English' }).getAttribute('aria-pressed'),
    'true',
  );
  await page.getByRole('button', { name: '日本語' }).click();
  assert.equal(await page.textContent('#status'), '2 件（うち 1 件は変換できませんでした）');
  await context.close();
});

test('the page is usable with the keyboard, and its controls have names', async () => {
  const { page, context } = await openPage();
  await page
    .getByLabel('Choose RBM files')
    .setInputFiles([asUpload({ name: 'noise.rbm', bytes: pictures['noise.rbm'].bytes })]);
  await settled(page, 1);
  for (const name of ['View noise.rbm at full size', 'Download all as ZIP (PNG)', 'Clear']) {
    assert.equal(await page.getByRole('button', { name }).count(), 1, name);
  }
  for (const name of ['Download noise.rbm as PNG', 'Download noise.rbm as BMP']) {
    assert.equal(await page.getByRole('link', { name }).count(), 1, name);
  }
  let focused = '';
  for (let step = 0; step < 20 && focused !== 'thumbnail'; ++step) {
    await page.keyboard.press('Tab');
    focused = await page.evaluate(() => document.activeElement.className);
  }
  assert.equal(focused, 'thumbnail', 'Tab reaches the picture');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#viewer[open]');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('#viewer').open);
  assert.equal(
    await page.evaluate(() => document.activeElement.className),
    'thumbnail',
    'focus comes back',
  );
  await page.keyboard.press('Tab');
  const png = await download(page, () => page.keyboard.press('Enter'));
  assert.equal(png.name, 'noise.png');
  await context.close();
});

test('after one visit the page opens and converts with the network cut and the server gone', async () => {
  const ownServer = await serve(site);
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`${ownServer.origin}/`);
  await page.waitForSelector('body[data-ready]');
  await page.evaluate(() => navigator.serviceWorker.ready);
  await context.setOffline(true);
  await ownServer.close();
  const reloaded = await page.reload();
  assert.ok(reloaded.fromServiceWorker(), 'the page came from its service worker');
  await page.waitForSelector('body[data-ready]');
  await page.setInputFiles('#files', [asUpload({ name: 'noise.rbm', bytes: pictures['noise.rbm'].bytes })]);
  await settled(page, 1);
  assertSameBytes(
    await fetchLink(card(page, 'noise.rbm').locator('a.bmp')),
    pictures['noise.rbm'].bmp,
    'the BMP made offline',
  );
  assert.equal(await page.getAttribute('link[rel="manifest"]', 'href'), 'manifest.webmanifest');
  await context.close();
});

test('opened from disk, the page says it needs a web server instead of doing nothing', async () => {
  const context = await browser.newContext();
  const page = await context.newPage();
  await page.goto(`file://${site}/index.html`);
  await page.waitForSelector('#from-disk:not([hidden])');
  assert.match(await page.textContent('#from-disk'), /Open it from a web server instead/);
  assert.equal(await page.isVisible('#files + label'), false, 'no controls that would do nothing');
  await context.close();
});

test('no request left the page’s origin, and the server was asked only for the page’s files', () => {
  assert.deepEqual(outside, []);
  const served = new Set(['/', ...readdirSync(site).map((name) => `/${name}`)]);
  assert.deepEqual(
    [...new Set(server.requested)].filter((path) => !served.has(path)),
    [],
  );
});

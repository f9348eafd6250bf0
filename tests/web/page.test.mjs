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

async function openPage({ locale = 'en-US', saveFilePicker = false, query = '' } = {}) {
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
  await page.goto(`${server.origin}/${query}`);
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

// A PNG file of the page against rbm2bmp's of the same picture: the same kind of file (the same
// IHDR: size, bit depth, colour type, not interlaced; a palette file for a picture of 256 colours or
// fewer), the same pixels, at most 1.05 times its size.
function assertLikeNativePng(bytes, { width, height, rgba, png }, what) {
  assert.deepEqual(
    [...bytes.subarray(8, 33)],
    [...png.subarray(8, 33)],
    `${what}: the same IHDR as rbm2bmp's`,
  );
  const decoded = pngPixels(bytes);
  assert.deepEqual([decoded.width, decoded.height], [width, height], what);
  assertSameBytes(decoded.rgba, rgba, what);
  // The browser's zlib spends a few fixed bytes more than rbm2bmp's on a file of a few hundred.
  assert.ok(
    bytes.length <= 1.05 * png.length + 16,
    `${what}: ${bytes.length} bytes against ${png.length}`,
  );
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
    '9 files; 4 could not be converted. 1 file not named .rbm was left out.',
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
      'Too large for a browser, which shows at most 32,767 pixels on a side.',
      /^Its data fills only 1 of its 4,294,836,225 pixels; the rest is black\.$/,
    ],
    'empty-row.rbm': ['0 × 7 pixels · 10 bytes', 'It has no pixels: its width or height is 0.'],
    'noise-header.rbm': [
      '15,004 × 16,023 pixels · 5,000 bytes',
      'Too large for this page, which holds at most 89,478,485 pixels of a picture.',
      /^Its data fills only \d{1,3}(,\d{3})? of its 240,409,092 pixels; the rest is black\.$/,
    ],
  };
  for (const [name, [facts, reason, note = /^$/]] of Object.entries(reasons)) {
    assert.equal(await card(page, name).locator('.facts').textContent(), facts, name);
    assert.equal(await card(page, name).locator('.failure').textContent(), reason, name);
    assert.match(await card(page, name).locator('.note').textContent(), note, name);
    assert.equal(await card(page, name).locator('a').count(), 2);
    assert.equal(
      await card(page, name).locator('a').first().isVisible(),
      false,
      `${name} offers no download`,
    );
  }
  assert.equal(await page.locator('.card.picture').count(), pictureNames.length);
  // a picture whose data ends early is shown, and says so
  assert.equal(
    await card(page, 'cut-short.rbm').locator('.note').textContent(),
    'Its data fills only 2 of its 12 pixels; the rest is black.',
  );
  assert.equal(await card(page, 'noise.rbm').locator('.note').textContent(), '');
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

test('the viewer fits the picture to the window, zooms, pans and steps through the grid', async () => {
  const { page, context } = await openPage();
  await page.setViewportSize({ width: 800, height: 600 });
  await page.setInputFiles(
    '#files',
    ['noise.rbm', 'large.rbm', 'short.rbm', 'stripes.rbm'].map((name) =>
      asUpload({ name, bytes: (pictures[name] ?? failures[name]).bytes }),
    ),
  );
  await settled(page, 4);
  await card(page, 'large.rbm').locator('.thumbnail').click();
  await page.waitForSelector('#viewer[open]');
  // where the picture is drawn within the viewer's picture area, in CSS pixels
  const placed = () =>
    page.evaluate(() => {
      const area = document.querySelector('.viewer-picture').getBoundingClientRect();
      const shown = document.querySelector('#viewer-canvas').getBoundingClientRect();
      return {
        area: { width: area.width, height: area.height },
        left: shown.left - area.left,
        top: shown.top - area.top,
        width: shown.width,
        height: shown.height,
        title: document.querySelector('#viewer-title').textContent,
        facts: document.querySelector('#viewer-facts').textContent,
        zoom: document.querySelector('.viewer-zoom').textContent,
      };
    });
  const close = (a, b) => Math.abs(a - b) < 0.75;

  // fitted: the whole 2000 x 1500 picture inside the area, touching two of its sides, centred
  let at = await placed();
  assert.equal(at.title, 'large.rbm');
  assert.equal(at.facts, '2,000 × 1,500 pixels · 2 of 3');
  assert.equal(
    await page.getByRole('img', { name: 'large.rbm, 2,000 × 1,500 pixels' }).count(),
    1,
    'the picture has a name for screen readers',
  );
  const fit = Math.min(at.area.width / 2000, at.area.height / 1500);
  assert.ok(close(at.width, 2000 * fit) && close(at.height, 1500 * fit), JSON.stringify(at));
  assert.ok(
    close(at.left, (at.area.width - at.width) / 2) && close(at.top, (at.area.height - at.height) / 2),
  );
  assert.equal(at.zoom, `${Math.round(fit * 100)}%`);

  // 1:1 and the keys: one picture pixel to a CSS pixel, the centre kept
  await page.keyboard.press('1');
  at = await placed();
  assert.ok(close(at.width, 2000) && close(at.height, 1500), JSON.stringify(at));
  assert.equal(at.zoom, '100%');
  assert.ok(close(at.left + 1000, at.area.width / 2) && close(at.top + 750, at.area.height / 2));
  await page.keyboard.press('+');
  assert.ok(close((await placed()).width, 2500));
  await page.keyboard.press('-');
  await page.keyboard.press('-');
  assert.ok(close((await placed()).width, 1600));

  // panning: Shift + arrow keys and dragging move the picture, never past its edges
  await page.keyboard.press('1');
  const before = await placed();
  await page.keyboard.press('Shift+ArrowRight');
  assert.ok(close((await placed()).left, before.left - 64));
  const box = await page.locator('.viewer-picture').boundingBox();
  await page.mouse.move(box.x + 300, box.y + 200);
  await page.mouse.down();
  await page.mouse.move(box.x + 250, box.y + 150, { steps: 4 });
  await page.mouse.up();
  at = await placed();
  assert.ok(close(at.left, before.left - 114) && close(at.top, before.top - 50), JSON.stringify(at));
  for (let i = 0; i < 40; ++i) await page.keyboard.press('Shift+ArrowDown');
  at = await placed();
  assert.ok(close(at.top + at.height, at.area.height), 'the bottom edge stops at the area');

  // the wheel zooms around the pointer: the picture's point under it stays there
  await page.keyboard.press('0');
  at = await placed();
  const pointer = { x: at.left + at.width / 4, y: at.top + at.height / 4 };
  await page.mouse.move(box.x + pointer.x, box.y + pointer.y);
  await page.mouse.wheel(0, -200);
  await page.waitForFunction(
    (width) => document.querySelector('#viewer-canvas').getBoundingClientRect().width > width + 1,
    at.width,
  );
  const zoomed = await placed();
  const fraction = (p, start, size) => (p - start) / size;
  assert.ok(
    Math.abs(fraction(pointer.x, zoomed.left, zoomed.width) - 0.25) < 0.01 &&
      Math.abs(fraction(pointer.y, zoomed.top, zoomed.height) - 0.25) < 0.01,
    JSON.stringify(zoomed),
  );

  // a pinch: two touches moving apart zoom in
  const pinched = await page.evaluate(() => {
    const area = document.querySelector('.viewer-picture');
    const canvas = document.querySelector('#viewer-canvas');
    const widthBefore = canvas.getBoundingClientRect().width;
    const touch = (type, pointerId, clientX) =>
      area.dispatchEvent(
        new PointerEvent(type, { pointerId, pointerType: 'touch', clientX, clientY: 300, bubbles: true }),
      );
    area.setPointerCapture = () => {};
    touch('pointerdown', 11, 380);
    touch('pointerdown', 12, 420);
    touch('pointermove', 11, 340);
    touch('pointermove', 12, 460);
    touch('pointerup', 11, 340);
    touch('pointerup', 12, 460);
    return canvas.getBoundingClientRect().width / widthBefore;
  });
  assert.ok(Math.abs(pinched - 3) < 0.05, `a pinch from 40 to 120 pixels apart zooms ${pinched}x`);

  // next and previous: the arrow keys and a swipe on a fitted picture go through the pictures
  // only (short.rbm is left out), round at the ends; each is fitted again
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.querySelector('#viewer-title').textContent === 'stripes.rbm');
  at = await placed();
  assert.equal(at.facts, '64 × 48 pixels · 3 of 3');
  assert.ok(close(Math.min(at.area.width / 64, at.area.height / 48) * 64, at.width));
  await page.keyboard.press('ArrowRight');
  await page.waitForFunction(() => document.querySelector('#viewer-title').textContent === 'noise.rbm');
  await page.mouse.move(box.x + 500, box.y + 200);
  await page.mouse.down();
  await page.mouse.move(box.x + 300, box.y + 210, { steps: 5 });
  await page.mouse.up();
  await page.waitForFunction(() => document.querySelector('#viewer-title').textContent === 'large.rbm');
  await page.keyboard.press('ArrowLeft');
  await page.waitForFunction(() => document.querySelector('#viewer-title').textContent === 'noise.rbm');

  // the controls have names, and work from the keyboard as buttons do
  for (const name of [
    'Previous picture (Left arrow)',
    'Next picture (Right arrow)',
    'Zoom in (+)',
    'Zoom out (-)',
    'Fit to the window (0)',
    'Close',
  ]) {
    assert.equal(await page.getByRole('button', { name, exact: true }).count(), 1, name);
  }
  await page.getByRole('button', { name: 'Next picture (Right arrow)' }).focus();
  await page.keyboard.press('Enter');
  await page.waitForFunction(() => document.querySelector('#viewer-title').textContent === 'large.rbm');
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('#viewer').open);
  await context.close();
});

test('each PNG download holds exactly the pixels of the native core, and each BMP is its file', async () => {
  const { page, context } = await openPage();
  await page.setInputFiles('#files', allFiles().map(asUpload));
  await settled(page, allFiles().length);
  for (const [name, { bmp }] of Object.entries(pictures)) {
    const base = name.replace(/\.rbm$/i, '');
    const png = await download(page, () =>
      card(page, name).locator(`a[download="${base}.png"]`).click(),
    );
    assert.equal(png.name, `${base}.png`);
    assertLikeNativePng(png.bytes, pictures[name], `${name} as PNG`);
    if (name === pictureNames[0]) {
      // a second click downloads the same file
      const again = await download(page, () =>
        card(page, name).locator(`a[download="${base}.png"]`).click(),
      );
      assertSameBytes(again.bytes, png.bytes, `${name} as PNG again`);
    }
    const bmpFile = await download(page, () =>
      card(page, name).locator(`a[download="${base}.bmp"]`).click(),
    );
    assert.equal(bmpFile.name, `${base}.bmp`);
    assertSameBytes(bmpFile.bytes, bmp, `${name} as BMP`);
  }
  await context.close();
});

// The bytes behind a link as a script gets them: fetch(href), without clicking anything, once the
// link has its file.
async function fetchLink(link) {
  await link.page().waitForFunction((a) => a.hasAttribute('href'), await link.elementHandle());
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
  for (const [name, { bmp }] of Object.entries(pictures)) {
    const base = name.replace(/\.rbm$/i, '');
    const pngLink = card(page, name).locator('a.png');
    const bmpLink = card(page, name).locator('a.bmp');
    assert.equal(await pngLink.getAttribute('download'), `${base}.png`);
    assert.equal(await bmpLink.getAttribute('download'), `${base}.bmp`);
    assertLikeNativePng(await fetchLink(pngLink), pictures[name], `${name}: the PNG link's file`);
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

test('a card is shown before its files are made; its links say so, work, and then are the files', async () => {
  const { page, context } = await openPage();
  // Each card's links as they are in the moment its picture is shown; the first card's BMP link is
  // clicked in that moment too.
  await page.evaluate(() => {
    window.linksWhenShown = {};
    new MutationObserver(() => {
      for (const shown of document.querySelectorAll('.card.picture')) {
        const name = shown.querySelector('.name').textContent;
        if (name in window.linksWhenShown) continue;
        const link = shown.querySelector('a.bmp');
        window.linksWhenShown[name] = {
          href: link.getAttribute('href'),
          role: link.getAttribute('role'),
          busy: link.getAttribute('aria-busy'),
          says: shown.querySelector('.preparing').checkVisibility()
            ? shown.querySelector('.preparing').textContent
            : '',
        };
        if (Object.keys(window.linksWhenShown).length === 1) link.click();
      }
    }).observe(document.querySelector('#pictures'), { subtree: true, attributeFilter: ['class'] });
  });
  const downloaded = page.waitForEvent('download');
  await page.setInputFiles('#files', allFiles().map(asUpload));
  const [first, second] = pictureNames;
  const clicked = await downloaded;
  assert.equal(clicked.suggestedFilename(), first.replace(/\.rbm$/i, '.bmp'));
  assertSameBytes(readFileSync(await clicked.path()), pictures[first].bmp, `${first}, clicked early`);
  await settled(page, allFiles().length);
  const whenShown = await page.evaluate(() => window.linksWhenShown);
  assert.deepEqual(Object.keys(whenShown), pictureNames);
  for (const name of pictureNames) {
    const pending = { href: null, role: 'link', busy: 'true', says: 'Preparing the files…' };
    assert.deepEqual(whenShown[name], pending, name);
  }
  // then every link becomes a link to its file, and no card says it is preparing any more
  assertLikeNativePng(await fetchLink(card(page, second).locator('a.png')), pictures[second], second);
  for (const name of pictureNames) {
    for (const kind of ['png', 'bmp']) await fetchLink(card(page, name).locator(`a.${kind}`));
    assert.equal(await card(page, name).locator('a.bmp').getAttribute('aria-busy'), null, name);
    assert.equal(await card(page, name).locator('.preparing').isVisible(), false, name);
  }
  await context.close();
});

test('past the budget for files, links get their files when the pointer or the focus reaches them', async () => {
  // a budget that holds one picture's files at most, and has no room for the background to fill
  const { page, context } = await openPage({ query: '?file-budget=1' });
  await page.setInputFiles('#files', allFiles().map(asUpload));
  await settled(page, allFiles().length);
  const link = (name, kind) => card(page, name).locator(`a.${kind}`);
  const [first, second, third, fourth] = pictureNames;
  for (const name of pictureNames) {
    assert.equal(await link(name, 'png').getAttribute('href'), null, name);
    // still a link for the keyboard and for screen readers, and not waiting for anything
    assert.equal(await link(name, 'png').getAttribute('role'), 'link');
    assert.equal(await link(name, 'png').getAttribute('tabindex'), '0');
    assert.equal(await link(name, 'png').getAttribute('aria-busy'), 'false');
  }
  // the pointer comes to the first card's links: its files are made
  await link(first, 'png').hover();
  assertSameBytes(await fetchLink(link(first, 'bmp')), pictures[first].bmp, `${first} as BMP`);
  // then to the second card's: its files are made, the first's let go
  await link(second, 'png').hover();
  assertLikeNativePng(await fetchLink(link(second, 'png')), pictures[second], `${second} as PNG`);
  assert.equal(await link(first, 'bmp').getAttribute('href'), null, 'the first let go');
  // a click on a link without its file makes it and downloads it
  const bmp = await download(page, () => link(third, 'bmp').click());
  assertSameBytes(bmp.bytes, pictures[third].bmp, `${third} as BMP, clicked`);
  // so does Enter on a link that the focus reached
  await link(fourth, 'bmp').focus();
  const byKey = await download(page, () => page.keyboard.press('Enter'));
  assertSameBytes(byKey.bytes, pictures[fourth].bmp, `${fourth} as BMP, by Enter`);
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
    assertLikeNativePng(files[path], pictures[name], `${path} in the ZIP`);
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

test('the ZIP shows its progress: pictures done of all, and the bytes written', async () => {
  const { page, context } = await openPage({ saveFilePicker: true });
  // a save dialog whose file takes the first pieces and then waits, as a slow disk would
  await page.evaluate(() => {
    window.held = [];
    window.showSaveFilePicker = async () => ({
      createWritable: async () => {
        let taken = 0;
        return new WritableStream({
          write: () => (++taken < 3 ? undefined : new Promise((resolve) => window.held.push(resolve))),
          close: () => (window.finished = true),
        });
      },
    });
  });
  await page.setInputFiles('#files', allFiles().map(asUpload));
  await settled(page, allFiles().length);
  await page.click('#download-all');
  await page.waitForFunction(() => window.held.length > 0);
  await page.waitForFunction(() => document.querySelector('#progress-detail').textContent);
  const during = await page.evaluate(() => ({
    hidden: document.querySelector('#progress').hidden,
    max: document.querySelector('#progress').max,
    value: document.querySelector('#progress').value,
    status: document.querySelector('#status').textContent,
    detail: document.querySelector('#progress-detail').textContent,
  }));
  assert.equal(during.hidden, false);
  assert.equal(during.max, pictureNames.length);
  assert.ok(during.value >= 1 && during.value < pictureNames.length, JSON.stringify(during));
  assert.equal(during.status, `Making the ZIP: ${during.value} of ${pictureNames.length} pictures…`);
  assert.match(during.detail, /^\d+\.\d MB written$/);
  // let the file take everything
  await page.evaluate(() => {
    window.showSaveFilePicker = null;
    const release = () => {
      for (const resolve of window.held.splice(0)) resolve();
      if (!window.finished) setTimeout(release, 5);
    };
    release();
  });
  await page.waitForFunction(() => window.finished);
  await page.waitForSelector('#progress', { state: 'hidden' });
  assert.equal(await page.textContent('#status'), 'The ZIP of 5 pictures is ready.');
  assert.equal(await page.textContent('#progress-detail'), '');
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

// The places where the visible text of the page breaks inside a word, as "before|after"; words are
// those of the browser's own Japanese word segmenter.
function brokenWords(page) {
  return page.evaluate(() => {
    const found = [];
    const segmenter = new Intl.Segmenter('ja', { granularity: 'word' });
    const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const text = node.textContent;
      if (!text.trim() || !node.parentElement.checkVisibility()) continue;
      const boundaries = new Set([...segmenter.segment(text)].map(({ index }) => index));
      const range = document.createRange();
      let lastTop = null;
      for (let at = 0; at < text.length; ++at) {
        range.setStart(node, at);
        range.setEnd(node, at + 1);
        const box = range.getClientRects()[0];
        if (!box || box.width === 0) continue;
        if (lastTop !== null && box.top > lastTop + 2 && !boundaries.has(at)) {
          found.push(`${text.slice(Math.max(0, at - 4), at)}|${text.slice(at, at + 4)}`);
        }
        lastTop = box.top;
      }
    }
    return found;
  });
}

test('Japanese text at phone width breaks between words, never inside one', async () => {
  const { page, context } = await openPage({ locale: 'ja-JP' });
  await page.setViewportSize({ width: 360, height: 740 });
  await page.setInputFiles('#files', allFiles().map(asUpload));
  await settled(page, allFiles().length);
  assert.deepEqual(await brokenWords(page), [], 'the page');
  await card(page, 'large.rbm').locator('.thumbnail').click();
  await page.waitForSelector('#viewer[open]');
  assert.deepEqual(await brokenWords(page), [], 'the viewer');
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
  // installable: Chromium finds nothing missing but a profile that keeps it (the tests' is private)
  const cdp = await context.newCDPSession(page);
  assert.deepEqual((await cdp.send('Page.getAppManifest')).errors, []);
  assert.deepEqual(
    (await cdp.send('Page.getInstallabilityErrors')).installabilityErrors.map((e) => e.errorId),
    ['in-incognito'],
  );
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

// page.js - the page: files chosen or dropped become cards in a grid, each decoded by a worker.
//
// A card keeps its File, a thumbnail and, within a budget, its PNG and BMP files; the full picture
// is decoded again from the File when it is asked for (the viewer keeps the last one it showed).
import { downloadZip } from './client-zip.js';
import { browserLanguage, messages } from './messages.js';
import { Viewer } from './viewer.js';
import { zipEntryNames } from './zip-names.js';

// Two workers: one decodes for the cards, the viewer and the ZIP; the other makes the cards' PNG
// and BMP files, which take seconds for a photograph, so that no card and no view waits behind
// them. The second stops whenever it has nothing left to make, and gives its memory back.
const replies = new Map();
let lastJobId = 0;

function startWorker() {
  const started = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
  started.onmessage = ({ data }) => {
    replies.get(data.id)(data);
    replies.delete(data.id);
  };
  return started;
}

const worker = startWorker();
let filesWorker = null;
let filesJobs = 0; // jobs the files worker has still to answer

// Asks a worker for one job on `file` (worker.js); resolves with its reply.
function ask(job, file, target = worker) {
  const id = ++lastJobId;
  target.postMessage({ id, job, file });
  return new Promise((resolve) => replies.set(id, resolve));
}

async function askForFiles(file) {
  filesWorker ??= startWorker();
  filesJobs += 1;
  try {
    return await ask('files', file, filesWorker);
  } finally {
    filesJobs -= 1;
  }
}

function stopFilesWorkerIfIdle() {
  if (filesJobs || makingInBackground || !filesWorker) return;
  filesWorker.terminate();
  filesWorker = null;
}

const $ = (selector) => document.querySelector(selector);
const grid = $('#pictures');
const statusLine = $('#status');
const progress = $('#progress');
const progressDetail = $('#progress-detail');

let language = browserLanguage();
const text = () => messages[language];

// Every file given to the page, in the order given: {file, path, card, width, height, failure,
// done}; path keeps the folders of a dropped folder.
let entries = [];
let waiting = []; // entries still to inspect, the next first
let batch = { total: 0, done: 0, leftOut: 0 };
let statusNote = null; // () => text for the status line once no batch runs
let zipping = null; // {done, total, bytes} while the ZIP is written

// --- texts -------------------------------------------------------------------------------------

function showTexts() {
  document.documentElement.lang = language;
  document.title = text().title;
  for (const element of document.querySelectorAll('[data-text]')) {
    element.textContent = text()[element.dataset.text];
  }
  for (const element of document.querySelectorAll('[data-label]')) {
    element.setAttribute('aria-label', text()[element.dataset.label]);
  }
  for (const button of document.querySelectorAll('[data-language]')) {
    button.setAttribute('aria-pressed', String(button.dataset.language === language));
  }
  entries.forEach(showCard);
  viewer.showTexts();
  showStatus();
}

// The status line says how far a batch or the ZIP has come (for screen readers too, politely:
// once a picture); the bar and the bytes written beside it move on their own.
function showStatus() {
  const t = text();
  const running = batch.done < batch.total;
  progress.hidden = !running && !zipping;
  progressDetail.textContent = '';
  if (running) {
    progress.max = batch.total;
    progress.value = batch.done;
    statusLine.textContent = t.converting(batch.done, batch.total);
  } else if (zipping) {
    progress.max = zipping.total;
    progress.value = zipping.done;
    statusLine.textContent = t.zipping(zipping.done, zipping.total);
    showZipBytes();
  } else {
    statusLine.textContent = statusNote ? statusNote() : '';
  }
}

function showZipBytes() {
  progressDetail.textContent = text().zipBytes(zipping.bytes);
}

function batchNote() {
  const t = text();
  const failed = entries.filter((entry) => entry.failure).length;
  const parts = [];
  if (entries.length) parts.push(t.converted(entries.length, failed));
  if (batch.leftOut) parts.push(t.leftOut(batch.leftOut));
  return parts.join(' ');
}

function failureText(failure) {
  const t = text();
  return t.failures[failure.kind](failure);
}

// --- cards -------------------------------------------------------------------------------------

const fileName = (path) => path.slice(path.lastIndexOf('/') + 1);
const withExtension = (path, extension) => {
  const name = fileName(path);
  const dot = name.lastIndexOf('.');
  return (dot > 0 ? path.slice(0, path.length - name.length + dot) : path) + extension;
};

function addCard(entry) {
  const card = $('#card').content.firstElementChild.cloneNode(true);
  entry.card = card;
  card.querySelector('.thumbnail').addEventListener('click', () => view(entry));
  for (const [selector, kind] of [
    ['.png', 'png'],
    ['.bmp', 'bmp'],
  ]) {
    const link = card.querySelector(selector);
    link.download = fileName(withExtension(entry.path, `.${kind}`));
    link.addEventListener('click', (event) => followLink(event, entry, link));
    link.addEventListener('keydown', (event) => {
      if (event.key === 'Enter' && !link.href) link.click();
    });
    // Dragged out of the page (onto a desktop or a folder), the link gives its file.
    link.addEventListener('dragstart', (event) => {
      if (!link.href) return;
      event.dataTransfer.setData('DownloadURL', `image/${kind}:${link.download}:${link.href}`);
    });
  }
  // A card whose files were let go is made again as soon as the pointer or the focus comes near
  // its links, so that they have their files by the time they are used.
  const downloads = card.querySelector('.downloads');
  downloads.addEventListener('pointerenter', () => makeFiles(entry));
  downloads.addEventListener('focusin', () => makeFiles(entry));
  grid.append(card);
  showLinks(entry);
  showCard(entry);
}

function showCard(entry) {
  const t = text();
  const { card } = entry;
  if (!card) return; // not made yet
  const name = entry.path;
  card.classList.toggle('picture', Boolean(entry.done && !entry.failure));
  card.querySelector('.name').textContent = name;
  card.querySelector('.preparing').textContent = t.preparing;
  const facts = [t.bytes(entry.file.size)];
  if (entry.width !== undefined) facts.unshift(t.pixels(entry.width, entry.height));
  card.querySelector('.facts').textContent = facts.join(' · ');
  card.querySelector('.failure').textContent = entry.failure ? failureText(entry.failure) : '';
  // A file whose data ends before its picture does was cut short, or is no RBM picture at all.
  const pixels = entry.width * entry.height;
  card.querySelector('.note').textContent =
    entry.filled < pixels ? t.shortData(entry.filled, pixels) : '';
  card.querySelector('.thumbnail').setAttribute('aria-label', t.view(name));
  card.querySelector('.png').setAttribute('aria-label', t.downloadPng(name));
  card.querySelector('.bmp').setAttribute('aria-label', t.downloadBmp(name));
}

// --- the files behind the links ----------------------------------------------------------------

// Each picture's PNG and BMP files are made by the files worker after its card is shown, one
// picture at a time, and kept as Blobs, so that its links are plain links to files: a click, "Save
// link as...", dragging the link or a script reading href all get the file. The files wait until
// no card waits to be decoded, so that a batch shows all its cards first. The files of all cards
// together are held within kFileBudget bytes (1 GiB, or the page address's ?file-budget=BYTES, for
// a device with little memory). The background takes only the room the budget has left; a card
// past it gets its files when the pointer or the focus reaches its links, and the files used
// longest ago are let go for them.
const kFileBudget =
  Number(new URLSearchParams(location.search).get('file-budget')) || 1024 * 1024 * 1024;
const held = new Set(); // entries whose files are held, the longest unused first
let heldBytes = 0;
let toMake = []; // entries whose files the background is still to make, in the grid's order
let plannedBytes = 0; // about what their files will take
let makingInBackground = false;

// About what a picture's two files take: its BMP file (54 bytes of header and rows of whole
// four-byte words) twice, since its PNG file is hardly ever larger.
const estimatedFileBytes = ({ width, height }) =>
  2 * (54 + height * Math.ceil((width * 3) / 4) * 4);

function makeFiles(entry) {
  if (!entry.done || entry.failure || !entries.includes(entry)) return Promise.resolve();
  if (entry.files) {
    held.delete(entry);
    held.add(entry);
    return Promise.resolve();
  }
  entry.making ??= askForFiles(entry.file).then((reply) => {
    entry.making = null;
    stopFilesWorkerIfIdle();
    if (!entries.includes(entry)) return;
    if (reply.failure) {
      entry.failure = reply.failure;
      showCard(entry);
      updateButtons();
      return;
    }
    entry.files = {
      pngBlob: reply.png,
      png: URL.createObjectURL(reply.png),
      bmp: URL.createObjectURL(reply.bmp),
      bytes: reply.png.size + reply.bmp.size,
    };
    held.add(entry);
    heldBytes += entry.files.bytes;
    for (const old of held) {
      if (heldBytes <= kFileBudget || old === entry) break;
      letGo(old);
    }
    showLinks(entry);
  });
  showLinks(entry);
  return entry.making;
}

// A card just shown gets its files from the background if the budget has room for them beside the
// files held and planned; else when it is reached.
function planFiles(entry) {
  const bytes = estimatedFileBytes(entry);
  if (heldBytes + plannedBytes + bytes > kFileBudget) return;
  plannedBytes += bytes;
  entry.queued = true;
  toMake.push(entry);
}

// Makes the files of the cards in toMake, one after another, while no card waits to be decoded.
async function makeFilesInBackground() {
  if (makingInBackground) return;
  makingInBackground = true;
  while (toMake.length && !waiting.length) {
    const entry = toMake.shift();
    plannedBytes -= estimatedFileBytes(entry);
    entry.queued = false;
    await makeFiles(entry);
  }
  makingInBackground = false;
  stopFilesWorkerIfIdle();
}

function letGo(entry) {
  if (!entry.files) return;
  URL.revokeObjectURL(entry.files.png);
  URL.revokeObjectURL(entry.files.bmp);
  heldBytes -= entry.files.bytes;
  held.delete(entry);
  entry.files = null;
  showLinks(entry);
}

// A link with its file is a plain link to it. One without stays in the keyboard's path and makes
// the file when it is used; while its file is on its way the card says so, and the link is marked
// busy for screen readers.
function showLinks(entry) {
  const preparing = Boolean(entry.queued || entry.making);
  entry.card.classList.toggle('preparing', preparing && !entry.files);
  for (const kind of ['png', 'bmp']) {
    const link = entry.card.querySelector(`.${kind}`);
    if (entry.files) {
      link.href = entry.files[kind];
      link.removeAttribute('role');
      link.removeAttribute('tabindex');
      link.removeAttribute('aria-busy');
    } else {
      link.removeAttribute('href');
      link.setAttribute('role', 'link');
      link.setAttribute('tabindex', '0');
      link.setAttribute('aria-busy', String(preparing));
    }
  }
}

// A link that has its file downloads it as any link does; one that has none makes it first and
// is then followed.
async function followLink(event, entry, link) {
  if (link.href) return;
  event.preventDefault();
  await makeFiles(entry);
  if (link.href) link.click();
}

// The pictures of the grid that the viewer steps through.
const viewable = () => entries.filter((entry) => entry.done && !entry.failure);

// The entry whose picture the viewer's canvas holds: shown again, it is not decoded again.
let onCanvas = null;

const viewer = new Viewer($('#viewer'), {
  count: () => viewable().length,
  texts: text,
  async show(index, canvas) {
    const entry = viewable()[index];
    if (entry !== onCanvas) {
      const reply = await ask('rgba', entry.file);
      if (reply.failure) {
        entry.failure = reply.failure;
        showCard(entry);
        return null;
      }
      canvas.width = reply.width;
      canvas.height = reply.height;
      const pixels = new ImageData(new Uint8ClampedArray(reply.pixels), reply.width, reply.height);
      canvas.getContext('2d').putImageData(pixels, 0, 0);
      onCanvas = entry;
    }
    return {
      width: entry.width,
      height: entry.height,
      title: entry.path,
      facts: () => text().pixels(entry.width, entry.height),
    };
  },
});

function view(entry) {
  viewer.open(viewable().indexOf(entry));
}

// --- the batch ---------------------------------------------------------------------------------

const isRbm = (name) => name.toLowerCase().endsWith('.rbm');

// Cards are made a slice at a time, so that the page keeps answering while hundreds are added:
// the browser may take a moment to tell each File's size.
const kCardsAtOnce = 25;
const nextTask = () => new Promise((resolve) => setTimeout(resolve));
let inspecting = false;

// Adds files, each {file, path}, as cards, and inspects them one after another.
async function addFiles(given) {
  const rbmFiles = given.filter(({ path }) => isRbm(path));
  if (batch.done === batch.total) batch = { total: 0, done: 0, leftOut: 0 };
  batch.total += rbmFiles.length;
  batch.leftOut += given.length - rbmFiles.length;
  statusNote = batchNote;
  const added = rbmFiles.map(({ file, path }) => ({ file, path }));
  entries.push(...added);
  updateButtons();
  showStatus();
  for (let at = 0; at < added.length; at += kCardsAtOnce) {
    if (at > 0) await nextTask();
    for (const entry of added.slice(at, at + kCardsAtOnce)) {
      if (!entries.includes(entry)) return; // cleared meanwhile
      addCard(entry);
      waiting.push(entry);
    }
    if (!inspecting) inspectWaiting();
  }
}

async function inspectWaiting() {
  inspecting = true;
  while (waiting.length) {
    const entry = waiting[0];
    const reply = await ask('inspect', entry.file);
    waiting.shift();
    if (!entries.includes(entry)) continue; // cleared meanwhile
    entry.done = true;
    if (reply.failure) {
      entry.failure = reply.failure;
      const { width, height, filled } = reply.failure;
      Object.assign(entry, { width, height, filled });
    } else {
      Object.assign(entry, { width: reply.width, height: reply.height, filled: reply.filled });
      const canvas = entry.card.querySelector('canvas');
      canvas.width = reply.thumbnail.width;
      canvas.height = reply.thumbnail.height;
      canvas.getContext('bitmaprenderer').transferFromImageBitmap(reply.thumbnail);
    }
    if (!entry.failure) {
      planFiles(entry);
      showLinks(entry);
    }
    batch.done += 1;
    showCard(entry);
    updateButtons();
    showStatus();
  }
  inspecting = false;
  makeFilesInBackground();
}

function updateButtons() {
  $('#download-all').disabled = !entries.some((entry) => entry.done && !entry.failure);
  $('#clear').disabled = entries.length === 0;
}

function clear() {
  for (const entry of held) letGo(entry);
  entries = [];
  toMake = [];
  plannedBytes = 0;
  onCanvas = null;
  $('#viewer-canvas').width = 0; // the last picture viewed, let go
  waiting = waiting.slice(0, 1); // the one the worker has; its reply is dropped
  batch = { total: 0, done: 0, leftOut: 0 };
  statusNote = null;
  grid.replaceChildren();
  updateButtons();
  showStatus();
}

// --- the ZIP -----------------------------------------------------------------------------------

// The converted pictures' PNG files under their paths (made safe to unpack: zip-names.js), made one
// at a time as the ZIP is written.
async function* zipEntries(pictures, onMade) {
  const names = zipEntryNames(
    pictures.map((entry) => entry.path),
    '.png',
  );
  for (const [index, entry] of pictures.entries()) {
    await entry.making; // files on their way are not made twice
    const reply = entry.files ? { blob: entry.files.pngBlob } : await ask('png', entry.file);
    onMade(index + 1);
    if (reply.failure) {
      entry.failure = reply.failure;
      showCard(entry);
      continue;
    }
    yield {
      name: names[index],
      lastModified: new Date(entry.file.lastModified),
      input: inPieces(reply.blob),
      size: reply.blob.size,
    };
  }
}

// A file for the ZIP a MiB at a time, with a task between pieces: the ZIP's checksums are worked
// out on this thread, and the browser may hand over a large file in one piece, which would hold
// the page still until its checksum is done.
function inPieces(blob) {
  const kPiece = 1 << 20;
  return blob.stream().pipeThrough(
    new TransformStream({
      async transform(chunk, controller) {
        for (let at = 0; at < chunk.length; at += kPiece) {
          controller.enqueue(chunk.subarray(at, at + kPiece));
          await nextTask();
        }
      },
    }),
  );
}

// Where the browser can write a chosen file as a stream (Chromium), the ZIP goes straight there;
// elsewhere it is gathered in a Blob, which the browser keeps on disk when it grows large.
async function downloadAll() {
  const pictures = entries.filter((entry) => entry.done && !entry.failure);
  let target = null;
  if (window.showSaveFilePicker) {
    try {
      const handle = await window.showSaveFilePicker({
        suggestedName: 'rbm-pictures.zip',
        types: [{ description: 'ZIP', accept: { 'application/zip': ['.zip'] } }],
      });
      target = await handle.createWritable();
    } catch (error) {
      if (error.name === 'AbortError') return;
      throw error;
    }
  }
  const button = $('#download-all');
  button.disabled = true;
  zipping = { done: 0, total: pictures.length, bytes: 0 };
  const onMade = (done) => {
    zipping.done = done;
    showStatus();
  };
  // The bytes written, shown five times a second at most: the ZIP comes in many small pieces.
  let shownSoon = false;
  const counter = new TransformStream({
    transform(chunk, controller) {
      zipping.bytes += chunk.length;
      if (!shownSoon) {
        shownSoon = true;
        setTimeout(() => {
          shownSoon = false;
          if (zipping) showZipBytes();
        }, 200);
      }
      controller.enqueue(chunk);
    },
  });
  showStatus();
  try {
    const zip = downloadZip(zipEntries(pictures, onMade)).body.pipeThrough(counter);
    if (target) {
      await zip.pipeTo(target);
    } else {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(await new Response(zip).blob());
      link.download = 'rbm-pictures.zip';
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
    }
    statusNote = () => text().zipped(pictures.length);
  } finally {
    zipping = null;
    updateButtons();
    showStatus();
  }
}

// --- choosing and dropping -----------------------------------------------------------------------

// The files of a drop, folders walked through; a folder's files keep their paths inside it.
async function droppedFiles(dataTransfer) {
  // The items are only readable during the event: take them all before waiting for anything.
  const dropped = [];
  for (const item of dataTransfer.items) {
    if (item.kind !== 'file') continue;
    const entry = item.webkitGetAsEntry?.();
    const file = entry ? null : item.getAsFile();
    if (entry || file) dropped.push({ entry, file });
  }
  const found = [];
  for (const { entry, file } of dropped) {
    if (entry) {
      await walk(entry, found);
    } else {
      found.push({ file, path: file.name });
    }
  }
  return found;
}

async function walk(entry, found) {
  if (entry.isFile) {
    const file = await new Promise((resolve, reject) => entry.file(resolve, reject));
    found.push({ file, path: entry.fullPath.replace(/^\//, '') });
    return;
  }
  const reader = entry.createReader();
  const children = [];
  for (;;) {
    const batchOfEntries = await new Promise((resolve, reject) =>
      reader.readEntries(resolve, reject),
    );
    if (batchOfEntries.length === 0) break;
    children.push(...batchOfEntries);
  }
  children.sort((a, b) =>
    a.name.localeCompare(b.name, undefined, { numeric: true, sensitivity: 'base' }),
  );
  for (const child of children) await walk(child, found);
}

$('#files').addEventListener('change', (event) => {
  addFiles([...event.target.files].map((file) => ({ file, path: file.name })));
  event.target.value = '';
});

document.addEventListener('dragover', (event) => {
  if (!event.dataTransfer.types.includes('Files')) return;
  event.preventDefault();
  document.body.classList.add('dragging');
});
document.addEventListener('dragleave', (event) => {
  if (event.relatedTarget === null) document.body.classList.remove('dragging');
});
document.addEventListener('drop', async (event) => {
  event.preventDefault();
  document.body.classList.remove('dragging');
  addFiles(await droppedFiles(event.dataTransfer));
});

$('#download-all').addEventListener('click', downloadAll);
$('#clear').addEventListener('click', clear);
for (const button of document.querySelectorAll('[data-language]')) {
  button.addEventListener('click', () => {
    language = button.dataset.language;
    showTexts();
  });
}
showTexts();
// The page's files kept for use with no network (sw.js); a page that cannot keep them works on.
navigator.serviceWorker
  ?.register('sw.js')
  .catch((error) => console.warn(`The page cannot be kept for use offline: ${error}`));
document.body.dataset.ready = 'yes';

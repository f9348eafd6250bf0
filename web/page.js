// page.js - the page: files chosen or dropped become cards in a grid, each decoded by the worker.
//
// A card keeps only its File and a thumbnail; the full picture, its PNG and its BMP are decoded
// again from the File when they are asked for, so a large batch holds little memory.
import { downloadZip } from './client-zip.js';
import { browserLanguage, messages } from './messages.js';
import { zipEntryNames } from './zip-names.js';

const worker = new Worker(new URL('./worker.js', import.meta.url), { type: 'module' });
const replies = new Map();
let lastJobId = 0;

worker.onmessage = ({ data }) => {
  replies.get(data.id)(data);
  replies.delete(data.id);
};

// Asks the worker for one job on `file`; resolves with its reply.
function ask(job, file) {
  const id = ++lastJobId;
  worker.postMessage({ id, job, file });
  return new Promise((resolve) => replies.set(id, resolve));
}

const $ = (selector) => document.querySelector(selector);
const grid = $('#pictures');
const statusLine = $('#status');
const progress = $('#progress');
const viewer = $('#viewer');

let language = browserLanguage();
const text = () => messages[language];

// Every file given to the page, in the order given: {file, path, card, width, height, failure,
// done}; path keeps the folders of a dropped folder.
let entries = [];
let waiting = []; // entries still to inspect, the next first
let batch = { total: 0, done: 0, leftOut: 0 };
let statusNote = null; // () => text for the status line once no batch runs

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
  showStatus();
}

function showStatus() {
  const t = text();
  const running = batch.done < batch.total;
  progress.hidden = !running;
  if (running) {
    progress.max = batch.total;
    progress.value = batch.done;
    statusLine.textContent = t.converting(batch.done, batch.total);
  } else {
    statusLine.textContent = statusNote ? statusNote() : '';
  }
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
  for (const [selector, job, extension] of [
    ['.png', 'png', '.png'],
    ['.bmp', 'bmp', '.bmp'],
  ]) {
    const link = card.querySelector(selector);
    link.download = fileName(withExtension(entry.path, extension));
    link.href = '#';
    link.addEventListener('click', (event) => offerDownload(event, entry, link, job));
  }
  grid.append(card);
  showCard(entry);
}

function showCard(entry) {
  const t = text();
  const { card } = entry;
  const name = entry.path;
  card.classList.toggle('picture', Boolean(entry.done && !entry.failure));
  card.querySelector('.name').textContent = name;
  const facts = [t.bytes(entry.file.size)];
  if (entry.width !== undefined) facts.unshift(t.pixels(entry.width, entry.height));
  card.querySelector('.facts').textContent = facts.join(' · ');
  card.querySelector('.failure').textContent = entry.failure ? failureText(entry.failure) : '';
  card.querySelector('.thumbnail').setAttribute('aria-label', t.view(name));
  card.querySelector('.png').setAttribute('aria-label', t.downloadPng(name));
  card.querySelector('.bmp').setAttribute('aria-label', t.downloadBmp(name));
}

// The first click on a download link makes the file and clicks the link again, now with the file
// behind it; later clicks download that file as any link does.
async function offerDownload(event, entry, link, job) {
  if (link.dataset.ready) return;
  event.preventDefault();
  if (link.dataset.making) return;
  link.dataset.making = 'yes';
  const reply = await ask(job, entry.file);
  delete link.dataset.making;
  if (reply.failure) {
    entry.failure = reply.failure;
    showCard(entry);
    return;
  }
  link.href = URL.createObjectURL(reply.blob);
  link.dataset.ready = 'yes';
  link.click();
}

async function view(entry) {
  const reply = await ask('rgba', entry.file);
  if (reply.failure) {
    entry.failure = reply.failure;
    showCard(entry);
    return;
  }
  const canvas = $('#viewer-canvas');
  canvas.width = reply.width;
  canvas.height = reply.height;
  const pixels = new ImageData(new Uint8ClampedArray(reply.pixels), reply.width, reply.height);
  canvas.getContext('2d').putImageData(pixels, 0, 0);
  $('#viewer-title').textContent = `${entry.path} (${text().pixels(reply.width, reply.height)})`;
  viewer.showModal();
}

// --- the batch ---------------------------------------------------------------------------------

const isRbm = (name) => name.toLowerCase().endsWith('.rbm');

// Adds files, each {file, path}, as cards, and inspects them one after another.
function addFiles(given) {
  const rbmFiles = given.filter(({ path }) => isRbm(path));
  if (batch.done === batch.total) batch = { total: 0, done: 0, leftOut: 0 };
  batch.total += rbmFiles.length;
  batch.leftOut += given.length - rbmFiles.length;
  statusNote = batchNote;
  for (const { file, path } of rbmFiles) {
    const entry = { file, path };
    entries.push(entry);
    addCard(entry);
    waiting.push(entry);
  }
  if (waiting.length === rbmFiles.length) inspectWaiting();
  updateButtons();
  showStatus();
}

async function inspectWaiting() {
  while (waiting.length) {
    const entry = waiting[0];
    const reply = await ask('inspect', entry.file);
    waiting.shift();
    if (!entries.includes(entry)) continue; // cleared meanwhile
    entry.done = true;
    if (reply.failure) {
      entry.failure = reply.failure;
      Object.assign(entry, { width: reply.failure.width, height: reply.failure.height });
    } else {
      Object.assign(entry, { width: reply.width, height: reply.height });
      const canvas = entry.card.querySelector('canvas');
      canvas.width = reply.thumbnail.width;
      canvas.height = reply.thumbnail.height;
      canvas.getContext('bitmaprenderer').transferFromImageBitmap(reply.thumbnail);
    }
    batch.done += 1;
    showCard(entry);
    updateButtons();
    showStatus();
  }
}

function updateButtons() {
  $('#download-all').disabled = !entries.some((entry) => entry.done && !entry.failure);
  $('#clear').disabled = entries.length === 0;
}

function clear() {
  for (const link of grid.querySelectorAll('a[data-ready]')) URL.revokeObjectURL(link.href);
  entries = [];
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
    const reply = await ask('png', entry.file);
    onMade(index + 1);
    if (reply.failure) {
      entry.failure = reply.failure;
      showCard(entry);
      continue;
    }
    yield { name: names[index], lastModified: new Date(entry.file.lastModified), input: reply.blob };
  }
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
  const t = () => text();
  const onMade = (done) => {
    statusNote = () => t().zipping(done, pictures.length);
    showStatus();
  };
  onMade(0);
  try {
    const zip = downloadZip(zipEntries(pictures, onMade));
    if (target) {
      await zip.body.pipeTo(target);
    } else {
      const link = document.createElement('a');
      link.href = URL.createObjectURL(await zip.blob());
      link.download = 'rbm-pictures.zip';
      link.click();
      setTimeout(() => URL.revokeObjectURL(link.href), 60_000);
    }
    statusNote = () => t().zipped(pictures.length);
  } finally {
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
$('#viewer-close').addEventListener('click', () => viewer.close());
for (const button of document.querySelectorAll('[data-language]')) {
  button.addEventListener('click', () => {
    language = button.dataset.language;
    showTexts();
  });
}
showTexts();
document.body.dataset.ready = 'yes';

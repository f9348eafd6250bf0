// sw.js - the page's service worker: keeps the page's own files, so that after one visit the page
// opens and converts with no network at all.
//
// The build writes this file's version and file list in (make-service-worker.cmake): the version
// is a digest of every file the page is made of, so a changed site is a new cache, fetched whole
// when the new worker installs; the old cache goes once the new worker takes over. Nothing else is
// fetched or kept, and the files are answered from the cache first: the cache is the site.
const kVersion = '@VERSION@';
const kFiles = [@FILES@];
const kCache = `rbm-page-${kVersion}`;

self.addEventListener('install', (event) => {
  event.waitUntil(caches.open(kCache).then((cache) => cache.addAll(['./', ...kFiles])));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(
    (async () => {
      for (const name of await caches.keys()) {
        if (name.startsWith('rbm-page-') && name !== kCache) await caches.delete(name);
      }
      await self.clients.claim();
    })(),
  );
});

self.addEventListener('fetch', (event) => {
  const { request } = event;
  if (request.method !== 'GET' || new URL(request.url).origin !== self.location.origin) return;
  event.respondWith(
    (async () => {
      const cache = await caches.open(kCache);
      const kept = await cache.match(request, { ignoreSearch: true });
      if (kept) return kept;
      if (request.mode === 'navigate') {
        const page = await cache.match('./');
        if (page) return page;
      }
      return fetch(request);
    })(),
  );
});

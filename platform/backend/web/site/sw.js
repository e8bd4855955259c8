// The site offline, isolated and under its content policy, whatever the host sends. Every file
// of one build is kept in a cache named for it (tools/mkoffline.py writes the name and the
// list), filled as the worker installs and answered from first. A changed file makes a new
// worker, which the browser finds on the next visit: it fills a cache of its own, takes over,
// and deletes the caches of older builds; the page then reloads under it (page.js).
'use strict';
const BUILD = '@BUILD@';
const FILES = /* @FILES@ */ [];
const PREFIX = 'discfire-';
const CACHE = PREFIX + BUILD;
// The same as tools/serve_web.py sends.
const HEADERS = {
  'Cross-Origin-Opener-Policy': 'same-origin',
  'Cross-Origin-Embedder-Policy': 'require-corp',
  'Cross-Origin-Resource-Policy': 'same-origin',
  'Content-Security-Policy': "default-src 'self'; script-src 'self' 'wasm-unsafe-eval'; " +
    "worker-src 'self'; object-src 'none'; base-uri 'none'; frame-ancestors 'none'",
};

// Kept with the headers already set.
self.addEventListener('install', (event) => {
  // Past the HTTP cache: never a file of another build under this build's name.
  event.waitUntil(caches.open(CACHE)
    .then((cache) => Promise.all(FILES.map((file) =>
      fetch(new Request(file, { cache: 'reload' })).then(async (response) => {
        if (!response.ok) throw new Error(`${file}: ${response.status}`);
        const body = await response.blob();
        return cache.put(file, new Response(body, withHeaders(response)));
      }))))
    .then(() => self.skipWaiting()));
});

// No claim of pages loaded before it: Firefox aborts an audio worklet's modules that load as
// the page changes hands. Pages of an older build change hands all the same (page.js).
self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith(PREFIX) && n !== CACHE)
      .map((n) => caches.delete(n)))));
});

// What a new answer takes of one from the network, with the site's headers.
function withHeaders(response) {
  const headers = new Headers(response.headers);
  for (const [name, value] of Object.entries(HEADERS)) headers.set(name, value);
  return { status: response.status, statusText: response.statusText, headers: headers };
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  // Only the site's own files: anything else (the ranking's API too) goes to the network as
  // the browser sends it.
  if (request.method !== 'GET' || url.origin !== self.location.origin || url.pathname.startsWith('/api/')) return;
  const scope = new URL(self.registration.scope);
  const page = request.mode === 'navigate' && url.pathname === scope.pathname;
  const key = page ? new URL('index.html', scope).href : url.origin + url.pathname;
  // A cached answer is read whole and given anew: in Firefox one given as kept, or streamed,
  // never ends a navigation and fails the audio worklet's modules.
  event.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(key))
    .then(async (cached) => {
      if (cached) return new Response(await cached.blob(), cached);
      const response = await fetch(request);
      return response.status === 0 ? response : new Response(response.body, withHeaders(response));
    }));
});

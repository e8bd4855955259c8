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

self.addEventListener('install', (event) => {
  // Past the HTTP cache: never a file of another build under this build's name.
  event.waitUntil(caches.open(CACHE)
    .then((cache) => cache.addAll(FILES.map((f) => new Request(f, { cache: 'reload' }))))
    .then(() => self.skipWaiting()));
});

self.addEventListener('activate', (event) => {
  event.waitUntil(caches.keys()
    .then((names) => Promise.all(names.filter((n) => n.startsWith(PREFIX) && n !== CACHE)
      .map((n) => caches.delete(n))))
    .then(() => self.clients.claim()));
});

function withHeaders(response) {
  if (response.status === 0) return response;
  const headers = new Headers(response.headers);
  for (const [name, value] of Object.entries(HEADERS)) headers.set(name, value);
  return new Response(response.body,
    { status: response.status, statusText: response.statusText, headers: headers });
}

self.addEventListener('fetch', (event) => {
  const request = event.request;
  const url = new URL(request.url);
  // Only the site's own files: anything else goes to the network as the browser sends it.
  if (request.method !== 'GET' || url.origin !== self.location.origin) return;
  const scope = new URL(self.registration.scope);
  const page = request.mode === 'navigate' && url.pathname === scope.pathname;
  const key = page ? new URL('index.html', scope).href : url.origin + url.pathname;
  event.respondWith(caches.open(CACHE)
    .then((cache) => cache.match(key))
    .then((cached) => cached || fetch(request))
    .then(withHeaders));
});

// The program's worker, made as this small script runs (it blocks the parser for a moment, in
// the head, so that it runs before the page's deferred scripts), while the page's other
// scripts load: its thread, its script and most likely its program's code are ready by the
// time the page tells it which program to run (page.js, which makes its own where this one
// could not be made or used). A worker whose script fails before the page listens says so
// here, for the page to tell.
'use strict';
try {
  const worker = new Worker('worker.js');
  worker.onerror = (e) => {
    e.preventDefault();
    worker.failed = e.message || 'worker.js did not load';
  };
  window.discfireWorker = worker;
  // Which program the page will most likely start, to fetch and compile now: the one that
  // blocks on shared memory where memory can be handed to the worker. Not on a page about to
  // reload under the site's service worker to be isolated (page.js).
  const reloading = !window.crossOriginIsolated && 'serviceWorker' in navigator &&
                    !navigator.serviceWorker.controller;
  if (!reloading) {
    let program = 'discfire-async';
    try {
      if (window.crossOriginIsolated) {
        worker.postMessage({ type: 'probe', memory: new SharedArrayBuffer(8) });
        program = 'discfire';
      }
    } catch { /* the engine keeps shared memory from workers */ }
    // Fetched and compiled here, where this script runs long before the worker's own script
    // does, and handed to the worker through a port of its own.
    const { port1, port2 } = new MessageChannel();
    worker.postMessage({ type: 'ahead', program, port: port2 }, [port2]);
    fetch(`${program}.wasm`, { credentials: 'same-origin' }).then((response) => {
      if (!response.ok) throw new Error(`${program}.wasm: ${response.status}`);
      const answered = performance.now();
      // A host that does not call it application/wasm still serves the bytes.
      return WebAssembly.compileStreaming(response.clone())
        .catch(() => response.arrayBuffer().then((bytes) => WebAssembly.compile(bytes)))
        .then((module) => port1.postMessage({ module, answered }));
    }).catch((e) => port1.postMessage({ failed: String(e.message || e) }));
  }
} catch {
  window.discfireWorker = null;
}

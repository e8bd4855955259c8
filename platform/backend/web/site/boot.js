// The program's worker, made as soon as this small script arrives, while the page's other
// scripts load: its thread and its script are ready by the time the page tells it which
// program to run (page.js, which makes its own where this one could not be made or used). A
// worker whose script fails before the page listens says so here, for the page to tell.
'use strict';
try {
  const worker = new Worker('worker.js');
  worker.onerror = (e) => {
    e.preventDefault();
    worker.failed = e.message || 'worker.js did not load';
  };
  window.discfireWorker = worker;
} catch {
  window.discfireWorker = null;
}

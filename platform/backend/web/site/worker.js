// The program's own thread: WinMain runs here and blocks in Atomics.wait on the page's
// shared buffer, as GetMessage blocks on Windows. The page sends one message to start it.
// The tune lies beside the program on the site, and in its current folder when it starts:
// without it (or if it cannot be fetched) the game plays on silently, as on the desktop.
'use strict';
self.onmessage = function (start) {
  self.onmessage = null;
  const tune = fetch('DISCFIRE.MID')
    .then((r) => (r.ok ? r.arrayBuffer() : null))
    .catch(() => null);
  self.Module = {
    shared: new Int32Array(start.data.shared),
    startTick: start.data.startTick,
    viewportWidth: start.data.viewportWidth,
    viewportHeight: start.data.viewportHeight,
    arguments: [],
    preRun: [() => {
      const m = self.Module;
      m.addRunDependency('tune');
      tune.then((bytes) => {
        if (bytes) m.FS.writeFile('/DISCFIRE.MID', new Uint8Array(bytes));
        m.removeRunDependency('tune');
      });
    }],
    print: (text) => postMessage({ type: 'print', text: text }),
    printErr: (text) => postMessage({ type: 'print', text: text, error: true }),
    onExit: (code) => postMessage({ type: 'exit', code: code }),
    onAbort: (what) => postMessage({ type: 'abort', text: String(what) }),
  };
  importScripts('discfire.js');
};

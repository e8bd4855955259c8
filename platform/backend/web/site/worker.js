// The program's own thread: WinMain runs here. Where the page shares memory with this worker,
// the program blocks in Atomics.wait on the page's ring, as GetMessage blocks on Windows
// (discfire.js); elsewhere it is the build whose waits return to this worker's event loop
// (discfire-async.js), and input comes as messages. The page sends one message to start it
// (boot.js may say beforehand which program is likely, to compile it ahead).
// The tune lies beside the program on the site, and in its current folder when it starts:
// without it (or if it cannot be fetched) the game plays on silently, as on the desktop.
'use strict';
// The page's mark in the ring's [3]: read here and answered with 0, which the page then reads,
// so both know the memory is really shared and not a copy.
const HANDSHAKE = 0x5eed;

// What the content policy refused here, for the page to tell.
self.addEventListener('securitypolicyviolation', (e) => postMessage({ type: 'violation',
  text: `${e.effectiveDirective} ${e.blockedURI || 'inline'} (${e.sourceFile}:${e.lineNumber})` }));

// The program's code, compiled ahead by boot.js where it could tell which program the page
// will most likely start, while the page itself still loaded; it comes through `port`.
let ahead = null;
const loadedAt = performance.timeOrigin + performance.now();
// The tune, which the program waits for before it starts: fetched as soon as this worker is.
let tuneAhead = null;
const fetchTune = () => fetch('DISCFIRE.MID')
  .then((r) => (r.ok ? r.arrayBuffer() : null))
  .catch(() => null);
function compileAhead(program, port) {
  tuneAhead = fetchTune();
  ahead = { program, answered: null };
  ahead.module = new Promise((resolve, reject) => {
    port.onmessage = (e) => {
      port.close();
      ahead.answered = e.data.answered ?? null;
      if (e.data.module) resolve(e.data.module);
      else reject(new Error(e.data.failed));
    };
  });
  ahead.module.catch(() => {});  // the page's start fetches it again, and says what failed
}

self.onmessage = (e) => {
  if (e.data?.type === 'ahead') compileAhead(e.data.program, e.data.port);
  else if (e.data?.type !== 'probe') begin(e);
};

function begin(start) {
  // When the program's parts were ready, on the page's clock, for the benchmark's account of
  // the way to the introduction box.
  const since = start.data.timeOrigin ?? performance.timeOrigin;
  const times = { started: performance.timeOrigin + performance.now() - since };
  const mark = (name) => { times[name] = performance.timeOrigin + performance.now() - since; };
  let shared = null;
  if (start.data.shared && typeof Atomics === 'object') {
    const ring = new Int32Array(start.data.shared);
    if (Atomics.load(ring, 3) === HANDSHAKE) {
      Atomics.store(ring, 3, 0);
      shared = ring;
    }
  }
  // Messages that come before the program listens are kept for it.
  const early = [];
  self.onmessage = shared ? null : (e) => early.push(e.data);
  postMessage({ type: 'path', path: shared ? 'shared' : 'messages' });

  const tune = tuneAhead ?? fetchTune();
  // The start tick: the address's, or a ranked session's that the page hands over after the
  // program has started (it asks the server while the program loads), until the program
  // reads it as its window is made. Whichever comes first wins, and the page is told: through
  // memory shared with it where the program blocks ([0]: 0 open, 1 handed over, 2 read; [1]:
  // the tick), on a port of its own where this worker's event loop runs between the program's
  // waits (a second listener on the worker's own messages slows Firefox's hops threefold).
  const tickCell = shared && start.data.tickCell ? new Int32Array(start.data.tickCell) : null;
  let handed = null;
  let read = false;
  if (start.data.tickPort) {
    start.data.tickPort.onmessage = (e) => {
      if (!read) handed = e.data;
      start.data.tickPort.postMessage(handed === e.data);
    };
  }
  const startTick = () => {
    if (tickCell) {
      Atomics.compareExchange(tickCell, 0, 0, 2);
      return Atomics.load(tickCell, 0) === 1 ? tickCell[1] >>> 0 : start.data.startTick;
    }
    read = true;
    return handed ?? start.data.startTick;
  };

  const program = shared ? 'discfire' : 'discfire-async';
  const compiled = ahead?.program === program ? ahead : null;
  // The program's code is fetched and compiled while its script loads, not after.
  const binary = compiled ? null : fetch(`${program}.wasm`, { credentials: 'same-origin' });
  times.loaded = loadedAt - since;
  if (compiled) compiled.module.then(() => { times.answered = compiled.answered; }, () => {});
  else binary.then(() => mark('answered'), () => {});
  let running = false;
  const record = () => {
    try {
      return self.Module.FS.readFile('/record.json', { encoding: 'utf8' });
    } catch (e) {
      return null;  // the program ended before it could write one
    }
  };
  self.Module = {
    shared: shared,
    early: early,
    viewportWidth: start.data.viewportWidth,
    viewportHeight: start.data.viewportHeight,
    // The game's record (its start tick and every tick, paint and click it took, in order)
    // is written when the program ends, and handed to the page with its exit.
    arguments: ['--record', '/record.json'],
    preRun: [() => {
      const m = self.Module;
      // Read when the program asks, not copied as the program's script starts.
      Object.defineProperty(m, 'startTick', { get: startTick, configurable: true });
      m.addRunDependency('tune');
      tune.then((bytes) => {
        if (bytes) m.FS.writeFile('/DISCFIRE.MID', new Uint8Array(bytes));
        m.removeRunDependency('tune');
      });
    }],
    onRuntimeInitialized: () => {
      running = true;
      mark('running');
      postMessage({ type: 'times', times });
    },
    print: (text) => postMessage({ type: 'print', text: text }),
    printErr: (text) => postMessage({ type: 'print', text: text, error: true }),
    onExit: (code) => postMessage({ type: 'exit', code: code, record: record() }),
    // Before the program runs, an abort is a file that did not load (the .wasm).
    onAbort: (what) => postMessage({ type: 'abort', text: String(what), running: running }),
    instantiateWasm: (imports, receive) => {
      const fetched = () => (binary || fetch(`${program}.wasm`, { credentials: 'same-origin' })).then((response) => {
        if (!response.ok) throw new Error(`${program}.wasm: ${response.status} ${response.statusText}`);
        // A host that does not call it application/wasm still serves the bytes.
        return WebAssembly.instantiateStreaming(response.clone(), imports)
          .catch(() => response.arrayBuffer().then((bytes) => WebAssembly.instantiate(bytes, imports)))
          .then((result) => result.instance);
      });
      // Compiled ahead, or else (it failed) fetched again here, to fail as it will.
      const instance = compiled ? compiled.module.then((module) => WebAssembly.instantiate(module, imports), fetched)
        : fetched();
      const failed = (e) => postMessage({ type: 'abort', text: String(e.message || e), running: false });
      instance.then((made) => {
        mark('compiled');
        receive(made);
      }, failed);
      return {};
    },
  };
  try {
    importScripts(`${program}.js`);
    mark('imported');
  } catch (e) {
    postMessage({ type: 'abort', text: `${program}.js: ${e.message || e}`, running: false });
  }
}

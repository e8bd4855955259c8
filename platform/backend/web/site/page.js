// The page: shows what the program's worker posts (its window's frames, its message boxes),
// fits them to the screen, and sends the player's presses and keys back to the program.
// Where the page can share memory with the worker, input goes through a shared ring the
// worker blocks on; elsewhere as messages (worker.js says which the program took).
'use strict';

// The ring, as platform/backend/web/channel_shared.cpp reads it: [0] wake count, [1] events
// written, [2] events read, [3] the synthesizer's state (music.js), then RING_SIZE events of
// four numbers (kind, target, a, b).
const RING_SIZE = 64;
const HANDSHAKE = 0x5eed;  // worker.js answers it in [3]
const EVENT = { mouseDown: 1, mouseUp: 2, boxDown: 3, boxUp: 4, boxKey: 5 };
const BOX_KEYS = { Enter: 0, NumpadEnter: 0, Space: 1, Escape: 2 };
// A frame's border, padding and caption around its client area, in program pixels (page.css).
const FRAME_X = 8, FRAME_Y = 27;
const MARGIN = 4;   // CSS px kept clear around the frames
const HINT = 28;    // CSS px under the window for a line (turning the phone, the game unranked)

// What a test or a curious player can read: the frames seen, the boxes, the presses, what the
// program printed (its first thousand lines), the end.
// Times are performance.now() readings (from the navigation), for the benchmarks.
const state = window.discfire = {
  frames: 0, firstFrame: null, lastFrame: null, boxes: [], box: null, exitCode: null,
  error: null, errors: [], path: null, presses: [], output: [], zoom: 1, scale: 1,
  firstBoxAt: null, clickAt: null, presentedAt: null, music: null, rating: null, record: null, violations: [],
  answeredAt: null, endAt: null, play: null, game: null, times: null, workerAt: null, pathAt: null, exitAt: null,
};

// The game to be played: free or the day's, ranked when a session's start tick reaches the
// program. `state`, once known: 'sending' (ranked), or why not: 'unranked' (a start tick in the
// address), 'no server' (no session within a second), 'late' (the program had started).
const play = state.play = { mode: 'free', day: null, session: null, state: null, tick: null, startedWith: -1 };
// Where the program blocks on shared memory, the cell its start tick is handed over in
// (worker.js); elsewhere the port it goes through.
let tickCell = null;
let tickPort = null;

// Short, in Japanese with English beneath; the detail goes to the console.
const FAILURES = {
  wasm: ['このブラウザーは WebAssembly に対応していないため、遊べません。',
         'This browser cannot run WebAssembly, which the game needs.'],
  load: ['ゲームのファイルを読み込めませんでした。ページを再読み込みしてください。',
         'A file of the game could not be loaded. Please reload the page.'],
  worker: ['このブラウザーではゲームを始められませんでした。',
           'The game could not be started in this browser.'],
  crash: ['ゲームがエラーで止まりました。ページを再読み込みしてください。',
          'The game stopped with an error. Please reload the page.'],
};

const $ = (id) => document.getElementById(id);
let worker = null;
let ring = null;      // the shared ring, on the path that has one
let windowSize = null;
let windowId = 0;
const images = {};    // one ImageData per window, that its frames are copied into
let sharedSlot = null;
let afterFirstBox = () => {};  // isolate() may leave the service worker's registration here

// The channel to the program, by path.
function send(kind, target, a, b) {
  if (!ring) {
    worker.postMessage({ type: 'input', event: [kind, target, a, b] });
    return;
  }
  const written = Atomics.load(ring, 1);
  if (written - Atomics.load(ring, 2) >= RING_SIZE) return;  // the program is not reading
  const at = 4 + (written % RING_SIZE) * 4;
  ring[at] = kind; ring[at + 1] = target; ring[at + 2] = a; ring[at + 3] = b;
  Atomics.store(ring, 1, written + 1);
  wake();
}

function wake() {
  Atomics.add(ring, 0, 1);
  Atomics.notify(ring, 0);
}

function reportSynth(value) {
  if (!ring) {
    worker.postMessage({ type: 'synth', state: value });
    return;
  }
  Atomics.store(ring, 3, value);
  wake();
}

function fail(kind, detail) {
  console.error(`焼き加減メーター: ${detail}`);
  state.error = detail;
  state.errors.push(detail);
  if (worker) worker.terminate();
  const [ja, en] = FAILURES[kind];
  $('failure-ja').textContent = ja;
  $('failure-en').textContent = en;
  $('failure').hidden = false;
  for (const id of ['window', 'box', 'hint']) $(id).hidden = true;
  document.body.classList.remove('playing');
}

// How big a program pixel is: today's whole number of device pixels (the display's density,
// rounded down) where the window and the box fit the visible screen; otherwise the largest
// scale that fits, or a whole number of device pixels just under it. Nearest-neighbour
// drawing keeps every program pixel as long as each covers a device pixel at least; below
// that it would drop whole rows and columns (the discs' outlines, strokes of the text), so
// there the canvases are smoothed.
function fit() {
  const dpr = window.devicePixelRatio || 1;
  const view = window.visualViewport;
  const width = view ? view.width : window.innerWidth;
  const height = view ? view.height : window.innerHeight;
  const box = state.box && $('box-face');
  const w = Math.max(windowSize ? windowSize[0] : 0, box ? box.width : 0) + FRAME_X;
  const h = Math.max(windowSize ? windowSize[1] : 0, box ? box.height : 0) + FRAME_Y;
  const hint = !!windowSize && !$('window').hidden && matchMedia('(orientation: portrait)').matches &&
               matchMedia('(pointer: coarse)').matches;
  $('hint').hidden = !hint;
  const lines = (hint ? 1 : 0) + ($('note').hidden ? 0 : 1);
  const most = Math.min((width - 2 * MARGIN) * dpr / w,
                        (height - 2 * MARGIN - lines * HINT) * dpr / h);
  const whole = Math.max(1, Math.floor(dpr));
  let zoom = whole;
  if (whole > most) zoom = most >= 1 && Math.floor(most) >= most * 7 / 8 ? Math.floor(most) : most;
  state.zoom = zoom;
  state.scale = zoom / dpr;
  document.documentElement.style.setProperty('--px', `${state.scale}px`);
  $('desk').classList.toggle('smooth', zoom < 1);
}

function sizeCanvas(canvas, width, height) {
  canvas.width = width;
  canvas.height = height;
  canvas.style.width = `calc(${width} * var(--px))`;
  canvas.style.height = `calc(${height} * var(--px))`;
}

function draw(canvas, buffer, width, height) {
  const image = new ImageData(new Uint8ClampedArray(buffer), width, height);
  canvas.getContext('2d').putImageData(image, 0, 0);
}

// A point of a pointer event in the canvas's own pixels, whatever the zoom.
function pixelAt(canvas, event) {
  const r = canvas.getBoundingClientRect();
  return [Math.floor((event.clientX - r.left) * canvas.width / r.width),
          Math.floor((event.clientY - r.top) * canvas.height / r.height)];
}

const handlers = {
  path(m) {
    // The worker's answer in the ring tells that the memory is really shared with it.
    if (m.path === 'shared' && Atomics.load(ring, 3) !== 0) {
      console.warn('焼き加減メーター: the worker did not see the shared memory; using messages.');
      worker.terminate();
      run(false);
      return;
    }
    if (m.path === 'messages') ring = null;
    state.path = m.path;
    state.pathAt = performance.now();
    window.discfireMusic.attach(reportSynth);
    if (play.session) handOver();
  },
  times(m) { state.times = m.times; },
  window(m) {
    windowId = m.id;
    windowSize = [m.width, m.height];
    $('title').textContent = m.title;
    document.title = m.title;
    sizeCanvas($('client'), m.width, m.height);
    if (m.pixels) draw($('icon'), m.pixels, m.iconSize, m.iconSize);
    else $('icon').hidden = true;
    $('window').hidden = false;
    fit();
  },
  frame(m) {
    // One image per window, that each frame is copied into. The frame's memory goes back to
    // the worker, which writes no other frame before, at the next display frame: a browser
    // that draws slower than the program paints is sent fewer frames, not a queue of them,
    // and a page in the background, which has no display frames, none at all.
    const image = images[m.id] ??= new ImageData(m.width, m.height);
    if (m.pixels) {
      image.data.set(new Uint8ClampedArray(m.pixels));
      requestAnimationFrame(() => worker.postMessage({ type: 'frameBack', id: m.id, pixels: m.pixels },
                                                     [m.pixels]));
    } else {
      if (m.shared) {
        const bytes = m.width * m.height * 4;  // at the buffer's end
        sharedSlot = { full: new Int32Array(m.shared, 0, 1),
                       pixels: new Uint8ClampedArray(m.shared, m.shared.byteLength - bytes) };
      }
      image.data.set(sharedSlot.pixels);
      const slot = sharedSlot;
      requestAnimationFrame(() => Atomics.store(slot.full, 0, 0));
    }
    const frame = { width: m.width, height: m.height, pixels: image.data.buffer };
    state.frames++;
    if (!state.firstFrame) state.firstFrame = { ...frame, pixels: frame.pixels.slice(0) };
    state.lastFrame = frame;
    // The worker posts at display rate at most: drawn at once, shown at the next refresh.
    // Every frame is opaque, and an opaque canvas is copied to the screen, not blended. A
    // canvas only ever given whole images is kept in memory, not drawn by the GPU: where that
    // is a software renderer (WebKitGTK's llvmpipe) the program's ticks at 1 ms went from
    // about 280 to 460 a second.
    if (m.id === windowId) {
      $('client').getContext('2d', { alpha: false, willReadFrequently: true }).putImageData(image, 0, 0);
    }
    state.presentedAt = performance.now();
  },
  windowGone(m) {
    if (m.id !== windowId) return;
    $('window').hidden = true;
    fit();
  },
  box(m) {
    state.box = { id: m.id, caption: m.caption, text: m.text, button: m.button };
    state.boxes.push(state.box);
    $('box-caption').textContent = m.caption;
    $('box-text').textContent = m.text;
    sizeCanvas($('box-face'), m.width, m.height);
    draw($('box-face'), m.pixels, m.width, m.height);
    $('box').hidden = false;
    fit();
    if (state.firstBoxAt === null) {
      state.firstBoxAt = performance.now();
      window.discfireMusic.boxShown();
      setTimeout(afterFirstBox);
      // The end page's scripts, and games that waited in the browser for the server, now, not
      // while the program loads; a game that can no longer be ranked is said so, quietly.
      setTimeout(() => endPage().then((end) => end.sendWaiting()).then((dropped) => {
        if (dropped && $('note').hidden && state.exitCode === null) {
          note(`ランキングに送れなかったゲーム ${dropped} 件を取り下げました / ` +
               `${dropped} game${dropped > 1 ? 's' : ''} waiting to be ranked could not be, and ${dropped > 1 ? 'were' : 'was'} dropped`);
        }
      }).catch((e) => console.warn(`焼き加減メーター: ${e.message}`)));
    }
  },
  boxGone(m) {
    if (state.box && state.box.id === m.id) {
      state.box = null;
      $('box').hidden = true;
      fit();
    }
  },
  exit(m) {
    state.exitAt = performance.now();
    state.exitCode = m.code;
    state.record = typeof m.record === 'string' ? m.record : null;
    for (const id of ['window', 'box', 'hint']) $(id).hidden = true;
    document.body.classList.remove('playing');
    $('end-text').textContent = `焼き加減メーターは終了しました（終了コード ${m.code}）。`;
    state.rating = ratingOf(state.boxes);
    $('rating-text').textContent = state.rating || '';
    for (const id of ['rating', 'share', 'details']) $(id).hidden = !state.rating;
    $('note').hidden = true;
    $('end').hidden = false;
    $('again').focus({ preventScroll: true });
    if (!state.rating) return;
    // The rating is up; the rest of the end page follows, the server's parts last.
    const game = { ratingText: state.rating, record: state.record, mode: play.mode, day: play.day,
                   session: play.state === 'sending' ? play.session : null, state: play.state || 'no server' };
    state.game = game;
    endPage().then((end) => end.show(game, () => { state.endAt = performance.now(); })).catch((e) => {
      console.error(`焼き加減メーター: the end page failed (${e.message}).`);
      state.errors.push(String(e.message));
      for (const id of ['share', 'details']) $(id).hidden = true;  // the rating stays
    });
  },
  music(m) { window.discfireMusic.handle(m); },
  violation(m) { state.violations.push(m.text); },
  abort(m) { fail(m.running ? 'crash' : 'load', m.text); },
  print(m) {
    if (state.output.length < 1000) state.output.push(m.text);
    (m.error ? console.error : console.log)(m.text);
  },
};

const violation = (e) => `${e.effectiveDirective} ${e.blockedURI || 'inline'} (${e.sourceFile}:${e.lineNumber})`;

// The rating is the box that follows the game over; a game closed mid-way has none.
function ratingOf(boxes) {
  const over = boxes.map((b) => b.text).lastIndexOf('ゲームオーバー');
  const rating = over >= 0 ? boxes[over + 1] : null;
  return rating && /^あなたは.*倍速CD-Rです。/.test(rating.text) ? rating.text : null;
}

// The end page's scripts (end.js, and record.js that it reads the game's record with), loaded
// once the introduction box is up: nothing of them is wanted before the game ends, and the
// way to the box is two requests shorter without them.
let ending = null;
function endPage() {
  ending ??= Promise.all(['record.js', 'end.js'].map((src) => new Promise((resolve, reject) => {
    const script = document.createElement('script');
    script.src = src;
    script.onload = resolve;
    script.onerror = () => reject(new Error(`${src} did not load`));
    document.head.append(script);
  }))).then(() => {
    window.discfireEnd.listen(pressedHere);
    return window.discfireEnd;
  });
  return ending;
}

// The ranking's quiet line under the window, or none.
function note(text) {
  $('note').textContent = text;
  $('note').hidden = !text;
  fit();
}

// A start tick (play.tick: a session's, or the day's for practice), to the program that has
// not read its own yet: once the page knows which path the program took, since each path
// hands it over its own way.
function handOver() {
  if (!worker || !state.path || play.tick === null) return;
  if (state.path === 'shared' && tickCell) {
    tickCell[1] = play.tick | 0;
    settleTick(Atomics.compareExchange(tickCell, 0, 0, 1) === 0);
  } else {
    tickPort.postMessage(play.tick);
  }
}

function settleTick(taken) {
  if (play.state !== null) return;  // practice: ranked or not, it was never going to count
  play.state = taken ? 'sending' : 'late';
  if (!taken) note('ランキングなしで遊んでいます（ゲームが先に始まりました） / Unranked: the game began first');
}

// Free or the day's game, asked of the server while the program loads; without an answer in
// time the game is unranked, and says so in one quiet line. Where the server is away, the
// day's board is still played, from its start tick as last heard.
async function rank() {
  const session = await window.discfireRanking.askSession(play.mode);
  if (play.state !== null) return;
  if (session && session.mode === play.mode) {
    play.session = session;
    play.day = session.day || play.day;
    play.tick = session.startTick;
    // The day's board, remembered, may have started the program already.
    if (play.tick === play.startedWith) play.state = 'sending';
    else handOver();
    return;
  }
  play.state = 'no server';
  if (play.mode !== 'daily') {
    note('ランキングなしで遊んでいます（サーバーにつながりません） / Unranked: no ranking server');
  } else if (play.startedWith >= 0) {
    note('今日のデイリーをランキングなしで練習中 / Practising today\'s daily, unranked: no server');
  } else {
    note('ランキングなし。今日のデイリーは一度オンラインで開くと練習できます / ' +
         'Unranked: no server, and today\'s daily not yet seen online');
  }
}

function press(target, canvas, id, kind, e) {
  const [x, y] = pixelAt(canvas, e);
  state.clickAt = performance.now();
  state.presses.push({ target, x, y, at: state.clickAt });
  send(kind, id, x, y);
}

// A button that acts only on a press that began on it: the tap or key that answered the last
// box must not also press the button that comes up under the finger (or takes the focus)
// when the program ends.
function pressedHere(button, act) {
  let armed = false;
  button.addEventListener('pointerdown', () => { armed = true; });
  button.addEventListener('keydown', (e) => { if (e.key === 'Enter' || e.key === ' ') armed = true; });
  button.addEventListener('click', () => {
    if (armed) act();
    armed = false;
  });
}

// Pointer events: a press counts when the finger touches or the button goes down, with the
// same hit test for both; the mouse events a phone makes up after the finger lifts are never
// listened to. Every touch is one press.
function listen() {
  const client = $('client');
  client.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || !worker) return;
    e.preventDefault();
    press('window', client, windowId, EVENT.mouseDown, e);
  });
  client.addEventListener('pointerup', (e) => {
    if (e.button !== 0 || !worker) return;
    const [x, y] = pixelAt(client, e);
    send(EVENT.mouseUp, windowId, x, y);
  });
  const face = $('box-face');
  face.addEventListener('pointerdown', (e) => {
    if (e.button !== 0 || !state.box) return;
    e.preventDefault();
    press('box', face, state.box.id, EVENT.boxDown, e);
  });
  // A release anywhere: outside the button it answers nothing, as on Windows.
  document.addEventListener('pointerup', (e) => {
    if (e.button !== 0 || !state.box) return;
    const [x, y] = pixelAt(face, e);
    state.answeredAt = performance.now();  // a release or a key may answer a box
    send(EVENT.boxUp, state.box.id, x, y);
  });
  document.addEventListener('keydown', (e) => {
    const key = BOX_KEYS[e.code] ?? BOX_KEYS[e.key];
    if (key === undefined || !state.box) return;
    e.preventDefault();
    state.answeredAt = performance.now();
    send(EVENT.boxKey, state.box.id, key, 0);
  });
  // The board is a game, not a document: no long-press menu on it.
  $('desk').addEventListener('contextmenu', (e) => {
    if (document.body.classList.contains('playing')) e.preventDefault();
  });
  for (const id of ['again', 'reload']) pressedHere($(id), () => location.reload());
  window.addEventListener('resize', fit);
  window.addEventListener('orientationchange', fit);
  if (window.visualViewport) window.visualViewport.addEventListener('resize', fit);
  window.addEventListener('error', (e) => state.errors.push(String(e.message || e.error)));
  document.addEventListener('securitypolicyviolation', (e) => state.violations.push(violation(e)));
  window.addEventListener('unhandledrejection', (e) => state.errors.push(String(e.reason)));
}

// The site's service worker keeps it offline (sw.js) and, where the host sends no headers,
// isolates it, which lets the page share memory with the worker: a page not yet under it
// reloads once to come under it. Where that cannot be (no service workers, one that is not
// ready within 3 s, or still not isolated after the reload), the path without shared memory
// plays instead.
async function isolate() {
  if (!('serviceWorker' in navigator)) return !!window.crossOriginIsolated;
  const workers = navigator.serviceWorker;
  const updating = !!workers.controller;
  const register = () => {
    let registering;
    try {
      registering = workers.register('sw.js');
    } catch (e) {
      registering = Promise.reject(e);
    }
    registering.catch((e) => console.warn(`焼き加減メーター: no service worker (${e.message}).`));
    return registering;
  };
  // A page already isolated needs the worker only for the next visit: it installs (fetching
  // the whole site) once the introduction box is up, not while the program loads.
  const later = window.crossOriginIsolated && !updating;
  const registered = later ? null : register();
  if (later) afterFirstBox = register;
  // A new build's worker took over: never play one build's page with another's files. A game
  // begun goes on (its files are loaded); the play-again button reloads anyway.
  workers.addEventListener('controllerchange', () => {
    if (updating && !state.presses.length && state.exitCode === null) location.reload();
  });
  // A new build's worker that took over before this page listened: its cache is the only one.
  if (updating && await stale() && !remembered('discfire-stale')) {
    try {
      sessionStorage.setItem('discfire-stale', '1');
      location.reload();
      return new Promise(() => {});
    } catch { /* no reload that could come round again */ }
  }
  if (window.crossOriginIsolated) return true;
  if (updating || remembered('discfire-isolating')) return false;
  try {
    sessionStorage.setItem('discfire-isolating', '1');
    await registered;
    // A worker that never becomes ready (it failed to install, or something stands in for
    // registration) must not leave the page waiting.
    await Promise.race([workers.ready, new Promise((resolve, reject) =>
      setTimeout(() => reject(new Error('not ready after 3 s')), 3000))]);
  } catch (e) {
    console.warn(`焼き加減メーター: no service worker (${e.message}); playing without shared memory.`);
    return false;
  }
  location.reload();
  return new Promise(() => {});
}

// Whether this page's build has no cache left: a newer build's worker has taken over.
async function stale() {
  const build = document.querySelector('meta[name="discfire-build"]')?.content;
  try {
    return !!build && !(await caches.has(`discfire-${build}`));
  } catch {
    return false;
  }
}

// Session storage, where the browser keeps any: a page without it just does not reload.
function remembered(key, forget = false) {
  try {
    const value = sessionStorage.getItem(key);
    if (forget) sessionStorage.removeItem(key);
    return value !== null;
  } catch {
    return true;
  }
}

// The ring, where memory can be shared at all: marked for the worker to answer.
function sharedRing() {
  if (!window.crossOriginIsolated || typeof SharedArrayBuffer !== 'function') return null;
  try {
    const r = new Int32Array(new SharedArrayBuffer(4 * (4 + RING_SIZE * 4)));
    r[3] = HANDSHAKE;
    return r;
  } catch {
    return null;
  }
}

// Starts the program's worker: with the shared ring when `tryShared` and one can be made and
// handed over, otherwise on messages.
function run(tryShared) {
  ring = tryShared ? sharedRing() : null;
  tickCell = ring ? new Int32Array(new SharedArrayBuffer(8)) : null;
  const ports = new MessageChannel();
  tickPort = ports.port1;
  tickPort.onmessage = (e) => settleTick(e.data);
  const dpr = window.devicePixelRatio || 1;
  const start = {
    startTick: play.startedWith,
    tickCell: tickCell ? tickCell.buffer : null,
    tickPort: ports.port2,
    timeOrigin: performance.timeOrigin,
    viewportWidth: Math.floor(window.innerWidth * dpr / state.zoom),
    viewportHeight: Math.floor(window.innerHeight * dpr / state.zoom),
  };
  state.workerAt = performance.now();
  const early = window.discfireWorker;
  window.discfireWorker = null;  // once: a second run (the memory was not shared) needs its own
  try {
    worker = early || new Worker('worker.js');
  } catch (e) {
    fail('worker', `no worker: ${e.message}`);
    return;
  }
  worker.onmessage = (e) => handlers[e.data.type]?.(e.data);
  worker.onerror = (e) => {
    e.preventDefault();
    fail(state.path ? 'crash' : 'load', `worker: ${e.message || 'worker.js did not load'}`);
  };
  if (early?.failed) {
    fail('load', `worker: ${early.failed}`);
    return;
  }
  try {
    worker.postMessage({ ...start, shared: ring ? ring.buffer : null }, [ports.port2]);
  } catch (e) {
    // An engine may share memory with the page but refuse to hand it to a worker.
    console.warn(`焼き加減メーター: the shared ring cannot reach the worker (${e.name}).`);
    ring = null;
    tickCell = null;
    worker.postMessage({ ...start, shared: null, tickCell: null }, [ports.port2]);
  }
}

async function start() {
  $('failure').classList.remove('pending');
  $('failure').hidden = true;
  listen();
  fit();
  state.music = window.discfireMusic.trace;
  if (typeof WebAssembly !== 'object') {
    fail('wasm', 'WebAssembly is not available');
    return;
  }
  const isolated = await isolate();
  remembered('discfire-isolating', true);
  remembered('discfire-stale', true);
  document.body.classList.add('playing');
  // A start tick in the address plays that board, unranked; otherwise a session is asked for,
  // once the program's worker has been told to start.
  const query = new URLSearchParams(location.search);
  const tick = query.get('tick');
  const ranked = tick === null || !/^\d+$/.test(tick) || Number(tick) > 0xFFFFFFFF;
  if (!ranked) {
    play.startedWith = Number(tick);
    play.state = 'unranked';
  } else {
    play.mode = query.has('daily') ? 'daily' : 'free';
    play.day = play.mode === 'daily' ? window.discfireRanking.today() : null;
    play.startedWith = play.day ? window.discfireRanking.dayTick(play.day) ?? -1 : -1;
  }
  run(isolated);
  if (ranked) rank().catch((e) => console.warn(`焼き加減メーター: no session (${e.message}).`));
}

start();

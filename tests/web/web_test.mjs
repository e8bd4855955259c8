// The web build in three browser engines and on emulated phones: the page served on 127.0.0.1
// as a host would serve it, played through as a player would, its frames checked against the
// replay tool's, its music heard at the output where the engine has one; and broken as hosts,
// networks and browsers break it, never a blank page. Browsers let sound out only after a click
// or a key, as they do for a page one has just opened. Prints one
// "N passed, N failed" line; exits non-zero on any failure.
// The ranking is played against discfire-server, the site and its API in one program, on a
// database of the test's own; a host without it is served by SERVE_SCRIPT.
//   node web_test.mjs SITE_DIR REPLAY SERVE_SCRIPT RANKING_SERVER
import { spawn, execFileSync } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { createHash } from 'node:crypto';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium, firefox, webkitgtk, startNullSink, stopAll } from './engines.mjs';

const [site, replay, serveScript, rankingProgram] = process.argv.slice(2);
// The version the site was built as, which the introduction box names.
const VERSION = readFileSync(join(site, '..', 'CMakeCache.txt'), 'utf8')
  .match(/^CMAKE_PROJECT_VERSION:STATIC=(.*)$/m)?.[1];
// Above 2^31, where a tick read as a signed number would be lost; a session's tick, drawn at
// random, is above it half the time.
const START_TICK = 3000000275;
const CLIENT_WIDTH = 594;
const DISC_X = [56, 136, 216, 296, 376];  // disc centres in client pixels
const DISC_Y = 176;
// The game's hit test: disc i takes x from 40 + 80 i to 32 further, y from 160 to 192, both
// edges included.
const hitBox = (i) => [40 + 80 * i, 160, 40 + 80 * i + 32, 192];
const scratch = mkdtempSync(join(tmpdir(), 'discfire-web-'));
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// A whole game at a desktop in each engine. `path`: how the page must run the program there,
// 'shared' (the worker blocks on shared memory) or 'messages' (the path without it). Chromium
// on a dense screen; Chromium again on a host that sends no headers and with service workers
// blocked, as in the in-app browsers of chat apps; WebKitGTK cannot share memory with a worker.
// `ranked`: played for the ranking against discfire-server, a free game or the day's, or on a
// host without it (`plain`, whose game is unranked); the others play the address's start tick.
const DESKTOPS = [
  { name: 'Chromium', engine: 'chromium', path: 'shared', dense: true, share: true, ranked: 'free',
    options: { viewport: { width: 800, height: 600 }, deviceScaleFactor: 2,
               permissions: ['clipboard-read', 'clipboard-write'] } },
  { name: 'Chromium without isolation', engine: 'chromium', path: 'messages', plain: true, ranked: 'free',
    options: { viewport: { width: 800, height: 600 }, serviceWorkers: 'block' } },
  { name: 'Firefox', engine: 'firefox', path: 'shared', offline: true, ranked: 'daily' },
  { name: 'WebKitGTK', engine: 'webkitgtk', path: 'messages', ranked: 'free' },
];
DESKTOPS[0].offline = true;
const RATING = 'あなたは０倍速CD-Rです。(笑)';

// Phones in portrait, CSS px and density; each is played in landscape too. `ends`: the game
// is played to its end there, its last boxes checked.
const PHONES = [
  { width: 390, height: 664, density: 3 },
  { width: 412, height: 839, density: 2.625 },
  { width: 360, height: 640, density: 2 },
  { width: 320, height: 480, density: 2, ends: true },
];

let passed = 0, failed = 0;
function check(name, ok, detail = '') {
  if (ok) passed++; else failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${!ok && detail ? `: ${detail}` : ''}`);
  return ok;
}
const note = (text) => console.log(`note ${text}`);

// The replay tool's client area at a virtual time, as RGBA bytes: of a scripted game from a
// start tick, or of a game's record.
function replayFrame(name, { at, tick = START_TICK }, clicks = [], record = null) {
  const png = join(scratch, `${name}.png`);
  const game = record ? ['--play-record', record]
    : ['--start-tick', String(tick), ...clicks, '--close', String(at + 100)];
  execFileSync(replay, [...game, '--frame', `${at}:${png}`], { stdio: 'ignore' });
  return execFileSync('convert', [png, '-depth', '8', 'rgba:-'], { maxBuffer: 1 << 24 });
}

// Differing pixels between an RGBA frame of the page and the replay's.
function differences(page, expected) {
  if (!page) return 'no frame';
  if (page.length !== expected.length) return `sizes ${page.length} and ${expected.length}`;
  let count = 0, first = -1;
  for (let i = 0; i < page.length; i += 4) {
    if (page[i] !== expected[i] || page[i + 1] !== expected[i + 1] || page[i + 2] !== expected[i + 2]) {
      if (first < 0) first = i / 4;
      count++;
    }
  }
  return count ? `${count} pixels differ, the first at pixel ${first}` : '';
}

// Whether two frames differ inside disc i's hit box.
function discChanged(a, b, i) {
  const [l, t, r, bottom] = hitBox(i);
  for (let y = t; y <= bottom; y++)
    for (let x = l; x <= r; x++)
      for (let c = 0, p = (y * CLIENT_WIDTH + x) * 4; c < 3; c++)
        if (a[p + c] !== b[p + c]) return true;
  return false;
}

async function frame(page, which) {
  const base64 = await page.evaluate((w) => {
    const f = window.discfire[w];
    if (!f) return null;
    let s = '';
    const bytes = new Uint8Array(f.pixels);
    for (let i = 0; i < bytes.length; i += 0x8000)
      s += String.fromCharCode.apply(null, bytes.subarray(i, i + 0x8000));
    return btoa(s);
  }, which);
  return base64 === null ? null : Buffer.from(base64, 'base64');
}

// Polls the page: one way for every engine, and no engine's own wait standing for a gesture.
async function waitFor(page, fn, arg = null, timeout = 10000) {
  for (const start = Date.now(); ;) {
    const value = await page.evaluate(fn, arg).catch(() => null);
    if (value || Date.now() - start > timeout) return value;
    await sleep(50);
  }
}

const waitBox = (page, text, timeout = 30000) => waitFor(page,
  (t) => window.discfire.box && window.discfire.box.text === t && window.discfire.box, text, timeout);

// What the page shows when it does not play: its failure line if it is up, the boxes, the
// presses sent and frames seen, the errors.
const whyNot = (page) => page.evaluate(() => {
  const d = window.discfire, failure = document.getElementById('failure');
  return JSON.stringify({
    error: d?.error, errors: d?.errors, play: d?.play, frames: d?.frames, exitCode: d?.exitCode,
    failure: failure && !failure.hidden && getComputedStyle(failure).visibility === 'visible' ? failure.innerText : null,
    boxes: d?.boxes.map((b) => b.text.slice(0, 12)), presses: d?.presses.map((p) => [p.target, p.x, p.y, Math.round(p.at)]),
    now: Math.round(performance.now()),
  });
}).catch((e) => e.message);

// An element's box in the layout viewport when it is shown, else null.
const shown = (page, selector) => page.evaluate((s) => {
  const e = document.querySelector(s);
  if (!e) return null;
  const r = e.getBoundingClientRect();
  return r.width > 0 && r.height > 0 && getComputedStyle(e).visibility !== 'hidden'
    ? { left: r.left, top: r.top, right: r.right, bottom: r.bottom } : null;
}, selector);

// Where a canvas lies in the viewport, and its CSS px per pixel of its own.
const placeOf = (page, id) => page.evaluate((id) => {
  const c = document.getElementById(id);
  const r = c.getBoundingClientRect();
  return { left: r.left, top: r.top, sx: r.width / c.width, sy: r.height / c.height };
}, id);

// The CSS point amid a canvas pixel; for a driver that sends whole CSS px, a whole one inside
// the pixel (there is one when a pixel is a CSS px or more).
function pointIn(place, x, y, whole = false) {
  const along = (origin, size, p) => {
    const lo = origin + p * size, mid = lo + size / 2;
    if (!whole) return mid;
    return Math.round(mid) < lo + size ? Math.round(mid) : Math.ceil(lo);
  };
  return [along(place.left, place.sx, x), along(place.top, place.sy, y)];
}

async function clickClient(page, x, y) {
  await page.click(...pointIn(await placeOf(page, 'client'), x, y, page.wholePixels));
}

// The box's button, in the box face's pixels.
async function okPixel(page) {
  const [l, t, r, b] = (await page.evaluate(() => window.discfire.box)).button;
  return [Math.floor((l + r) / 2), Math.floor((t + b) / 2)];
}

async function clickOk(page) {
  const [x, y] = await okPixel(page);
  await page.click(...pointIn(await placeOf(page, 'box-face'), x, y, page.wholePixels));
}

// The presses the page sent the program since `from`, as [target, x, y].
const pressesSince = (page, from) => page.evaluate((from) =>
  window.discfire.presses && window.discfire.presses.slice(from).map((p) => [p.target, p.x, p.y]), from);

// The music's commands the page has seen, by name.
const ops = (page) => page.evaluate(() => window.discfire.music.ops.map((o) => o.op));

// Reads the page without standing for the user's gesture, as Playwright's own evaluations do:
// the browser must not be given leave to sound before the player has clicked or pressed.
async function quietly(cdp, expression, until = false, timeout = 20000) {
  for (const start = Date.now(); ;) {
    const { result } = await cdp.send('Runtime.evaluate', { expression, returnByValue: true });
    if (!until || result.value || Date.now() - start > timeout) return result.value;
    await sleep(50);
  }
}

// The loudest output sample over `ms`, asked of the audio thread every 100 ms.
async function loudest(page, ms) {
  let peak = 0;
  for (let t = 0; t < ms; t += 100) {
    await sleep(100);
    peak = Math.max(peak, await page.evaluate(() => window.discfire.music.peak()));
  }
  return peak;
}

// A song of 1.25 s, as loud as the tune's lead can be: eight channels of it, three keys the
// tune plays, all at full velocity (the site's soundfont holds what the tune plays).
function loudShortSong() {
  const events = [];
  for (let c = 0; c < 8; c++) events.push(0, 0xC0 | c, 80);
  for (let c = 0; c < 8; c++) for (const k of [76, 79, 84]) events.push(0, 0x90 | c, k, 127);
  events.push(0x87, 0x40, 0x80, 76, 0);  // 960 ticks later (1 s at 120 a minute)
  for (let c = 0; c < 8; c++) for (const k of [76, 79, 84]) if (c || k !== 76) events.push(0, 0x80 | c, k, 0);
  events.push(0x81, 0x70, 0xFF, 0x2F, 0);  // the end, 240 ticks on
  const track = Buffer.from(events);
  const length = Buffer.alloc(4);
  length.writeUInt32BE(track.length);
  return Buffer.concat([Buffer.from('MThd\0\0\0\x06\0\0\0\x01\x01\xE0', 'latin1'),
                        Buffer.from('MTrk'), length, track]);
}

// Our server, with the isolation headers; or (plain) without them, as many hosts serve.
async function startServer(plain = false, dir = site) {
  const server = spawn('python3', [serveScript, dir, '--port', '0', ...(plain ? ['--plain'] : [])],
                       { stdio: ['ignore', 'pipe', 'ignore'] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: server.stdout }).once('line', resolve);
    server.once('exit', (code) => reject(new Error(`the server ended (${code})`)));
  });
  return { server, address: line.trim() };
}

const replays = {};

// discfire-server on a database of its own, `db`, at `port` (0: any free one); every one
// started is stopped when the run ends.
const rankingServers = [];
async function startRanking(db, port = 0) {
  const server = spawn(rankingProgram, ['--listen', `127.0.0.1:${port}`, '--db', `sqlite:${db}`, '--site', site],
                       { stdio: ['ignore', 'pipe', 'ignore'] });
  rankingServers.push(server);
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: server.stdout }).once('line', resolve);
    server.once('exit', (code) => reject(new Error(`discfire-server ended (${code})`)));
  });
  return { server, address: line.trim(), db, port: Number(new URL(line.trim()).port) };
}

async function stop(server) {
  if (server.exitCode !== null || server.signalCode !== null) return;
  server.kill();
  await new Promise((resolve) => server.once('exit', resolve));
}

async function noErrors(page, label) {
  const errors = await page.evaluate(() => window.discfire.errors).catch(() => undefined);
  check(`${label}: no script errors on the page or in its worker`,
    Array.isArray(errors) && !errors.length && !page.errors.length,
    [Array.isArray(errors) ? errors.join('; ') : 'no window.discfire.errors', ...page.errors].join('; '));
}

// The replay tool's first frame, and its frame after a click on disc 0 at 100 ms, for a start tick.
const referenceFrames = {};
function references(tick) {
  return referenceFrames[tick] ??= {
    first: replayFrame(`first-${tick}`, { at: 0, tick }),
    verdict: replayFrame(`verdict-${tick}`, { at: 200, tick }, ['--click', `100:${DISC_X[0]}:${DISC_Y}`]),
  };
}

// The page at `url` with its introduction box up; a ranked page with its session in as well,
// as a player who reads the box gives it time to come. The tick the game will be played from,
// where the page knows it (`ranked` 'unknown': a host without a server).
async function openGame(page, url, ranked) {
  await page.goto(url);
  const box = await waitFor(page, () => window.discfire.box, null, 20000);
  if (!box) return { box };
  if (ranked === 'unknown') return { box, tick: null };
  if (!ranked) return { box, tick: START_TICK };
  const tick = (await waitFor(page, () => window.discfire.play.tick !== null && [window.discfire.play.tick],
                              null, 5000))?.[0] ?? null;
  return { box, tick };
}

// The game from the introduction box to the end page, with a mouse and keys. `sound`: the
// engine has an audio output, so the music must be heard.
async function playDesktop(page, d, address, sound) {
  const label = d.name;
  const { box, tick } = await openGame(page, d.ranked ? `${address}${d.ranked === 'daily' ? '?daily' : ''}`
                                                      : `${address}?tick=${START_TICK}`, d.plain ? 'unknown' : d.ranked);
  if (!check(`${label}: the introduction box appears`, box, await whyNot(page))) return;
  if (d.ranked && !d.plain && !check(`${label}: a ranked session comes while the box is up`, tick !== null,
                         JSON.stringify(await page.evaluate(() => window.discfire.play)))) return;
  const played = await page.evaluate(() => window.discfireRanking.history().played);
  check(`${label}: the introduction box has the caption 焼き加減メーター`, box.caption === '焼き加減メーター', box.caption);
  check(`${label}: the introduction box has its text`,
    box.text.startsWith(`焼き加減メーター ver.${VERSION}\n`) && box.text.endsWith('準備はよいですか?'),
    JSON.stringify(box.text));
  check(`${label}: the box is shown, captioned on the page`,
    await page.evaluate(() => document.getElementById('box-caption').textContent) === '焼き加減メーター' &&
    await shown(page, '#box') !== null);
  const ok = await okPixel(page);
  await clickOk(page);
  const opened = await waitFor(page, () => !window.discfire.box && window.discfire.frames > 0);
  check(`${label}: OK closes the box and the window shows`, opened && await shown(page, '#window') &&
    await page.evaluate(() => document.getElementById('title').textContent) === '焼き加減メーター');
  if (!opened) return;
  if (d.dense) {
    const place = await placeOf(page, 'client');
    check(`${label}: on a screen of density 2 the client area is zoomed by 2, crisp`,
      await page.evaluate(() => window.discfire.zoom) === 2 && place.sx === 1 &&
      await page.evaluate(() => getComputedStyle(document.getElementById('client')).imageRendering) === 'pixelated',
      JSON.stringify(place));
  }
  const path = await page.evaluate(() => window.discfire.path);
  check(`${label}: the program runs on the ${d.path === 'shared' ? 'shared-memory path' : 'path without shared memory'}`,
    path === d.path, `path ${path}`);

  if (d.plain)
    check(`${label}: with no ranking server, one quiet line says the game is unranked`,
      /Unranked: no ranking server/.test(await waitFor(page, () => document.getElementById('note').textContent)) &&
      await shown(page, '#note') !== null);

  // A click on a disc before the first tick (1024 ms): the same verdict as the replay's.
  const frames = await page.evaluate(() => window.discfire.frames);
  await clickClient(page, DISC_X[0], DISC_Y);
  await waitFor(page, (n) => window.discfire.frames > n, frames, 5000);
  const clicked = await frame(page, 'lastFrame');
  const firstFrame = await frame(page, 'firstFrame');
  // Against the replay tool's frames for the game's start tick, once it is known.
  const sameFrames = (tick) => {
    const reference = references(tick);
    const firstDiff = differences(firstFrame, reference.first);
    check(`${label}: the first frame equals the replay tool's for the ${d.ranked ? 'game\'s' : 'same'} start tick`,
      !firstDiff, firstDiff);
    const verdict = differences(clicked, reference.verdict);
    check(`${label}: a click on a disc gives it the replay's verdict`, !verdict, verdict);
  };
  if (tick !== null) sameFrames(tick);
  const presses = await pressesSince(page, 0);
  check(`${label}: the box's and the window's presses reach the program at the pixels under the pointer`,
    JSON.stringify(presses) === JSON.stringify([['box', ...ok], ['window', DISC_X[0], DISC_Y]]),
    JSON.stringify(presses));

  const started = await waitFor(page, () => window.discfire.music.ops.some((o) => o.op === 'play'), null, 5000);
  const state = await page.evaluate(() => window.discfire.music.state);
  let heard = false;
  if (sound || started) {
    check(`${label}: the OK lets the music start: the tune is handed to the synthesizer and played`,
      started && (await ops(page)).join() === 'start,song,play' && state === 'sounding',
      `${await ops(page)}; ${state}`);
    const level = await loudest(page, 1500);
    heard = check(`${label}: the tune is heard: the output is above silence`, level > 0.01, `peak ${level}`);
  } else {
    note(`${label}: no audio output here; the music is '${state}' (${await ops(page)})`);
  }

  for (let i = 1; i < DISC_X.length; i++) await clickClient(page, DISC_X[i], DISC_Y);
  // Early verdicts settle within three seconds; the discs start again, blue.
  await sleep(3500);
  for (const x of DISC_X) await clickClient(page, x, DISC_Y);
  const over = await waitBox(page, 'ゲームオーバー');
  check(`${label}: ten early clicks end the game`, over, await whyNot(page));
  if (over) {
    await page.press('Enter');
    const rating = await waitBox(page, 'あなたは０倍速CD-Rです。(笑)', 10000);
    check(`${label}: the rating box follows`, rating);
    if (rating) await clickOk(page);
    const code = await waitFor(page, () => window.discfire.exitCode !== null && [window.discfire.exitCode]);
    check(`${label}: the program ends with exit code 0`, code && code[0] === 0, String(code));
    const verdicts = await replaysToSameGame(page, label, RATING);
    if (tick === null) sameFrames(await page.evaluate(() => JSON.parse(window.discfire.record).startTick));
    check(`${label}: the page offers to play again`, await shown(page, '#again') !== null);
    const said = await page.evaluate(() => document.getElementById('rating-text').textContent);
    check(`${label}: the end page shows the rating box's text`,
      said === RATING && await shown(page, '#rating-text') !== null && await shown(page, '#share') !== null, said);
    await endPage(page, label, { verdicts, played, address, ranked: !d.plain && d.ranked, plain: d.plain });
    if (d.share) {
      const button = await shown(page, '#share');
      await page.click((button.left + button.right) / 2, (button.top + button.bottom) / 2);
      const copied = await waitFor(page, () => document.getElementById('shared').textContent === 'コピーしました。' &&
        navigator.clipboard.readText(), null, 5000);
      const url = `${address}${d.ranked === 'daily' ? '?daily' : ''}`;
      check(`${label}: the share button copies the rating, a square per verdict in order and the address, and says so`,
        copied === `${shared(RATING, verdicts)}\n${url}`, JSON.stringify(copied));
    }
    if (heard) {
      const end = await ops(page);
      check(`${label}: the music stops at the game's end and the synthesizer is let go`,
        end.slice(-2).join() === 'forget,close' && end.includes('stop') &&
        await page.evaluate(() => window.discfire.music.state) === 'off', String(end));
    }
  }
  await noErrors(page, label);
  await policyHeld(page, label);
}

// The game's record, handed to the page at its end, played again by the replay tool: a
// finished game with the rating the player was shown, and the board they last saw. The
// tool's verdicts, as the page reads them: [{ disc, kind, progress, target, tick, clicked }].
async function replaysToSameGame(page, label, rating) {
  const record = await page.evaluate(() => window.discfire.record);
  if (!check(`${label}: the page is handed the game's record`, typeof record === 'string' && record.length > 0,
    String(record))) return [];
  const file = join(scratch, `record-${label.replace(/\W+/g, '-')}.json`);
  writeFileSync(file, record);
  let out = '';
  try {
    out = execFileSync(replay, ['--play-record', file], { encoding: 'utf8', maxBuffer: 64 << 20 });
  } catch (e) {
    out = String(e.stdout || e.message);
  }
  const result = out.match(/^result (.*)$/m)?.[1];
  const replayed = out.match(/^rating (\d+)$/m)?.[1];
  const shown = rating.match(/あなたは(.*)倍速/)?.[1].replace(/[０-９]/g, (d) => String.fromCharCode(d.charCodeAt(0) - 0xFEE0));
  check(`${label}: the record replays to a finished game with the rating shown`,
    result === 'finished' && replayed === shown, `${result}; rating ${replayed}, shown ${shown}`);
  const end = Number(out.match(/^game-ms (\d+)$/m)?.[1]);
  const seen = await frame(page, 'lastFrame');
  const board = replayFrame(`end-${label.replace(/\W+/g, '-')}`, { at: end - 1 }, [], file);
  const diff = differences(seen, board);
  check(`${label}: the replayed record ends on the board the player last saw`, !diff, diff);
  return [...out.matchAll(/^verdict (\w+) disc=(\d) burn=(\d+) target=(\d+) tick=(\d+)( clicked)?$/gm)]
    .map((m) => ({ disc: Number(m[2]), kind: { OK: 'o', early: 'e', late: 'l' }[m[1]], progress: Number(m[3]),
                   target: Number(m[4]), tick: Number(m[5]), clicked: !!m[6] }));
}

// The text a result is shared as: the rating in Japanese and in English, then a square per
// verdict in order (OK green, too early blue, too late red), ten to a row, four rows at most.
function shared(rating, verdicts, daily = null) {
  const n = Number(rating.match(/あなたは(.*)倍速/)[1].replace(/[０-９]/g, (c) => String.fromCharCode(c.charCodeAt(0) - 0xFEE0)));
  const squares = verdicts.slice(0, 40).map((v) => ({ o: '🟩', e: '🟦', l: '🟥' })[v.kind]);
  const rows = [];
  for (let i = 0; i < squares.length; i += 10) rows.push(squares.slice(i, i + 10).join(''));
  if (verdicts.length > 40) rows.push(`…+${verdicts.length - 40}`);
  return [`焼き加減メーター${daily ? ` デイリー #${daily}` : ''}: ${rating}`,
          `Discfire${daily ? ` daily #${daily}` : ''}: You are a ${n}x-speed CD-R.${n === 0 ? ' (lol)' : ''}`, ...rows].join('\n');
}

// The ranking server's API, as the test asks it.
async function api(address, method, path, body) {
  const r = await fetch(new URL(`/api/v1/${path}`, address), {
    method, headers: body ? { 'content-type': 'application/json' } : {}, body: body && JSON.stringify(body) });
  return r.status === 204 ? null : r.json();
}

// The share of a board's games rated below `rating`, as the server rounds it (down, to 0.1%).
const below = (board, rating) => Math.floor(1000 * board.histogram.filter((h) => h.rating < rating)
  .reduce((sum, h) => sum + h.count, 0) / board.count) / 10;

// The end page of a finished game, once complete: the game click by click as the replay tool
// has it, the history with this game, and where it stands on the server's boards, or why it
// is unranked.
async function endPage(page, label, { verdicts, played, address, ranked, plain }) {
  const complete = await waitFor(page, () => window.discfire.endAt !== null, null, 15000);
  if (!check(`${label}: the end page completes`, complete, await whyNot(page))) return;
  const seen = await page.evaluate(() => ({
    verdicts: window.discfire.game.verdicts,
    marks: [...document.querySelectorAll('#clicks-chart .mark')].map((m) => m.getAttribute('class')),
    games: document.querySelectorAll('#history-chart .game').length,
    history: document.getElementById('history-summary').textContent,
    standing: document.getElementById('standing').textContent,
    day: document.getElementById('standing-day').hidden ? null : document.getElementById('standing-day').textContent,
    game: window.discfire.game,
    own: document.querySelector('#everyone-chart .own title')?.textContent ?? null,
    bars: document.querySelectorAll('#everyone-chart .bar').length,
  }));
  const fields = (list) => JSON.stringify(list.map((v) => [v.disc, v.kind, v.progress, v.target, v.tick, v.clicked]));
  check(`${label}: the end page reads the record to the replay tool's verdicts, burns and targets, in order`,
    fields(seen.verdicts) === fields(verdicts) && verdicts.length > 0,
    `${fields(seen.verdicts).slice(0, 200)} against ${fields(verdicts).slice(0, 200)}`);
  check(`${label}: its clicks chart has a mark per verdict, of its kind, in order`,
    seen.marks.join() === verdicts.map((v) => `mark ${v.kind}`).join(), seen.marks.join());
  check(`${label}: its history counts this game`,
    seen.games === Math.min(30, played + 1) && seen.history.includes(`${played + 1} ゲーム`),
    `${seen.games} dots, ${seen.history}`);
  if (ranked) {
    const a = seen.game.answer;
    const board = await api(address, 'GET', 'ranking');
    check(`${label}: the game is ranked by the server, and the end page says where it stands among all its games`,
      seen.game.state === 'sent' && a && a.of === board.count && a.percentile === below(board, a.rating) &&
      seen.standing.includes(`${a.of} ゲームのうち ${a.percentile}% より上（${a.rank} 位）`),
      `${seen.standing}; ${JSON.stringify(a)}; ${JSON.stringify(board).slice(0, 200)}`);
    check(`${label}: everyone's ratings are drawn, the player's bar marked`,
      seen.own !== null && seen.own.startsWith(`x${a?.rating}:`) && seen.bars >= 10, `${seen.own}, ${seen.bars} bars`);
    if (ranked === 'daily') {
      const day = await api(address, 'GET', `ranking?day=${a?.day?.date}`);
      const n = Math.floor((Date.parse(`${a?.day?.date}T00:00:00Z`) - Date.UTC(2026, 11, 13)) / 86400000) + 1;
      check(`${label}: the day's game says where it stands among the day's players`,
        a?.day && a.day.of === day.count && seen.day?.includes(`#${n}: ${a.day.of} 人のうち`), `${seen.day}; ${JSON.stringify(a?.day)}`);
    }
  } else if (plain) {
    check(`${label}: without a ranking server the end page says the game is unranked, and draws no board`,
      /no ranking server answered/.test(seen.standing) && seen.bars === 0, seen.standing);
  }
}

// A player inside the page, as quick as the frames it sees: it reads each disc's burn from
// its colour and knows the targets as the program draws them (its generator, seeded by the
// start tick, drawn again as discs are settled), clicks what is due until `playMs`, then
// clicks at random until the game is over. Clicks go through the page's own pointer path.
function pagePlayer({ tick, playMs }) {
  const ramp = [];
  for (const f of [(k) => [0, 0x11 * k, 0xFF], (k) => [0, 0xFF, 0xFF - 0x11 * k], (k) => [0x11 * k, 0xFF, 0],
    (k) => [0xFF, 0xFF - 0x11 * k, 0], (k) => [0xFF - 0x11 * k, 0, 0]])
    for (let k = 0; k < 15; k++) ramp.push(f(k));
  let seed = tick >>> 0;
  const draw = () => { seed = (Math.imul(seed, 214013) + 2531011) >>> 0; return (seed >>> 16) & 0x7FFF; };
  const target = [0, 1, 2, 3, 4].map(() => draw() % 30 + 10);
  const judged = [false, false, false, false, false];
  const client = document.getElementById('client');
  const started = performance.now();
  let lastFrame = null, clicks = 0, lastRandom = 0;
  const click = (i) => {
    const r = client.getBoundingClientRect();
    const x = r.left + (40 + 80 * i + 16 + 0.5) * r.width / client.width;
    const y = r.top + (176 + 0.5) * r.height / client.height;
    client.dispatchEvent(new PointerEvent('pointerdown', { button: 0, clientX: x, clientY: y, bubbles: true }));
    client.dispatchEvent(new PointerEvent('pointerup', { button: 0, clientX: x, clientY: y, bubbles: true }));
    clicks++;
  };
  return new Promise((resolve) => {
    const look = () => {
      const d = window.discfire;
      if (d.box || d.exitCode !== null) return resolve({ clicks });
      const f = d.lastFrame;
      if (f && f !== lastFrame) {
        lastFrame = f;
        const px = new Uint8Array(f.pixels);
        const settled = [];
        for (let i = 0; i < 5; i++) {
          const at = ((160 + 26) * f.width + 40 + 80 * i + 16) * 4;
          const burn = ramp.findIndex(([r, g, b]) => px[at] === r && px[at + 1] === g && px[at + 2] === b);
          if (judged[i]) {
            // A fresh disc starts blue: its verdict was settled, and a target drawn for it.
            if (burn >= 0 && burn <= 10) { judged[i] = false; settled.push(i); }
            continue;
          }
          if (burn < 0 || burn === 74) { judged[i] = true; continue; }  // burnt through
          if (performance.now() - started < playMs && burn >= target[i] - 3 && burn <= target[i] + 2) {
            judged[i] = true;
            click(i);
          }
        }
        for (const i of settled) target[i] = draw() % 35 + 30;
      }
      if (performance.now() - started >= playMs && performance.now() - lastRandom > 150) {
        lastRandom = performance.now();
        click(Math.floor(Math.random() * 5));
      }
      requestAnimationFrame(look);
    };
    requestAnimationFrame(look);
  });
}

// A longer game in Chromium, played by pagePlayer at the speeds it can reach, then replayed
// from its record: the same rating and the same last board.
async function longerGame(engine, address) {
  const label = 'Chromium, a longer game';
  const page = await engine.open({ viewport: { width: 800, height: 600 } });
  try {
    const tick = 40961;
    await page.goto(`${address}?tick=${tick}`);
    if (!check(`${label}: the introduction box appears`, await waitFor(page, () => window.discfire.box, null, 20000))) return;
    await clickOk(page);
    await waitFor(page, () => !window.discfire.box && window.discfire.frames > 0);
    const played = await page.evaluate(pagePlayer, { tick, playMs: 60000 });
    const over = await waitBox(page, 'ゲームオーバー', 60000);
    if (!check(`${label}: the game ends`, over, await whyNot(page))) return;
    await page.press('Enter');
    const rating = await waitFor(page, () => {
      const b = window.discfire.box;
      return b && /^あなたは/.test(b.text) && b.text;
    }, null, 10000);
    if (!check(`${label}: the rating box follows`, rating)) return;
    await clickOk(page);
    await waitFor(page, () => window.discfire.exitCode !== null);
    await replaysToSameGame(page, label, rating);
    note(`${label}: ${played.clicks} clicks, ${rating}`);
  } finally {
    await page.close().catch(() => {});
  }
}

// No violation of the content policy during the game, and the policy really in force: an
// inline style is refused, and said to be.
async function policyHeld(page, label) {
  const violations = await page.evaluate(() => window.discfire.violations).catch(() => undefined);
  check(`${label}: no content policy violation during the game`,
    Array.isArray(violations) && !violations.length, JSON.stringify(violations));
  const refused = await page.evaluate(() => new Promise((resolve) => {
    const before = window.discfire.violations.length;
    const style = document.createElement('style');
    style.textContent = '#end { outline: 7px solid red; }';
    document.head.append(style);
    setTimeout(() => resolve(getComputedStyle(document.getElementById('end')).outlineWidth !== '7px' &&
      window.discfire.violations.length > before), 300);
  })).catch((e) => e.message);
  check(`${label}: the content policy is in force: an inline style is refused and reported`, refused === true,
    String(refused));
}

// After one visit, with the server gone: the whole game from the site's service worker, and
// again from the end page's button.
async function offline(engine, d, sound) {
  const server = await startServer();
  const page = await engine.open(d.options);
  const label = `${d.name} offline`;
  try {
    await page.goto(server.address);
    const kept = await waitFor(page, async () => !!(await navigator.serviceWorker.getRegistration())?.active &&
      (await caches.keys()).some((n) => n.startsWith('discfire-')), null, 20000);
    if (!check(`${label}: one visit puts the site under its service worker, cached`, kept, await whyNot(page))) return;
    server.server.kill();
    await new Promise((resolve) => server.server.once('exit', resolve));
    await playDesktop(page, { ...d, name: label, share: false, ranked: null }, server.address, sound);
    if (d.engine === 'chromium')
      check(`${label}: the page is still cross-origin isolated`, await page.evaluate(() => crossOriginIsolated));
    const again = await shown(page, '#again');
    if (again) {
      await page.click((again.left + again.right) / 2, (again.top + again.bottom) / 2);
      const box = await waitFor(page, () => window.discfire.box && window.discfire.exitCode === null &&
        window.discfire.box.text, null, 20000);
      check(`${label}: playing again starts a fresh game`, box && box.startsWith('焼き加減メーター ver.'),
        await whyNot(page));
    }
  } finally {
    server.server.kill();
    await page.close().catch(() => {});
  }
}

// Chromium alone: the music before and after the box with a short song, and the service worker
// that isolates a page whose host sends no headers.
async function chromiumExtras(engine) {
  await installable(engine);
  await update(engine);
  // A short, loud song in the tune's place: silent until the player answers the box (the
  // browser's rule), then heard again from its start each time it ends (MM_MCINOTIFY comes
  // round), and held below full scale.
  const shortSite = join(scratch, 'short-song-site');
  cpSync(site, shortSite, { recursive: true });
  writeFileSync(join(shortSite, 'DISCFIRE.MID'), loudShortSong());
  const short = await startServer(false, shortSite);
  try {
    const page = await engine.open();
    const loud = page.raw;
    const cdp = await loud.context().newCDPSession(loud);
    await loud.goto(short.address);
    await quietly(cdp, `window.discfire.box && window.discfire.music.state === 'waiting'`, true);
    await sleep(300);
    const waiting = await quietly(cdp, `[window.discfire.music.state, window.discfire.music.ops.map((o) => o.op).join()]`);
    check('Chromium: before the box is answered the synthesizer waits for the browser, and no song reaches it',
      waiting[0] === 'waiting' && waiting[1] === 'start', waiting.join(': '));
    await loud.keyboard.press('Enter');
    await loud.waitForFunction(() => window.discfire.music.ops.some((o) => o.op === 'play'), null,
                               { timeout: 5000 }).catch(() => {});
    check('Chromium: the key that answers the box lets the music start',
      await loud.evaluate(() => window.discfire.music.state) === 'sounding');
    const peak = await loudest(page, 4000);
    const heard = await loud.evaluate(() => window.discfire.music.ops.filter((o) => o.song === 1));
    const plays = heard.filter((o) => o.op === 'play');
    const gaps = plays.slice(1).map((p, i) => p.at - plays[i].at);
    check('Chromium: a short song is played again from its start each time it ends',
      plays.length >= 3 && heard.map((o) => o.op).join().startsWith('song,play,stop,rewind,play') &&
      gaps.every((g) => g > 1150 && g < 1450), `${heard.map((o) => o.op)}; gaps ${gaps.map(Math.round)}`);
    check('Chromium: a loud song is held below full scale', peak > 0.5 && peak <= 0.9 + 1e-6, `peak ${peak}`);
    await page.close();
  } finally {
    short.server.kill();
  }

  // A host that sends no headers: the site's service worker adds them after one reload.
  const plain = await startServer(true);
  try {
    const other = await engine.open();
    await other.goto(plain.address);
    const isolated = await waitFor(other, () => window.discfire.box && crossOriginIsolated, null, 20000);
    check('Chromium: without headers from the host, the service worker isolates the page', isolated);
    const path = await waitFor(other, () => window.discfire.path);
    check('Chromium: so isolated, the program runs on the shared-memory path', path === 'shared', `path ${path}`);
    await other.close();

    // The program stops with an error while it plays. Its worker is reached from outside only
    // where it returns to its event loop: on the path without shared memory.
    const stopped = await engine.open({ serviceWorkers: 'block' });
    try {
      await stopped.goto(plain.address);
      await waitFor(stopped, () => window.discfire.box, null, 20000);
      await stopped.press('Enter');
      await waitFor(stopped, () => window.discfire.frames > 0);
      // The page ends the worker at once, which may cut the evaluation's own answer short.
      await stopped.raw.workers()[0].evaluate(() => setTimeout(() => { throw new Error('stopped by the test'); }))
        .catch(() => {});
      await waitFor(stopped, () => !document.getElementById('failure').hidden, null, 5000);
      const said = await notice(stopped);
      check('Chromium: the program stopping mid-game: its message replaces the board',
        said !== null && /stopped with an error/.test(said[1]) && await shown(stopped, '#window') === null,
        JSON.stringify(said));
    } finally {
      await stopped.close();
    }
  } finally {
    plain.server.kill();
  }
}

// Chromium offers to install the site, and the icons it names are the sizes they claim.
async function installable(engine) {
  const server = await startServer();
  const page = await engine.profile(join(scratch, 'profile'));
  try {
    await page.goto(server.address);
    await waitFor(page, async () => window.discfire.box && (await navigator.serviceWorker.getRegistration())?.active,
                  null, 20000);
    const cdp = await page.raw.context().newCDPSession(page.raw);
    const { installabilityErrors: errors } = await cdp.send('Page.getInstallabilityErrors');
    check('Chromium: the site is installable (Page.getInstallabilityErrors reports nothing)', !errors.length,
      JSON.stringify(errors));
    const icons = await page.evaluate(async () => {
      const manifest = await (await fetch(document.querySelector('link[rel=manifest]').href)).json();
      const named = [...manifest.icons.map((i) => [i.src, i.sizes, i.purpose]),
        ...[...document.querySelectorAll('link[rel~=icon], link[rel=apple-touch-icon]')]
          .map((l) => [l.getAttribute('href'), l.sizes.value || '180x180', l.rel])];
      return Promise.all(named.map(([src, sizes, what]) => new Promise((resolve) => {
        const image = new Image();
        image.onload = () => resolve([src, what, sizes, `${image.naturalWidth}x${image.naturalHeight}`]);
        image.onerror = () => resolve([src, what, sizes, 'not loaded']);
        image.src = src;
      })));
    });
    const wrong = icons.filter(([, , sizes, got]) => sizes !== got);
    const purposes = icons.map(([, what]) => what).join();
    check('Chromium: the icons of 192, 512 (and a maskable one), the favicon and the apple-touch-icon load at their sizes',
      !wrong.length && ['192x192', '512x512'].every((s) => icons.some(([, , sizes]) => sizes === s)) &&
      /maskable/.test(purposes) && /apple-touch-icon/.test(purposes) && /icon/.test(purposes), JSON.stringify(icons));
  } finally {
    server.server.kill();
    await page.close().catch(() => {});
  }
}

const buildOf = (dir) => readFileSync(join(dir, 'sw.js'), 'utf8').match(/^const BUILD = "(\w+)";/m)?.[1];

// Build A visited, build B served in its place: the next visit takes B whole, A's cache gone.
async function update(engine) {
  const dir = join(scratch, 'updated-site');
  cpSync(site, dir, { recursive: true });
  const server = await startServer(false, dir);
  const page = await engine.open();
  try {
    await page.goto(server.address);
    await waitFor(page, async () => window.discfire.box && (await navigator.serviceWorker.getRegistration())?.active &&
      (await caches.keys()).length === 1, null, 20000);
    const a = buildOf(dir);
    const index = join(dir, 'index.html');
    writeFileSync(index, readFileSync(index, 'utf8').replace('</body>', '<!-- build B -->\n</body>'));
    const tools = dirname(serveScript);
    execFileSync('python3', [join(tools, 'mkoffline.py'), join(tools, '..', 'platform/backend/web/site/sw.js'), dir]);
    const b = buildOf(dir);
    await page.goto(server.address);
    const taken = await waitFor(page, async (b) => window.discfire.box &&
      document.documentElement.outerHTML.includes('build B') &&
      (await caches.keys()).join() === `discfire-${b}`, b, 20000);
    check('Chromium: a new build is taken on the next visit, the old build\'s cache deleted',
      a && b && a !== b && taken, await page.evaluate(() => caches.keys()).then(String));
    const cached = await page.evaluate(async (name) => {
      const cache = await caches.open(name);
      const out = {};
      for (const request of await cache.keys()) {
        const bytes = await (await cache.match(request)).arrayBuffer();
        out[new URL(request.url).pathname.slice(1)] = [...new Uint8Array(await crypto.subtle.digest('SHA-256', bytes))]
          .map((x) => x.toString(16).padStart(2, '0')).join('');
      }
      return out;
    }, `discfire-${b}`);
    const files = readdirSync(dir, { recursive: true, withFileTypes: true }).filter((e) => e.isFile())
      .map((e) => join(e.parentPath ?? e.path, e.name).slice(dir.length + 1)).filter((f) => f !== 'sw.js');
    const stale = files.filter((f) => cached[f] !== createHash('sha256').update(readFileSync(join(dir, f))).digest('hex'));
    check('Chromium: after the update every file of the site is cached, and each is the new build\'s',
      !stale.length && Object.keys(cached).length === files.length, `differ or missing: ${stale.join(', ')}`);

    // A page of the old build that the new worker took over before the page could listen (its
    // cache is gone): it reloads once, and then plays rather than reload again.
    await page.beforeLoad(() => sessionStorage.setItem('loads', Number(sessionStorage.getItem('loads')) + 1));
    await page.evaluate(async ([name, old]) => {
      const cache = await caches.open(name);
      const kept = await cache.match('index.html');
      const text = (await kept.text()).replace(/(name="discfire-build" content=")\w+/, `$1${old}`);
      await cache.put('index.html', new Response(text, { headers: kept.headers }));
      sessionStorage.setItem('loads', '0');
    }, [`discfire-${b}`, a]);
    await page.goto(server.address);
    const played = await waitFor(page, () => window.discfire.box, null, 20000);
    await sleep(1000);
    const loads = await page.evaluate(() => sessionStorage.getItem('loads'));
    check('Chromium: a page whose build has no cache left reloads once, and no more',
      played && loads === '2', `${loads} loads; ${await whyNot(page)}`);
  } finally {
    server.server.kill();
    await page.close().catch(() => {});
  }
}

// Never a blank page: the site broken as a host, a network or a browser breaks it. Each case:
// its name, how the site is broken (each path has a program of its own), how the page is
// broken before it loads, and the English line expected.
const programs = (dir, ext) => readdirSync(dir).filter((f) => f.startsWith('discfire') && f.endsWith(ext))
  .map((f) => join(dir, f));
const BROKEN = [
  ['a browser without WebAssembly', null, () => { delete window.WebAssembly; }, /cannot run WebAssembly/],
  ['the program\'s .wasm missing', (dir) => programs(dir, '.wasm').forEach((f) => rmSync(f)), null,
   /could not be loaded/],
  ['a corrupt .wasm', (dir) => programs(dir, '.wasm').forEach((f) => writeFileSync(f, 'not a program')), null,
   /could not be loaded/],
  ['the worker\'s script missing', (dir) => rmSync(join(dir, 'worker.js')), null, /could not be loaded/],
  ['the program\'s script missing', (dir) => programs(dir, '.js').forEach((f) => rmSync(f)), null,
   /could not be loaded/],
  // The page's own script never runs: the style sheet shows the notice by itself.
  ['the page\'s script missing', (dir) => rmSync(join(dir, 'page.js')), null, /could not be loaded/],
];

// What the page shows a player: the failure notice's lines, if it is visible.
const notice = (page) => page.evaluate(() => {
  const f = document.getElementById('failure');
  const seen = f && !f.hidden && getComputedStyle(f).visibility === 'visible';
  return seen ? [document.getElementById('failure-ja').textContent,
                 document.getElementById('failure-en').textContent] : null;
});

async function brokenSites() {
  return Promise.all(BROKEN.map(async ([name, breakSite, breakPage, english]) => {
    const dir = join(scratch, name.replace(/\W+/g, '-'));
    cpSync(site, dir, { recursive: true });
    if (breakSite) breakSite(dir);
    return { name, breakPage, english, ...await startServer(false, dir) };
  }));
}

// Each broken site in one engine. A page of WebKitGTK can be neither broken before it loads nor
// have its console read.
async function failures(engine, label, sites) {
  for (const { name, breakPage, english, address } of sites) {
    if (breakPage && !engine.beforeLoad) continue;
    const page = await engine.open();
    try {
      if (breakPage) await page.beforeLoad(breakPage);
      await page.goto(address);
      await waitFor(page, () => {
        const f = document.getElementById('failure');
        return f && !f.hidden && getComputedStyle(f).visibility === 'visible';
      }, null, 15000);
      const said = await notice(page);
      check(`${label}: ${name}: one short message, in Japanese with English beneath`,
        said !== null && /[ぁ-ん]/.test(said[0]) && english.test(said[1]), JSON.stringify(said));
      if (page.console && !name.includes('page\'s script'))
        check(`${label}: ${name}: the detail is in the console`,
          page.console.some((l) => l.includes('焼き加減メーター')), page.console.join('; '));
    } finally {
      await page.close();
    }
  }
}

// Touches through CDP, as a phone's screen sends them: a start and an end apart.
const touch = (cdp, type, [x, y] = []) => cdp.send('Input.dispatchTouchEvent',
  { type, touchPoints: type === 'touchEnd' ? [] : [{ x, y }] });
async function tap(cdp, point) {
  await touch(cdp, 'touchStart', point);
  await touch(cdp, 'touchEnd');
}

// How far an element lies outside the visual viewport (0 or less: inside), and whether the
// page is zoomed or can scroll.
const fitOf = (page, selector) => page.evaluate((s) => {
  const e = document.querySelector(s), v = window.visualViewport, root = document.scrollingElement;
  const r = e.getBoundingClientRect();
  return {
    shown: r.width > 0 && r.height > 0,
    out: Math.max(v.offsetLeft - r.left, v.offsetTop - r.top,
                  r.right - (v.offsetLeft + v.width), r.bottom - (v.offsetTop + v.height)),
    still: v.scale === 1 && window.scrollX === 0 && window.scrollY === 0 &&
           root.scrollWidth <= root.clientWidth && root.scrollHeight <= root.clientHeight,
    at: [r.left, r.top, r.right, r.bottom].map((n) => Math.round(n * 10) / 10),
    viewport: [v.offsetLeft, v.offsetTop, v.width, v.height, v.scale],
    scroll: [root.scrollWidth, root.scrollHeight, window.scrollX, window.scrollY],
  };
}, selector);

async function fits(page, label, selector, what) {
  const f = await fitOf(page, selector);
  return check(`${label}: ${what} lies inside the visual viewport and the page neither zooms nor scrolls`,
    f.shown && f.out <= 0.01 && f.still, JSON.stringify(f));
}

// The portrait hint: one line under the window; none in landscape.
async function hint(page, label, portrait) {
  const [h, w] = [await shown(page, '#hint'), await shown(page, '#window')];
  const v = await page.evaluate(() => [visualViewport.width, visualViewport.height]);
  if (portrait)
    check(`${label}: a line under the window suggests turning the phone`,
      h && w && h.top >= w.bottom && h.bottom <= v[1] && h.left >= 0 && h.right <= v[0], JSON.stringify({ h, w, v }));
  else
    check(`${label}: no hint to turn the phone in landscape`, !h, JSON.stringify(h));
}

// Whether touch-action leaves the browser no gesture of its own (zoom, panning) at a point: it
// takes the element there and every element around it into account.
const gesturesOff = (page, point) => page.evaluate(([x, y]) => {
  for (let e = document.elementFromPoint(x, y); e; e = e.parentElement)
    if (getComputedStyle(e).touchAction === 'none') return true;
  return false;
}, point);

const nextFrames = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));

// The board on an emulated phone, touched: the boxes and the window fit, touches land on the
// pixels under the finger and count when the finger comes down, a double tap does not zoom, a
// rotation fits again.
async function playPhone(engine, phone, landscape, address) {
  const [width, height] = landscape ? [phone.height, phone.width] : [phone.width, phone.height];
  let label = `phone ${width}x${height}@${phone.density}`;
  const page = await engine.open({ viewport: { width, height }, deviceScaleFactor: phone.density,
                                   isMobile: true, hasTouch: true });
  const cdp = await page.raw.context().newCDPSession(page.raw);
  const touchAt = async (id, x, y) => pointIn(await placeOf(page, id), x, y);
  try {
    await page.goto(`${address}?tick=${START_TICK}`);
    if (!check(`${label}: the introduction box appears`, await waitFor(page, () => window.discfire.box, null, 20000),
               await whyNot(page))) return;
    await fits(page, label, '#box', 'the introduction box');
    const ok = await touchAt('box-face', ...await okPixel(page));
    const onBox = await gesturesOff(page, ok);
    await tap(cdp, ok);
    const opened = await waitFor(page, () => !window.discfire.box && window.discfire.frames > 0);
    if (!check(`${label}: a touch on OK closes the box and the window shows`, opened, await whyNot(page))) return;
    await fits(page, label, '#window', 'the window, caption included,');
    await hint(page, label, !landscape);

    // Held on disc 0 before the first tick: the verdict shows while the finger is still down,
    // and it is the replay's.
    const pressed = await page.evaluate(() => window.discfire.presses?.length ?? 0);
    const before = await frame(page, 'lastFrame');
    const n = await page.evaluate(() => window.discfire.frames);
    await touch(cdp, 'touchStart', await touchAt('client', DISC_X[0], DISC_Y));
    await sleep(300);
    const held = await page.evaluate((n) => window.discfire.frames > n, n);
    let verdict = await frame(page, 'lastFrame');
    await touch(cdp, 'touchEnd');
    check(`${label}: a touch held for 300 ms has its verdict on screen before it is lifted`,
      held && discChanged(before, verdict, 0), held ? 'a frame came, disc 0 unchanged' : 'no frame');
    if (!held) {
      await waitFor(page, (n) => window.discfire.frames > n, n, 3000);
      verdict = await frame(page, 'lastFrame');
    }
    const diff = differences(verdict, replays.verdict);
    check(`${label}: a touch on a disc gives it the replay's verdict`, !diff, diff);

    // The corners of each disc's hit box, each touched once.
    const corners = [];
    for (let i = 0; i < DISC_X.length; i++) {
      const [l, t, r, b] = hitBox(i);
      corners.push([l, t], [r, t], [l, b], [r, b]);
    }
    for (const [x, y] of corners) await tap(cdp, await touchAt('client', x, y));
    const got = await pressesSince(page, pressed);
    const want = [[DISC_X[0], DISC_Y], ...corners].map(([x, y]) => ['window', x, y]);
    check(`${label}: touches on the edge pixels of each disc's hit box reach the program on that disc`,
      JSON.stringify(got) === JSON.stringify(want), got ? `sent ${JSON.stringify(got)}` : 'no window.discfire.presses');

    // Above the discs, away from them.
    const spot = await touchAt('client', 297, 100);
    await tap(cdp, spot);
    await sleep(80);
    await tap(cdp, spot);
    await sleep(600);
    const scale = await page.evaluate(() => window.visualViewport.scale);
    check(`${label}: a double tap leaves the page unzoomed`, scale === 1, `scale ${scale}`);
    // Emulated Chromium never zooms on a double tap, even on a page made to zoom, nor opens a
    // menu on a long press: whether a phone would is told by the touch-action the browser
    // finds where the finger lands, and by the page's answer to the menu's event.
    const menu = await page.evaluate(() => !document.getElementById('client').dispatchEvent(
      new MouseEvent('contextmenu', { bubbles: true, cancelable: true })));
    check(`${label}: the browser's own touch gestures and long-press menu are off on the box and on the board`,
      onBox && await gesturesOff(page, spot) && menu, `menu refused: ${menu}`);

    await page.raw.setViewportSize({ width: height, height: width });
    await page.evaluate(nextFrames);
    label = `phone ${width}x${height}@${phone.density} turned to ${height}x${width}`;
    await fits(page, label, '#window', 'the window');
    await hint(page, label, landscape);
    const from = await page.evaluate(() => window.discfire.presses?.length ?? 0);
    const [, , r, b] = hitBox(4);
    await tap(cdp, await touchAt('client', r, b));
    const turned = await pressesSince(page, from);
    check(`${label}: a touch lands on the pixel under the finger`,
      JSON.stringify(turned) === JSON.stringify([['window', r, b]]), JSON.stringify(turned));

    if (phone.ends) {
      let over = null;
      for (const start = Date.now(); !over && Date.now() - start < 20000;) {
        for (const x of DISC_X) {
          if (await page.evaluate(() => window.discfire.box)) break;  // not a tap on its button
          await tap(cdp, await touchAt('client', x, DISC_Y));
        }
        over = await waitBox(page, 'ゲームオーバー', 1000);
      }
      if (check(`${label}: early touches end the game`, over, await whyNot(page))) {
        await fits(page, label, '#box', 'the game over box');
        await tap(cdp, await touchAt('box-face', ...await okPixel(page)));
        const rating = await waitBox(page, 'あなたは０倍速CD-Rです。(笑)', 10000);
        if (check(`${label}: the rating box follows`, rating)) {
          await fits(page, label, '#box', 'the rating box');
          await page.evaluate(() => { window.sameDocument = true; });
          await tap(cdp, await touchAt('box-face', ...await okPixel(page)));
        }
        const code = await waitFor(page, () => !window.sameDocument ? ['reloaded'] :
          window.discfire.exitCode !== null && [window.discfire.exitCode]);
        check(`${label}: the program ends with exit code 0`, code && code[0] === 0, String(code));
    await replaysToSameGame(page, label, RATING);
        // The box answers as the finger lifts and the program ends at once; the end page's
        // button may come up under the finger before the tap's click: it must not press it
        // too and start a new game. A page that lets the click through fails here about one
        // time in three: it is a race.
        await sleep(500);
        check(`${label}: the end page stays up after the tap that answers the last box`,
          await page.evaluate(() => window.sameDocument === true) && await shown(page, '#again') !== null,
          await page.evaluate(() => window.sameDocument ? 'no play-again button' : 'the page was reloaded'));
        if (!landscape) await endFits(page);
      }
    }
    await noErrors(page, label);
  } finally {
    await page.close();
  }
}

// The end page at every phone size of the run, in portrait and in landscape: nothing wider than
// the screen, no sideways scrolling, every button and field large enough for a finger.
async function endFits(page) {
  await waitFor(page, () => window.discfire.endAt !== null, null, 15000);
  for (const phone of PHONES)
    for (const landscape of [false, true]) {
      const [width, height] = landscape ? [phone.height, phone.width] : [phone.width, phone.height];
      await page.raw.setViewportSize({ width, height });
      await page.evaluate(nextFrames);
      const f = await page.evaluate(() => {
        const end = document.getElementById('end'), v = window.visualViewport;
        const boxes = (selector) => [...end.querySelectorAll(selector)]
          .map((e) => [e.id || e.tagName, e.getBoundingClientRect()]).filter(([, r]) => r.width > 0);
        return {
          wide: boxes('*').filter(([, r]) => r.left < -0.5 || r.right > v.width + 0.5).map(([id]) => id),
          small: boxes('button, input').filter(([, r]) => r.width < 44 || r.height < 44).map(([id]) => id),
          sideways: end.scrollWidth > end.clientWidth || document.scrollingElement.scrollWidth > v.width,
          scale: v.scale,
          parts: ['clicks', 'history', 'everyone'].filter((id) => !document.getElementById(id).hidden),
        };
      });
      check(`end page on a phone at ${width}x${height}: it fits the screen's width, every button large enough for a finger`,
        !f.wide.length && !f.small.length && !f.sideways && f.scale === 1 && f.parts.length === 3, JSON.stringify(f));
    }
}

// A press on an element of the page, scrolled into view first as a player would; false when
// it is not shown.
async function pressOn(page, selector) {
  const at = await page.evaluate((s) => {
    const e = document.querySelector(s);
    if (!e) return null;
    e.scrollIntoView({ block: 'center' });
    const r = e.getBoundingClientRect();
    return r.width > 0 ? [r.left + r.width / 2, r.top + r.height / 2] : null;
  }, selector);
  if (at) await page.click(...at);
  return !!at;
}

// A game ended quickly by ten early clicks, the two boxes after it answered with Enter, the
// end page awaited: '' once it is complete, else what did not come.
async function endEarly(page) {
  if (!await waitFor(page, () => !window.discfire.box && window.discfire.frames > 0)) return 'no window';
  for (const x of DISC_X) await clickClient(page, x, DISC_Y);
  await sleep(3500);  // the early verdicts settle, the discs start again
  for (const x of DISC_X) await clickClient(page, x, DISC_Y);
  if (!await waitBox(page, 'ゲームオーバー')) return `no game over: ${await whyNot(page)}`;
  await page.press('Enter');
  if (!await waitFor(page, () => /^あなたは/.test(window.discfire.box?.text), null, 10000)) return 'no rating box';
  await page.press('Enter');
  if (!await waitFor(page, () => window.discfire.exitCode !== null, null, 10000)) return 'the program did not end';
  return await waitFor(page, () => window.discfire.endAt !== null, null, 15000) ? ''
    : `the end page did not complete: ${JSON.stringify(await page.evaluate(() => window.discfire.game))}`;
}

// The ranking in Chromium beyond one game, in one browser: a server that does not answer; a
// name given on one end page shown, as text, on the day's board after the next game; that game
// taken back; a game finished while the server is away, sent once it is back; and the history
// of the three kept across the visits. The server restarted, as it is now.
async function rankedExtras(engine, ranking) {
  const label = 'Chromium, ranked';
  const page = await engine.open({ viewport: { width: 800, height: 600 },
                                   permissions: ['clipboard-read', 'clipboard-write'] });
  const NAME = '<b>焼</b>&amp;';
  const text = (id) => page.evaluate((id) => document.getElementById(id).textContent, id);
  try {
    // After one visit the site comes from its service worker; the session's request hangs.
    await page.goto(ranking.address);
    await waitFor(page, async () => window.discfire.box && (await navigator.serviceWorker.getRegistration())?.active &&
      (await caches.keys()).length === 1, null, 20000);
    ranking.server.kill('SIGSTOP');
    try {
      await page.goto(ranking.address);
      await waitFor(page, () => window.discfire.box, null, 20000);
      await page.press('Enter');
      const started = await waitFor(page, () => window.discfire.frames > 0, null, 3000);
      const note = await waitFor(page, () => window.discfire.play.state === 'no server' &&
        document.getElementById('note').textContent, null, 3000);
      check(`${label}: a server that does not answer: the game starts at once, unranked, and one quiet line says so`,
        started && /Unranked: no ranking server/.test(note), `${started}; ${note}`);
    } finally {
      ranking.server.kill('SIGCONT');
    }

    // A free game, then a name given on its end page.
    let { box } = await openGame(page, ranking.address, 'free');
    if (!check(`${label}: the first game starts`, box)) return ranking;
    await page.press('Enter');
    let ended = await endEarly(page);
    if (!check(`${label}: the first game ends`, !ended, ended)) return ranking;
    await page.evaluate((name) => { document.getElementById('nickname').value = name; }, NAME);
    await pressOn(page, '#save-name');
    check(`${label}: a name given on the end page is remembered`, /覚えました/.test(await text('name-said')));
    // The game is on the board already: the name goes on it there too.
    const onGame = await waitFor(page, () => /on this game and/.test(document.getElementById('name-said').textContent),
                                null, 10000);
    const top = (await api(ranking.address, 'GET', 'ranking')).top;
    check(`${label}: a name given on a ranked game's end page is put on that stored game, and the page says so`,
      onGame && top.some((t) => t.nickname === NAME), `${await text('name-said')}; ${JSON.stringify(top)}`);

    // The day's game from the end page's button, named; the day's board shows the name as text.
    await pressOn(page, '#daily');
    await waitFor(page, () => /[?]daily$/.test(location.href) && window.discfire.box && window.discfire.play.tick !== null,
                  null, 20000);
    await page.press('Enter');
    ended = await endEarly(page);
    if (!check(`${label}: the day's game, from the end page's button, ends`, !ended, ended)) return ranking;
    const named = await page.evaluate(() => [...document.querySelectorAll('#top-list li')]
      .map((li) => [li.querySelector('.name').textContent, li.querySelectorAll('*').length, li.className]));
    // The player's own entry: score, name and the mark that it is theirs, and nothing else.
    check(`${label}: the day's board shows the name given, as text, marked as the player's own`,
      named.some(([name, elements, mine]) => name === NAME && elements === 3 && mine === 'mine') &&
      !/<b>/.test(await page.evaluate(() => document.getElementById('top-list').innerHTML.replace(/&lt;/g, ''))),
      JSON.stringify(named));
    const game = await page.evaluate(() => window.discfire.game);
    await pressOn(page, '#share');
    const copied = await waitFor(page, () => document.getElementById('shared').textContent === 'コピーしました。' &&
      navigator.clipboard.readText(), null, 5000);
    const day = Math.floor((Date.parse(`${game.day}T00:00:00Z`) - Date.UTC(2026, 11, 13)) / 86400000) + 1;
    check(`${label}: the day's game is shared with the day's number, its squares and the day's address`,
      copied === `${shared(game.ratingText, game.verdicts, day)}\n${ranking.address}?daily`, JSON.stringify(copied));

    // Taken back: a second press within five seconds.
    const all = (await api(ranking.address, 'GET', 'ranking')).count;
    const back = await pressOn(page, '#take-back') && await pressOn(page, '#take-back');
    const taken = await waitFor(page, () => window.discfire.game.state === 'taken back', null, 5000);
    check(`${label}: a game taken back leaves the server's board, and the end page says so`,
      back && taken && (await api(ranking.address, 'GET', 'ranking')).count === all - 1 &&
      /taken back/.test(await text('standing')), `${all}; ${await text('standing')}`);

    // The server goes away during a game: the game waits in the browser, and goes once the
    // server is back and the site visited again.
    ({ box } = await openGame(page, ranking.address, 'free'));
    await page.press('Enter');
    await waitFor(page, () => window.discfire.frames > 0);
    await stop(ranking.server);
    ended = await endEarly(page);
    if (!check(`${label}: a game with the server gone ends`, !ended, ended)) return ranking;
    check(`${label}: with the server gone, the end page says the game will be sent when it is back`,
      /will be sent when it is back/.test(await text('standing')) && /送信待ち 1/.test(await text('history-summary')),
      `${await text('standing')}; ${await text('history-summary')}`);
    // A name saved meanwhile goes with the waiting game.
    await page.evaluate(() => { document.getElementById('nickname').value = 'まちびと'; });
    await pressOn(page, '#save-name');
    const waitingName = await page.evaluate(() => JSON.parse(localStorage.getItem('discfire-outbox')).at(-1).nickname);
    check(`${label}: a name saved while the game waits is sent with it, and the page says so`,
      waitingName === 'まちびと' && /when it is sent/.test(await text('name-said')), `${waitingName}; ${await text('name-said')}`);
    const games = await page.evaluate(() => [document.querySelectorAll('#history-chart .game').length,
                                             document.getElementById('history-summary').textContent]);
    check(`${label}: the history keeps every game of the visits`, games[0] === 3 && games[1].includes('3 ゲーム'),
      JSON.stringify(games));
    ranking = await startRanking(ranking.db, ranking.port);
    const before = (await api(ranking.address, 'GET', 'ranking')).count;
    await page.goto(ranking.address);
    await waitFor(page, () => window.discfire.box, null, 20000);
    const sent = await waitFor(page, () => window.discfireRanking.history().games.at(-1).state === 'sent', null, 10000);
    check(`${label}: once the server is back, the waiting game is sent and ranked`,
      sent && (await api(ranking.address, 'GET', 'ranking')).count === before + 1);

    // Gone again for the next game, and back on a database that never issued its session: the
    // waiting game can no longer be ranked; it is dropped, and the page says so as it starts.
    ({ box } = await openGame(page, ranking.address, 'free'));
    await page.press('Enter');
    await waitFor(page, () => window.discfire.frames > 0);
    await stop(ranking.server);
    ended = await endEarly(page);
    if (!check(`${label}: a second game with the server gone ends`, !ended, ended)) return ranking;
    const kept = ranking;
    ranking = await startRanking(join(scratch, 'ranking-new.db'), kept.port);
    await page.goto(ranking.address);
    const said = await waitFor(page, () => !document.getElementById('note').hidden &&
      document.getElementById('note').textContent, null, 10000);
    check(`${label}: a waiting game the server can no longer rank is dropped, and the page says so as it starts`,
      /1 game waiting to be ranked could not be, and was dropped/.test(said) &&
      await page.evaluate(() => window.discfireRanking.history().games.at(-1).state) === 'dropped', String(said));
    await stop(ranking.server);
    ranking = await startRanking(kept.db, kept.port);
    await noErrors(page, label);
    await policyHeld(page, label);
  } finally {
    await page.close().catch(() => {});
  }
  return ranking;
}

// However an engine or its driver fails, the run ends: a hung run would hold CI to its limit.
const WATCHDOG_MINUTES = 15;
setTimeout(() => {
  check(`the run ends within ${WATCHDOG_MINUTES} minutes`, false);
  console.log(`${passed} passed, ${failed} failed`);
  stopAll();
  process.exit(1);
}, WATCHDOG_MINUTES * 60000).unref();

async function main() {
  replays.first = replayFrame('first', { at: 0 });
  replays.verdict = replayFrame('verdict', { at: 200 }, ['--click', `100:${DISC_X[0]}:${DISC_Y}`]);
  const isolated = await startServer();
  const plain = await startServer(true);
  let ranking = await startRanking(join(scratch, 'ranking.db'));
  const broken = await brokenSites();
  const sink = await startNullSink(join(scratch, 'pulse'));
  if (!sink) note('no PulseAudio null sink: Firefox and WebKitGTK have no audio output');
  const launch = { chromium, firefox: () => firefox(sink), webkitgtk: () => webkitgtk(sink) };
  try {
    for (const name of ['chromium', 'firefox', 'webkitgtk']) {
      let engine;
      try {
        engine = await launch[name]();
        for (const d of DESKTOPS.filter((d) => d.engine === name)) {
          const page = await engine.open(d.options);
          try {
            await playDesktop(page, d, d.plain ? plain.address : d.ranked ? ranking.address : isolated.address,
                              name === 'chromium' || !!sink);
          } catch (e) {
            check(`${d.name}: the game plays through`, false, e.message.split('\n')[0]);
          } finally {
            await page.close().catch(() => {});
          }
        }
        for (const d of DESKTOPS.filter((d) => d.engine === name && d.offline)) {
          try {
            await offline(engine, d, name === 'chromium' || !!sink);
          } catch (e) {
            check(`${d.name} offline: the checks complete`, false, e.message.split('\n')[0]);
          }
        }
        await failures(engine, DESKTOPS.find((d) => d.engine === name).name, broken);
        if (name !== 'chromium') continue;
        await chromiumExtras(engine);
        try {
          ranking = await rankedExtras(engine, ranking);
        } catch (e) {
          check('Chromium, ranked: the checks complete', false, e.message.split('\n')[0]);
        }
        try {
          await longerGame(engine, isolated.address);
        } catch (e) {
          check('Chromium, a longer game: the checks complete', false, e.message.split('\n')[0]);
        }
        for (const phone of PHONES)
          for (const landscape of [false, true]) {
            try {
              await playPhone(engine, phone, landscape, ranking.address);
            } catch (e) {
              check(`phone ${phone.width}x${phone.height}${landscape ? ' landscape' : ''}: the checks complete`,
                false, e.message.split('\n')[0]);
            }
          }
      } catch (e) {
        check(`${name}: the engine runs`, false, e.message.split('\n')[0]);
      } finally {
        await engine?.close().catch(() => {});
      }
    }
  } finally {
    for (const { server } of [isolated, plain, ...broken]) server.kill();
    for (const server of rankingServers) server.kill('SIGCONT') && server.kill();
    stopAll();
    rmSync(scratch, { recursive: true, force: true });
  }
}

const started = Date.now();
try {
  await main();
} catch (e) {
  check('the run completes', false, e.message.split('\n')[0]);
}
console.log(`(${Math.round((Date.now() - started) / 1000)} s)`);
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

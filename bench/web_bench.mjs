// The web build measured on this machine, in every engine the tests drive and on both paths,
// side by side in one run: the site's bytes, navigation to the introduction box, a press to
// its presented verdict (mouse, and a finger on an emulated phone), the browser's CPU at
// speed 1 (with the music and without the tune), and the timer benchmark (tick_rate, the board
// painted on every tick) with the browser's CPU at 1 ms ticks. The browser's CPU is that of
// every process it started. Figures go in docs/benchmarks.md; nothing here passes or fails.
// And the site after one visit in Chromium: reloads with the server gone, and what a second
// visit with nothing changed asks of the server; the way to the introduction box, stage by
// stage; and ranked games against discfire-server on loopback, from the answer to the rating
// box to the end page complete.
//   node web_bench.mjs SITE_DIR TICK_RATE_DIR SERVE_SCRIPT RANKING_SERVER [--offline]
//   node web_bench.mjs SITE_DIR TICK_RATE_DIR SERVE_SCRIPT RANKING_SERVER --navigation OTHER_SITE
// (make bench-web). --offline: the sizes and the visits after the first only. --navigation:
// the way to the introduction box alone, OTHER_SITE (another build's) and SITE_DIR alternately.
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { gzipSync } from 'node:zlib';
import * as engines from './engines.mjs';

const [site, benchDir, serveScript, rankingProgram, only, otherSite] = process.argv.slice(2);
// What the fast path fetches before the introduction box shows; the path without shared
// memory fetches its own program in place of discfire.js/.wasm.
const BEFORE_BOX = ['index.html', 'page.css', 'boot.js', 'music.js', 'ranking.js', 'page.js', 'worker.js',
                    'discfire.js', 'discfire.wasm', 'DISCFIRE.MID'];
const FALLBACK = ['discfire-async.js', 'discfire-async.wasm'];
const TICKS_PER_SECOND = 100;  // USER_HZ
const DISC_X = [56, 136, 216, 296, 376];

// Each engine on each path it takes: `plain` serves without isolation headers, and the
// browser is kept from isolating the page with the site's service worker.
const RUNS = [
  { name: 'Chromium, shared memory', engine: 'chromium', fast: true },
  { name: 'Chromium, messages', engine: 'chromium', plain: true, options: { serviceWorkers: 'block' } },
  { name: 'Firefox, shared memory', engine: 'firefox', fast: true },
  { name: 'Firefox, messages', engine: 'firefox', plain: true, noServiceWorkers: true },
  { name: 'WebKitGTK, messages', engine: 'webkitgtk' },
];

const gz = (path) => gzipSync(readFileSync(path), { level: 9 }).length;
const kib = (bytes) => `${(bytes / 1024).toFixed(0)} KiB`;
function files(dir) {
  return readdirSync(dir).flatMap((f) => statSync(join(dir, f)).isDirectory()
    ? files(join(dir, f)) : [join(dir, f)]);
}
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

// CPU seconds of every process this one started (the browsers and their drivers), less the
// servers'.
const servers = new Set();
function browserCpu() {
  const parent = new Map(), cpu = new Map();
  for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p))) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      parent.set(Number(pid), Number(fields[1]));
      cpu.set(Number(pid), (Number(fields[11]) + Number(fields[12])) / TICKS_PER_SECOND);
    } catch { /* gone */ }
  }
  let total = 0;
  for (const [pid, seconds] of cpu) {
    if (pid === process.pid) continue;
    for (let p = pid; p > 1 && !servers.has(p); p = parent.get(p) ?? 0)
      if (p === process.pid) { total += seconds; break; }
  }
  return total;
}

async function cpuFor(ms) {
  const cpu0 = browserCpu(), t0 = Date.now();
  await sleep(ms);
  return (browserCpu() - cpu0) / ((Date.now() - t0) / 1000);
}

// `log`: the requests the server answers are kept in `requests`, as "GET /path 200".
async function serve(dir, plain, log = false) {
  const server = spawn('python3', [serveScript, dir, '--port', '0', ...(plain ? ['--plain'] : []),
                                   ...(log ? ['--log'] : [])],
                       { stdio: ['ignore', 'pipe', 'inherit'] });
  servers.add(server.pid);
  const lines = createInterface({ input: server.stdout });
  const address = await new Promise((resolve) => lines.once('line', resolve));
  const requests = [];
  lines.on('line', (line) => requests.push(line));
  return { server, address: address.trim(), requests };
}

// `run(dir)` on a copy of the site that `change(dir)` has altered.
async function inCopy(change, run) {
  const dir = mkdtempSync(join(tmpdir(), 'discfire-web-bench-'));
  try {
    cpSync(site, dir, { recursive: true });
    change(dir);
    return await run(dir);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

async function launch(r) {
  if (r.engine === 'firefox')
    return engines.firefox(null, r.noServiceWorkers ? { 'dom.serviceWorkers.enabled': false } : {});
  return engines[r.engine]();
}

// `dir` served as the run says, a browser of its own, and `body(page, open)` on a page opened
// there; `open()` opens another.
async function onPage(r, dir, body, options = {}) {
  const { server, address } = await serve(dir, r.plain);
  const browser = await launch(r);
  try {
    const open = async () => {
      const page = await browser.open({ ...r.options, ...options });
      await page.goto(address);
      return page;
    };
    return await body(await open(), open);
  } finally {
    await browser.close().catch(() => {});
    server.kill();
    servers.delete(server.pid);
  }
}

async function until(page, fn, arg, timeout = 30000) {
  for (const start = Date.now(); Date.now() - start < timeout; await sleep(100))
    if (await page.evaluate(fn, arg)) return true;
  throw new Error(`timed out waiting for ${fn}`);
}

async function answerBox(page) {
  await until(page, () => window.discfire && window.discfire.box);
  await page.press('Enter');
  await until(page, () => !window.discfire.box && window.discfire.frames > 0);
}

// tick_rate in place of the game on both paths: its table, and the browser's CPU while it
// ticks at 1 ms.
async function tickRate(r) {
  return inCopy((dir) => {
    cpSync(join(benchDir, 'tick_rate.js'), join(dir, 'discfire.js'));
    cpSync(join(benchDir, 'tick_rate.wasm'), join(dir, 'discfire.wasm'));
    cpSync(join(benchDir, 'tick_rate-async.js'), join(dir, 'discfire-async.js'));
    cpSync(join(benchDir, 'tick_rate-async.wasm'), join(dir, 'discfire-async.wasm'));
  }, (dir) => onPage(r, dir, async (page) => {
    // Read every 200 ms, and not at all while the CPU at 1 ms is counted: a driver's call is
    // work for the browser too (WebKitWebDriver's most of all).
    const printed = () => page.evaluate(() => window.discfire ? window.discfire.output : []);
    let rows = [], cpuAt1 = null;
    for (const start = Date.now(); Date.now() - start < 120000; await sleep(200)) {
      rows = await printed();
      if (cpuAt1 === null && rows.some((l) => /^\s+100 /.test(l))) {
        await sleep(300);  // well into the 3 s at 1 ms
        cpuAt1 = await cpuFor(2000);
      }
      if (await page.evaluate(() => window.discfire.exitCode !== null)) break;
    }
    const path = await page.evaluate(() => window.discfire.path);
    const rate = (speed) => {
      const row = rows.find((l) => new RegExp(`^\\s+${speed} `).test(l));
      return row ? Number(row.trim().split(/\s+/)[3]) : NaN;
    };
    return { path, rows, at1: rate(1024), at10: rate(100), cpuAt1 };
  }));
}

// The browser's CPU over 20 s with the board up at speed 1, in a site without the tune.
async function idleCpu(r) {
  return inCopy((dir) => rmSync(join(dir, 'DISCFIRE.MID')), (dir) => onPage(r, dir, async (page) => {
    await answerBox(page);
    await sleep(1000);
    return cpuFor(20000);
  }));
}

// The same browser on an empty page of the same server: what the browser costs by itself.
async function blankCpu(r) {
  const dir = mkdtempSync(join(tmpdir(), 'discfire-web-blank-'));
  try {
    cpSync(join(site, 'page.css'), join(dir, 'index.html'));  // any small file will do
    return await onPage(r, dir, async () => {
      await sleep(1000);
      return cpuFor(20000);
    });
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Where the way to the introduction box goes, in ms from the navigation: the page's own
// scripts run, the program's worker made and told which program, its .wasm answered, its
// script loaded, the program instantiated and running, its box on the page.
const STAGES = [['page ready', 'ready'], ['worker made', 'workerAt'], ['worker told', 'pathAt'],
                ['.wasm answered', 'answered'], ['program\'s script loaded', 'imported'],
                ['instantiated', 'compiled'], ['program running', 'running'], ['box shown', 'firstBoxAt']];
const stagesOf = () => {
  const d = window.discfire, n = performance.getEntriesByType('navigation')[0];
  return { ready: n.domContentLoadedEventStart, workerAt: d.workerAt, pathAt: d.pathAt, ...d.times,
           firstBoxAt: d.firstBoxAt };
};

// Navigation to the introduction box in Chromium (shared memory), 11 rounds, each visit in a
// new context of its own, nothing cached: in each round every site of `sites` ([label,
// folder]), each way. Chromium loads its own omnibox's page in a renderer of its own as a
// window opens, half a second of a core here: navigated at once, the page shares the machine
// with that; navigated a second later, as in a player's open tab, it does not.
const WAYS = [['navigated as its window opens', 0], ['navigated a second after', 1000]];
async function navigation(sites) {
  const served = await Promise.all(sites.map(([, dir]) => serve(dir, false)));
  const browser = await launch(RUNS[0]);
  const results = sites.map(() => WAYS.map(() => ({ box: [], stages: [] })));
  try {
    for (let run = 0; run < 11; run++) {
      for (const [i, { address }] of served.entries()) {
        for (const [way, [, settle]] of WAYS.entries()) {
          const page = await browser.open();
          await sleep(settle);
          await page.goto(address);
          await until(page, () => window.discfire && window.discfire.firstBoxAt !== null);
          results[i][way].box.push(await page.evaluate(() => window.discfire.firstBoxAt));
          results[i][way].stages.push(await page.evaluate(stagesOf));
          await page.close();
        }
      }
    }
  } finally {
    await browser.close().catch(() => {});
    for (const { server } of served) {
      server.kill();
      servers.delete(server.pid);
    }
  }
  return sites.flatMap(([label], i) => WAYS.flatMap(([name], way) => {
    const { box, stages } = results[i][way];
    return [`navigation to the introduction box${label}, ${name}, 11 runs: median ${(median(box) / 1000).toFixed(3)} s ` +
            `(${box.map((t) => (t / 1000).toFixed(3)).join(', ')})`,
            `  by stage, medians in ms from the navigation: ${STAGES.map(([stage, key]) =>
              `${stage} ${median(stages.map((s) => s[key] ?? NaN)).toFixed(0)}`).join(', ')}`];
  }));
}

async function chromiumOnly(r) {
  const out = await navigation([['', site]]);
  await onPage(r, site, async (page) => {
    await answerBox(page);
    await sleep(300);
    const latencies = [];
    for (const x of DISC_X.slice(0, 3)) {
      const at = await page.evaluate(() => window.discfire.presentedAt);
      const c = await page.raw.locator('#client').boundingBox();
      await page.click(c.x + (x + 0.5) * c.width / 594, c.y + 176.5 * c.height / 275);
      await until(page, (p) => window.discfire.presentedAt > p && window.discfire.presentedAt > window.discfire.clickAt, at);
      latencies.push(await page.evaluate(() => window.discfire.presentedAt - window.discfire.clickAt));
    }
    out.push(`click to presented verdict: ${latencies.map((t) => t.toFixed(1)).join(', ')} ms`);
    const music = await page.evaluate(() => window.discfire.music.state);
    out.push(`CPU of the browser at speed 1, music ${music}, 20 s: ${((await cpuFor(20000)) * 100).toFixed(1)}%`);
  });
  // A finger on an emulated phone: the touch's start to the verdict on the canvas.
  await onPage(r, site, async (page) => {
    await answerBox(page);
    await sleep(300);
    const cdp = await page.raw.context().newCDPSession(page.raw);
    const latencies = [];
    for (const x of DISC_X) {
      const at = await page.evaluate(() => window.discfire.presentedAt);
      const c = await page.raw.locator('#client').boundingBox();
      const point = { x: c.x + (x + 0.5) * c.width / 594, y: c.y + 176.5 * c.height / 275 };
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchStart', touchPoints: [point] });
      await until(page, (p) => window.discfire.presentedAt > p && window.discfire.presentedAt > window.discfire.clickAt, at);
      latencies.push(await page.evaluate(() => window.discfire.presentedAt - window.discfire.clickAt));
      await cdp.send('Input.dispatchTouchEvent', { type: 'touchEnd', touchPoints: [] });
    }
    out.push(`touch start to presented verdict, phone 390x664 at density 3: ` +
             `${latencies.map((t) => t.toFixed(1)).join(', ')} ms (median ${median(latencies).toFixed(1)}; a frame: 16.7 ms)`);
  }, { viewport: { width: 390, height: 664 }, deviceScaleFactor: 3, isMobile: true, hasTouch: true });
  return out;
}

// discfire-server on a database of its own in `dir`, on loopback.
async function ranking(dir) {
  const server = spawn(rankingProgram, ['--listen', '127.0.0.1:0', '--db', `sqlite:${join(dir, 'ranking.db')}`,
                                        '--site', site], { stdio: ['ignore', 'pipe', 'ignore'] });
  servers.add(server.pid);
  const address = await new Promise((resolve) => createInterface({ input: server.stdout }).once('line', resolve));
  return { server, address: address.trim() };
}

// Ranked games in Chromium on the shared-memory path, each ended by ten early clicks: from the
// key that answers the rating box to the program's end, to the browser's own parts of the end
// page (rating, clicks, history), to the server's answer to the game, to its boards, to the
// end page complete.
async function endPage(runs = 5) {
  const dir = mkdtempSync(join(tmpdir(), 'discfire-web-bench-ranking-'));
  const { server, address } = await ranking(dir);
  const browser = await engines.chromium();
  const rows = [];
  try {
    for (let run = 0; run < runs; run++) {
      const page = await browser.open({ viewport: { width: 800, height: 600 } });
      await page.goto(address);
      await until(page, () => window.discfire?.box && window.discfire.play.tick !== null);
      await page.press('Enter');
      await until(page, () => !window.discfire.box && window.discfire.frames > 0);
      const c = await page.raw.locator('#client').boundingBox();
      const early = async () => {
        for (const x of DISC_X) await page.click(c.x + (x + 0.5) * c.width / 594, c.y + 176.5 * c.height / 275);
      };
      await early();
      await sleep(3500);
      await early();
      await until(page, () => window.discfire.box?.text === 'ゲームオーバー');
      await page.press('Enter');
      await until(page, () => /^あなたは/.test(window.discfire.box?.text ?? ''));
      await sleep(200);  // a player reads it
      await page.press('Enter');
      await until(page, () => window.discfire.endAt !== null);
      rows.push(await page.evaluate(() => {
        const d = window.discfire, t = d.game.times, from = d.answeredAt;
        return { exit: d.exitAt - from, shown: t.shown - from, sent: t.sent - from, boards: t.boards - from,
                 complete: d.endAt - from, state: d.game.state };
      }));
      await page.close();
    }
  } finally {
    await browser.close().catch(() => {});
    server.kill();
    rmSync(dir, { recursive: true, force: true });
  }
  const ms = (v) => `${v.toFixed(1)}`;
  return [`end page complete after the rating box's answer, ${runs} ranked games, discfire-server on loopback: ` +
    `median ${ms(median(rows.map((r) => r.complete)))} ms (${rows.map((r) => ms(r.complete)).join(', ')}; ` +
    `${rows.filter((r) => r.state === 'sent').length} ranked)`,
    `  by stage, medians in ms after the answer: program ended ${ms(median(rows.map((r) => r.exit)))}, ` +
    `the browser's own parts drawn ${ms(median(rows.map((r) => r.shown)))}, the game ranked ` +
    `${ms(median(rows.map((r) => r.sent)))}, the boards in ${ms(median(rows.map((r) => r.boards)))}`];
}

async function afterOneVisit() {
  const out = [];
  const { server, address, requests } = await serve(site, false, true);
  servers.delete(server.pid);
  const browser = await engines.chromium();
  try {
    const page = await browser.open();
    await page.goto(address);
    // The first visit's own requests all done: the synthesizer loaded.
    await until(page, async () => window.discfire?.box && ['waiting', 'sounding'].includes(window.discfire.music.state) &&
      (await navigator.serviceWorker.getRegistration())?.active && (await caches.keys()).length === 1);
    requests.length = 0;
    await page.goto(address);
    await until(page, () => window.discfire && window.discfire.box);
    await sleep(3000);  // the worker's update check, and anything asked late
    const bytes = requests.filter((r) => r.endsWith(' 200'))
      .reduce((sum, r) => sum + statSync(join(site, r.split(' ')[1].replace(/^\/$/, '/index.html'))).size, 0);
    out.push(`second visit, nothing changed: the server answered ${requests.join(', ') || 'nothing'} ` +
             `(${bytes} bytes of files)`);
    server.kill();
    // Every answer the page has is counted, and every request that failed for want of the server.
    const left = [];
    page.raw.on('requestfailed', (r) => left.push(`${r.url()} ${r.failure()?.errorText}`));
    page.raw.on('response', (r) => { if (!r.fromServiceWorker()) left.push(`${r.url()} ${r.status()}`); });
    const times = [];
    for (let run = 0; run < 11; run++) {
      await page.goto(`${address}?run=${run}`);
      await until(page, () => window.discfire && window.discfire.firstBoxAt !== null);
      times.push(await page.evaluate(() => window.discfire.firstBoxAt));
    }
    out.push(`offline reload to the introduction box, 11 runs: median ${(median(times) / 1000).toFixed(3)} s ` +
             `(${times.map((t) => (t / 1000).toFixed(3)).join(', ')}); requests not answered by the service worker: ${left.join(', ') || 'none'}`);
  } finally {
    await browser.close().catch(() => {});
    server.kill();
  }
  return out;
}

async function main() {
  const before = BEFORE_BOX.reduce((sum, f) => sum + gz(join(site, f)), 0);
  const fallback = FALLBACK.reduce((sum, f) => sum + gz(join(site, f)), 0);
  const whole = files(site).reduce((sum, f) => sum + gz(f), 0);
  console.log(`bytes before the introduction box, fast path (gzip -9): ${kib(before)}`);
  console.log(`the path without shared memory's own program (gzip -9): ${kib(fallback)}`);
  console.log(`whole site (gzip -9): ${kib(whole)}`);
  console.log(`load average at the start: ${loadAverage()}`);
  if (only === '--navigation') {
    for (const line of await navigation([[` (${otherSite})`, otherSite], [` (${site})`, site]])) console.log(line);
    console.log(`load average at the end: ${loadAverage()}`);
    engines.stopAll();
    return;
  }
  for (const line of await afterOneVisit().catch((e) => [`after one visit: failed: ${e.message.split('\n')[0]}`]))
    console.log(line);
  if (only === '--offline') {
    engines.stopAll();
    return;
  }
  for (const line of await endPage().catch((e) => [`the end page: failed: ${e.message.split('\n')[0]}`]))
    console.log(line);

  const table = [];
  for (const r of RUNS) {
    try {
      const ticks = await tickRate(r);
      const idle = await idleCpu(r);
      const blank = r.plain ? null : await blankCpu(r);
      table.push(`| ${r.name} | ${ticks.path} | ${ticks.at1.toFixed(1)} | ${ticks.at10.toFixed(2)} | ` +
                 `${ticks.cpuAt1 === null ? '-' : (ticks.cpuAt1 * 100).toFixed(0) + '%'} | ${(idle * 100).toFixed(1)}% | ` +
                 `${blank === null ? '' : (blank * 100).toFixed(1) + '%'} |`);
      console.log(`${r.name} (path ${ticks.path}):`);
      for (const row of ticks.rows) console.log(`  ${row}`);
      if (r.fast && r.engine === 'chromium')
        for (const line of await chromiumOnly(r)) console.log(line);
    } catch (e) {
      table.push(`| ${r.name} | failed: ${e.message.split('\n')[0]} | | | | | |`);
    }
  }
  console.log('\n| engine, path asked | path taken | ticks/s at 1 ms | ticks/s at 10 ms | CPU at 1 ms | ' +
              'CPU at speed 1, silent | CPU on an empty page |');
  console.log('|---|---|---:|---:|---:|---:|---:|');
  for (const row of table) console.log(row);
  console.log(`load average at the end: ${loadAverage()}`);
  engines.stopAll();
}

await main();

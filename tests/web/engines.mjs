// The three browser engines behind one small interface, so that one harness plays the site in
// each. A page has goto(url), evaluate(fn, arg), click(x, y) (a left click at CSS px of the
// viewport), press(key), errors (the script errors its engine reports) and close(); where the
// engine's driver can, console (its errors) and beforeLoad(fn).
// Chromium goes through playwright-core, whose device emulation and CDP the phones need;
// Firefox through puppeteer-core over WebDriver BiDi; WebKitGTK through WebKitWebDriver's
// HTTP API with fetch: a few lines of client in place of a Python process and a second
// harness beside this one.
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { createServer } from 'node:net';
import { join } from 'node:path';
import { chromium as playwrightChromium } from 'playwright-core';
import puppeteer from 'puppeteer-core';

const CHROMIUM = process.env.CHROMIUM || '/usr/lib/chromium/chromium';
const FIREFOX = process.env.FIREFOX || '/usr/bin/firefox-esr';
const WEBKIT_DRIVER = process.env.WEBKIT_DRIVER || '/usr/bin/WebKitWebDriver';
const MINIBROWSER = process.env.MINIBROWSER || '/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser';

const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// Every process started here, ended by its own handle when the run ends.
const children = [];
function start(command, args, options) {
  const child = spawn(command, args, options);
  child.on('error', () => {});
  children.push(child);
  return child;
}
export function stopAll() {
  for (const child of children.reverse()) if (child.exitCode === null) child.kill();
}

// An X display of our own for WebKitGTK, which has no headless mode; -displayfd picks a free one.
async function startXvfb() {
  const xvfb = start('Xvfb', ['-displayfd', '3', '-screen', '0', '1280x1024x24', '-nolisten', 'tcp'],
                     { stdio: ['ignore', 'ignore', 'ignore', 'pipe'] });
  const number = await new Promise((resolve, reject) => {
    let text = '';
    xvfb.stdio[3].on('data', (d) => {
      text += d;
      if (text.includes('\n')) resolve(text.trim());
    });
    xvfb.once('exit', (code) => reject(new Error(`Xvfb ended (${code})`)));
  });
  return `:${number}`;
}

// A PulseAudio daemon of our own with a null sink: Firefox and WebKitGTK keep an audio context
// suspended where there is no output at all, and so never let the music be heard. Null when
// no daemon could start; the harness then only states the music's silence.
export async function startNullSink(dir) {
  if (!existsSync('/usr/bin/pulseaudio')) return null;
  mkdirSync(dir, { recursive: true });
  const socket = join(dir, 'native');
  const daemon = start('pulseaudio', ['-n', '--daemonize=no', '--exit-idle-time=-1', '--use-pid-file=no',
    '--disallow-exit', '--disable-shm', '-L', `module-native-protocol-unix socket=${socket} auth-anonymous=1`,
    '-L', 'module-null-sink sink_name=discfire'],
    { env: { ...process.env, HOME: dir, XDG_RUNTIME_DIR: dir, XDG_CONFIG_HOME: dir }, stdio: 'ignore' });
  for (let t = 0; t < 100 && daemon.exitCode === null; t++) {
    if (existsSync(socket)) return `unix:${socket}`;
    await sleep(50);
  }
  return null;
}

function freePort() {
  return new Promise((resolve) => {
    const s = createServer().listen(0, '127.0.0.1', () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Playwright's and Puppeteer's pages differ little: errors, the console, clicks and keys by
// the same names. `wholePixels`: the engine moves its pointer to whole CSS px only (Firefox
// rounds). `beforeLoad(fn)`: fn runs in every document before the page's scripts.
function driven(page, close, { wholePixels = false, beforeLoad }) {
  const errors = [], console = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.on('console', (m) => { if (m.type() === 'error') console.push(m.text()); });
  return {
    raw: page, errors, console, wholePixels, beforeLoad,
    goto: (url) => page.goto(url),
    evaluate: (fn, arg) => page.evaluate(fn, arg),
    click: (x, y) => page.mouse.click(x, y),
    press: (key) => page.keyboard.press(key),
    close,
  };
}

export async function chromium() {
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
                '--disable-sync', '--no-first-run', '--autoplay-policy=document-user-activation-required'];
  const browser = await playwrightChromium.launch({
    executablePath: CHROMIUM, headless: true, chromiumSandbox: false, args,
  });
  return {
    browser, beforeLoad: true,
    // A browser with a profile of its own in `dir`: Chromium offers to install no site in a
    // throwaway one.
    async profile(dir, options = {}) {
      const context = await playwrightChromium.launchPersistentContext(dir, {
        executablePath: CHROMIUM, headless: true, chromiumSandbox: false, args, ...options });
      const page = context.pages()[0] || await context.newPage();
      return driven(page, () => context.close(), { beforeLoad: (fn) => page.addInitScript(fn) });
    },
    // Playwright's context options: viewport, deviceScaleFactor, isMobile, serviceWorkers...
    async open(options = {}) {
      const context = await browser.newContext(options);
      const page = await context.newPage();
      return driven(page, () => context.close(), { beforeLoad: (fn) => page.addInitScript(fn) });
    },
    close: () => browser.close(),
  };
}

// `prefs`: Firefox's own settings, such as 'dom.serviceWorkers.enabled'.
export async function firefox(pulse, prefs = {}) {
  const browser = await puppeteer.launch({
    browser: 'firefox', executablePath: FIREFOX, headless: true,
    env: { ...process.env, ...(pulse ? { PULSE_SERVER: pulse } : {}) },
    extraPrefsFirefox: prefs,
  });
  return {
    browser, beforeLoad: true,
    async open({ viewport = { width: 800, height: 600 } } = {}) {
      const page = await browser.newPage();
      await page.setViewport(viewport);
      return driven(page, () => page.close(),
                    { wholePixels: true, beforeLoad: (fn) => page.evaluateOnNewDocument(fn) });
    },
    close: () => browser.close(),
  };
}

const KEYS = { Enter: '\uE007', Escape: '\uE00C', Space: ' ' };

export async function webkitgtk(pulse) {
  const display = await startXvfb();
  const port = await freePort();
  const driver = start(WEBKIT_DRIVER, [`--port=${port}`], {
    env: { ...process.env, DISPLAY: display, ...(pulse ? { PULSE_SERVER: pulse } : {}) }, stdio: 'ignore',
  });
  const base = `http://127.0.0.1:${port}`;
  // Every call has a time limit: a browser that dies under the driver (seen on a loaded
  // machine) must fail a check, not hang the run.
  async function call(method, path, body, seconds = 30) {
    const r = await fetch(base + path, {
      method, headers: { 'content-type': 'application/json' },
      body: body === undefined ? undefined : JSON.stringify(body),
      signal: AbortSignal.timeout(seconds * 1000),
    });
    const reply = await r.json();
    if (!r.ok) throw new Error(`WebKitWebDriver ${path}: ${reply.value?.message || r.status}`);
    return reply.value;
  }
  for (let t = 0; ; t++) {
    if (driver.exitCode !== null || t > 100) throw new Error('WebKitWebDriver did not start');
    if (await call('GET', '/status').then((v) => v.ready, () => false)) break;
    await sleep(50);
  }
  return {
    async open() {
      // A browser that does not come up is tried once more before the run gives up on it.
      const session = () => call('POST', '/session', { capabilities: { alwaysMatch: {
        'webkitgtk:browserOptions': { binary: MINIBROWSER, args: ['--automation'] } } } }, 60);
      const { sessionId } = await session().catch(() => session());
      const at = (path) => `/session/${sessionId}${path}`;
      const input = (actions) => call('POST', at('/actions'), { actions });
      return {
        // No event for a page's errors here: the page's own window.discfire.errors says them.
        errors: [],
        wholePixels: true,  // it drops the fraction
        goto: (url) => call('POST', at('/url'), { url }),
        // A returned promise is awaited by the driver.
        evaluate: (fn, arg) => call('POST', at('/execute/sync'),
          { script: `return (${fn})(arguments[0]);`, args: [arg === undefined ? null : arg] }),
        click: (x, y) => input([{ type: 'pointer', id: 'mouse', parameters: { pointerType: 'mouse' },
          actions: [{ type: 'pointerMove', x: Math.round(x), y: Math.round(y), origin: 'viewport' },
                    { type: 'pointerDown', button: 0 }, { type: 'pointerUp', button: 0 }] }]),
        press: (key) => input([{ type: 'key', id: 'keyboard',
          actions: [{ type: 'keyDown', value: KEYS[key] ?? key }, { type: 'keyUp', value: KEYS[key] ?? key }] }]),
        close: () => call('DELETE', at('')).catch(() => {}),
      };
    },
    close: async () => driver.kill(),
  };
}

// Never a blank page: the site broken in the ways a host, a network or a browser can break it,
// each in Debian's Chromium, headless. Every case must end in the page's one short message
// (Japanese, English beneath) with the detail in the console, never a blank page. Prints one
// "N passed, N failed" line; exits non-zero on any failure.
//   node failure_test.mjs SITE_DIR SERVE_SCRIPT
import { spawn } from 'node:child_process';
import { cpSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { chromium } from 'playwright-core';

const [site, serveScript] = process.argv.slice(2);
const CHROMIUM = process.env.CHROMIUM || '/usr/lib/chromium/chromium';
const scratch = mkdtempSync(join(tmpdir(), 'discfire-web-failures-'));

let passed = 0, failed = 0;
function check(name, ok, detail = '') {
  if (ok) passed++; else failed++;
  console.log(`${ok ? 'ok  ' : 'FAIL'} ${name}${!ok && detail ? `: ${detail}` : ''}`);
}

async function serve(dir, plain = false) {
  const server = spawn('python3', [serveScript, dir, '--port', '0', ...(plain ? ['--plain'] : [])],
                       { stdio: ['ignore', 'pipe', 'ignore'] });
  const line = await new Promise((resolve, reject) => {
    createInterface({ input: server.stdout }).once('line', resolve);
    server.once('exit', (code) => reject(new Error(`the server ended (${code})`)));
  });
  return { server, address: line.trim() };
}

// What the page shows a player: the failure notice's lines, if it is visible.
const notice = (page) => page.evaluate(() => {
  const f = document.getElementById('failure');
  const seen = f && !f.hidden && getComputedStyle(f).visibility === 'visible';
  return seen ? [document.getElementById('failure-ja').textContent,
                 document.getElementById('failure-en').textContent] : null;
});

// name, how the site is broken, how the page is broken, the English line expected.
const CASES = [
  ['a browser without WebAssembly', null, () => { delete window.WebAssembly; }, /cannot run WebAssembly/],
  ['the program\'s .wasm missing', (dir) => rmSync(join(dir, 'discfire.wasm')), null, /could not be loaded/],
  ['a corrupt .wasm', (dir) => writeFileSync(join(dir, 'discfire.wasm'), 'not a program'), null, /could not be loaded/],
  ['the worker\'s script missing', (dir) => rmSync(join(dir, 'worker.js')), null, /could not be loaded/],
  ['the program\'s script missing', (dir) => rmSync(join(dir, 'discfire.js')), null, /could not be loaded/],
  // The page's own script never runs: the style sheet shows the notice by itself.
  ['the page\'s script missing', (dir) => rmSync(join(dir, 'page.js')), null, /could not be loaded/],
];

async function main() {
  const browser = await chromium.launch({
    executablePath: CHROMIUM, headless: true, chromiumSandbox: false,
    args: ['--disable-gpu', '--disable-background-networking', '--disable-component-update',
           '--disable-sync', '--no-first-run'],
  });
  try {
    for (const [name, breakSite, breakPage, english] of CASES) {
      const dir = join(scratch, name.replace(/\W+/g, '-'));
      cpSync(site, dir, { recursive: true });
      if (breakSite) breakSite(dir);
      const { server, address } = await serve(dir);
      const page = await browser.newPage();
      const logged = [];
      page.on('console', (m) => { if (m.type() === 'error') logged.push(m.text()); });
      try {
        if (breakPage) await page.addInitScript(breakPage);
        await page.goto(address);
        await page.waitForFunction(() => {
          const f = document.getElementById('failure');
          return f && !f.hidden && getComputedStyle(f).visibility === 'visible';
        }, null, { timeout: 15000 }).catch(() => {});
        const shown = await notice(page);
        check(`${name}: one short message, in Japanese with English beneath`,
          shown !== null && /[ぁ-ん]/.test(shown[0]) && english.test(shown[1]), JSON.stringify(shown));
        if (!name.includes('page\'s script'))
          check(`${name}: the detail is in the console`, logged.some((l) => l.includes('焼き加減メーター')),
            logged.join('; '));
      } finally {
        await page.close();
        server.kill();
      }
    }

    // The program stops with an error while it plays. Its worker is reached from outside only
    // where it returns to its event loop: on the path without shared memory.
    const { server, address } = await serve(site, true);
    const context = await browser.newContext({ serviceWorkers: 'block' });
    const page = await context.newPage();
    try {
      await page.goto(address);
      await page.waitForFunction(() => window.discfire.box, null, { timeout: 20000 });
      await page.keyboard.press('Enter');
      await page.waitForFunction(() => window.discfire.frames > 0, null, { timeout: 10000 });
      // The page ends the worker at once, which may cut the evaluation's own answer short.
      await page.workers()[0].evaluate(() => setTimeout(() => { throw new Error('stopped by the test'); }))
        .catch(() => {});
      await page.waitForFunction(() => !document.getElementById('failure').hidden, null, { timeout: 5000 })
        .catch(() => {});
      const shown = await notice(page);
      check('the program stopping mid-game: its message replaces the board',
        shown !== null && /stopped with an error/.test(shown[1]) &&
        await page.locator('#window').isHidden(), JSON.stringify(shown));
    } finally {
      await context.close();
      server.kill();
    }
  } finally {
    await browser.close();
    rmSync(scratch, { recursive: true, force: true });
  }
}

try {
  await main();
} catch (e) {
  check('the run completes', false, e.message.split('\n')[0]);
}
console.log(`${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);

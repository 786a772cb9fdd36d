// The page in headless Chromium: the built page folder and the demo site
// served by the page's own server on a free port, Debian's chromium driven
// by puppeteer-core. Every wait is for what the page shows (a frame's
// strings, a console line, the state, the canvas equal to a golden), never
// for a time. Run by ctest in the web form, which says where things are:
//   HANDSET_PAGE_DIR     the page's folder (build/web/page)
//   HANDSET_SITE_DIR     the site Pellmoor fetches (demo/site)
//   HANDSET_GOLDEN_DIR   the native goldens (demo/golden)
//   HANDSET_PAGE_TEST_MODULES  where npm ci put puppeteer-core
//   HANDSET_CHROMIUM     the browser (/usr/bin/chromium)
import assert from 'node:assert/strict';
import {copyFileSync, existsSync, mkdtempSync, readdirSync, rmSync, statSync, watch, writeFileSync} from 'node:fs';
import {createRequire} from 'node:module';
import os from 'node:os';
import path from 'node:path';
import {after, before, describe, test} from 'node:test';
import {fileURLToPath} from 'node:url';

import {startServer} from '../../tools/web-serve.mjs';
import {readPng} from './png.mjs';

const here = path.dirname(fileURLToPath(import.meta.url));
const pageDir = process.env.HANDSET_PAGE_DIR || '';
const siteDir = process.env.HANDSET_SITE_DIR || path.join(here, '../../demo/site');
const goldenDir = process.env.HANDSET_GOLDEN_DIR || path.join(here, '../../demo/golden');
const modules = process.env.HANDSET_PAGE_TEST_MODULES || path.join(here, '../../build/browser-tests/node_modules');
const chromium = process.env.HANDSET_CHROMIUM || '/usr/bin/chromium';

// What the tests cannot run without; each missing one skips them, saying so.
function missing() {
  if (!pageDir || !existsSync(path.join(pageDir, 'handset-page.wasm')))
    return `no built page in '${pageDir}' (HANDSET_PAGE_DIR; build the web preset)`;
  if (!existsSync(chromium)) return `no browser at '${chromium}' (./run installs chromium)`;
  if (!process.env.HANDSET_PAGE_TRAPPER || !existsSync(process.env.HANDSET_PAGE_TRAPPER))
    return 'no trapping applet (HANDSET_PAGE_TRAPPER; build the web preset with its tests)';
  if (!existsSync(path.join(modules, 'puppeteer-core')))
    return `puppeteer-core is not installed in '${modules}' (./run test runs npm ci for it)`;
  return null;
}
const skip = missing();

const kWait = 60000;  // a bound for a busy machine, not a pause: each wait ends at its event

let browser, served, puppeteer;

before(async () => {
  if (skip) return;
  puppeteer = createRequire(path.join(modules, 'x.js'))('puppeteer-core');
  served = await startServer({page: pageDir, site: siteDir, port: 0});
  browser = await puppeteer.launch({
    executablePath: chromium,
    headless: true,
    // Root has no user namespace sandbox here; the browser sees only the test's server.
    args: ['--no-sandbox', '--disable-gpu', '--no-first-run'],
  });
});

after(async () => {
  if (browser) await browser.close();
  if (served) served.server.close();
});

// A page open on query; its page errors fail the test that opened it.
async function open(query) {
  const page = await browser.newPage();
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.errors = errors;
  await page.goto(served.url + query);
  return page;
}

function until(page, fn, ...args) {
  return page.waitForFunction(fn, {polling: 20, timeout: kWait}, ...args);
}
const untilDrawn = (page, text) => until(page, (t) => handsetPage.drawn.includes(t), text);
const untilNotDrawn = (page, text) => until(page, (t) => !handsetPage.drawn.includes(t), text);
// The frame's strings, one a line, are exactly these.
const untilStrings = (page, ...strings) =>
    until(page, (want) => handsetPage.drawn === want, strings.map((t) => t + '\n').join(''));
const untilState = (page, state) =>
    until(page, (s) => document.getElementById('state').textContent === s, state);
// A console line that matches re, as the page's console pane shows it.
const untilLine = (page, re) =>
    until(page, (src) => [...document.querySelectorAll('#console div')].some(
                             (d) => new RegExp(src).test(d.textContent)),
          re.source);

// Waits until the canvas holds the golden's pixels exactly; on a time-out,
// says how many differ and where the first is.
async function untilGolden(page, name) {
  const golden = readPng(path.join(goldenDir, name));
  const rgb = golden.rgb.toString('base64');
  try {
    await until(page, (w, h, b64) => {
      const c = document.getElementById('screen');
      if (c.width !== w || c.height !== h || handsetPage.frames === 0) return false;
      const want = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
      const got = c.getContext('2d').getImageData(0, 0, w, h).data;
      for (let p = 0; p < w * h; ++p)
        for (let k = 0; k < 3; ++k)
          if (got[p * 4 + k] !== want[p * 3 + k]) return false;
      return true;
    }, golden.width, golden.height, rgb);
  } catch (e) {
    const diff = await page.evaluate((w, h, b64) => {
      const c = document.getElementById('screen');
      const want = Uint8Array.from(atob(b64), (ch) => ch.charCodeAt(0));
      const got = c.getContext('2d').getImageData(0, 0, c.width, c.height).data;
      let n = 0, first = -1;
      for (let p = 0; p < w * h; ++p)
        if (got[p * 4] !== want[p * 3] || got[p * 4 + 1] !== want[p * 3 + 1] ||
            got[p * 4 + 2] !== want[p * 3 + 2]) {
          ++n;
          if (first < 0) first = p;
        }
      return {size: c.width + 'x' + c.height, n, first: first < 0 ? null : [first % w, (first / w) | 0]};
    }, golden.width, golden.height, rgb);
    assert.fail(`the canvas (${diff.size}) never equalled ${name}: ${diff.n} pixels differ, ` +
                `the first at ${JSON.stringify(diff.first)} (${e.message})`);
  }
}

async function click(page, key) {
  await page.click(`#keypad [data-key="${key}"]`);
}

// Text committed by an input method: composed first, then committed, as
// Chromium's own input method support delivers it.
async function compose(page, composing, committed) {
  const cdp = await page.createCDPSession();
  await cdp.send('Input.imeSetComposition',
                 {text: composing, selectionStart: composing.length, selectionEnd: composing.length});
  await cdp.send('Input.insertText', {text: committed});
  await cdp.detach();
}

describe('the page in headless Chromium', {skip: skip ?? false}, () => {
  test("Quillet's prompt and editor equal the native goldens; Enter opens the editor", async () => {
    const page = await open('?app=quillet');
    await untilDrawn(page, 'Push Select Key');
    await untilGolden(page, 'quillet-1-prompt.png');
    await untilState(page, 'running');
    await untilLine(page, /^\[quillet \+[0-9.]+s\] started \/apps\/quillet\.so$/);
    assert.equal(await page.title(), 'handset: Quillet (running)');
    await page.focus('#typing');
    await page.keyboard.press('Enter');
    await untilDrawn(page, 'テキスト入力');
    await untilGolden(page, 'quillet-2-editor.png');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('typed text, an input method\'s composition and multi-tap reach the editor; the log equals its golden',
       async () => {
         // The demo's Quillet steps, through the page's typing field and keypad.
         const page = await open('?app=quillet');
         await untilDrawn(page, 'Push Select Key');
         await page.focus('#typing');
         await page.keyboard.press('Enter');
         await untilDrawn(page, 'テキスト入力');
         for (let i = 0; i < 15; ++i) await page.keyboard.press('Backspace');
         // The log behind, the editor's title, and no text in the editor.
         await untilStrings(page, 'Push Select Key', 'テキスト入力');
         await page.keyboard.type('Hello! ');
         await untilStrings(page, 'Push Select Key', 'テキスト入力', 'Hello! ');
         // Nothing is sent while composing; the committed text is.
         await compose(page, 'こんにちわ', 'こんにちは');
         await untilDrawn(page, 'Hello! こんにちは');
         assert.ok(!(await page.evaluate(() => handsetPage.drawn.includes('わ'))));
         assert.equal(await page.$eval('#typing', (e) => e.value), '');
         // Multi-tap on the keypad: 4 4 = h, committed by the pause; 2 = a.
         await click(page, '4');
         await click(page, '4');
         await untilDrawn(page, 'Hello! こんにちはh');
         await click(page, '2');
         await untilDrawn(page, 'Hello! こんにちはha');
         await page.keyboard.press('Enter');
         await untilNotDrawn(page, 'テキスト入力');
         await untilGolden(page, 'quillet-4-log.png');
         assert.deepEqual(page.errors, []);
         await page.close();
       });

  test('keypad clicks: select, suspend and resume, stop and start', async () => {
    const page = await open('?app=quillet');
    await untilDrawn(page, 'Push Select Key');
    await click(page, 'select');
    await untilDrawn(page, 'テキスト入力');
    await click(page, 'suspend');
    await untilState(page, 'suspended');
    await untilLine(page, /\] suspended$/);
    assert.equal(await page.$eval('[data-key="suspend"]', (b) => b.textContent), 'Suspended');
    assert.match(await page.$eval('#note', (n) => n.textContent), /^Suspended/);
    await click(page, 'resume');
    await untilState(page, 'running');
    await untilLine(page, /\] resumed$/);
    assert.equal(await page.$eval('#note', (n) => n.hidden), true);
    await click(page, 'stop');
    await untilState(page, 'stopped');
    await untilLine(page, /\] stopped$/);
    await untilLine(page, /\] heap: allocations \d+, failed 0, peak \d+ bytes, live 0 blocks \(0 bytes\)$/);
    assert.match(await page.$eval('#note', (n) => n.textContent),
                 /^Stopped\nstopped with Esc or the Stop button\nF5 or Start/);
    await click(page, 'start');
    await untilLine(page, /\] restart: F5 or the Start button$/);
    await untilState(page, 'running');
    await until(page, () => handsetPage.lines.filter((l) => / started /.test(l)).length === 2);
    // Started afresh: the prompt again, not the editor.
    await untilGolden(page, 'quillet-1-prompt.png');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('desktop keys: Enter, Backspace, F1 and F2, F3 and F4, Esc, F5, digits', async () => {
    const page = await open('?app=quillet');
    await untilDrawn(page, 'Push Select Key');
    await page.evaluate(() => { window.sameDocument = true; });
    await page.focus('#typing');
    await page.keyboard.press('Enter');
    await untilDrawn(page, 'テキスト入力');
    await page.keyboard.press('Backspace');
    await untilStrings(page, 'Push Select Key', 'テキスト入力', 'Push Select Ke');
    // Digits typed into the editor are its text.
    await page.keyboard.type('42');
    await untilStrings(page, 'Push Select Key', 'テキスト入力', 'Push Select Ke42');
    for (const [suspend, resume] of [['F1', 'F2'], ['F3', 'F4']]) {
      await page.keyboard.press(suspend);
      await untilState(page, 'suspended');
      // Suspended, keys are not the applet's.
      await page.keyboard.type('7');
      await page.keyboard.press(resume);
      await untilState(page, 'running');
    }
    await page.keyboard.type('9');
    await untilStrings(page, 'Push Select Key', 'テキスト入力', 'Push Select Ke429');
    assert.ok(!(await page.evaluate(() => handsetPage.drawn.includes('7'))));
    await page.keyboard.press('Escape');
    await untilState(page, 'stopped');
    await page.keyboard.press('F5');
    await untilLine(page, /\] restart: F5 or the Start button$/);
    await untilState(page, 'running');
    await untilDrawn(page, 'Push Select Key');
    // F5 started the app again; the browser did not load the page again.
    assert.equal(await page.evaluate(() => window.sameDocument), true);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('Pellmoor fetches the test server\'s site through the route and shows code 200', async () => {
    const page = await open('?app=pellmoor&connect-to=www.example.com:80:/site');
    await untilDrawn(page, 'Push Select Key');
    await page.focus('#typing');
    await page.keyboard.press('Enter');
    // The whole demo page came: its bytes, as the site serves them.
    const bytes = statSync(path.join(siteDir, 'index.html')).size;
    await untilLine(page, new RegExp(
        String.raw`\] fetch http://www\.example\.com: statuses [0-9 ]+, code 200, ${bytes} bytes$`));
    await untilDrawn(page, 'code: 200');
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test('a route that is not one is said on the console, and the fetch fails saying why', async () => {
    const page = await open('?app=pellmoor&connect-to=www.example.com:80:nowhere');
    await untilLine(page, /connect-to: the route "www\.example\.com:80:nowhere" is not HOST:PORT:ADDR:PORT or HOST:PORT:\/PATH \(the page's connect-to parameter\)$/);
    await untilDrawn(page, 'Push Select Key');
    await page.focus('#typing');
    await page.keyboard.press('Enter');
    await untilLine(page, /\] fetch http:\/\/www\.example\.com: statuses [^,]*, code -\d+ \([a-z -]+\), 0 bytes$/);
    await untilState(page, 'running');
    await page.close();
  });

  test('the screenshot is a PNG of the canvas at its own size', async () => {
    const page = await open('?app=quillet');
    await untilDrawn(page, 'Push Select Key');
    await untilGolden(page, 'quillet-1-prompt.png');
    const downloads = mkdtempSync(path.join(os.tmpdir(), 'page-shot-'));
    try {
      const cdp = await page.createCDPSession();
      await cdp.send('Browser.setDownloadBehavior', {behavior: 'allow', downloadPath: downloads});
      const file = path.join(downloads, 'screenshot-1.png');
      const written = new Promise((resolve) => {
        const w = watch(downloads, () => {
          if (existsSync(file) && statSync(file).size > 0) {
            w.close();
            resolve();
          }
        });
      });
      await page.click('#shot');
      await untilLine(page, /\] screenshot: screenshot-1\.png \(176x220\), downloaded$/);
      await written;
      const shot = readPng(file);
      const prompt = readPng(path.join(goldenDir, 'quillet-1-prompt.png'));
      assert.equal(`${shot.width}x${shot.height}`, '176x220');
      assert.ok(shot.rgb.equals(prompt.rgb), 'the screenshot holds the prompt\'s pixels');
      assert.deepEqual(readdirSync(downloads), ['screenshot-1.png']);
    } finally {
      rmSync(downloads, {recursive: true, force: true});
    }
    await page.close();
  });

  test('the chooser loads the page again with the app chosen, the route kept', async () => {
    const page = await open('?connect-to=www.example.com:80:/site');
    await untilLine(page, /\] started \/apps\/quillet\.so$/);
    assert.deepEqual(await page.$$eval('#app option', (os) => os.map((o) => o.value)),
                     ['quillet', 'pellmoor']);
    await Promise.all([page.waitForNavigation(), page.select('#app', 'pellmoor')]);
    const url = new URL(page.url());
    assert.equal(url.searchParams.get('app'), 'pellmoor');
    assert.equal(url.searchParams.get('connect-to'), 'www.example.com:80:/site');
    await untilLine(page, /\] started \/apps\/pellmoor\.so$/);
    assert.equal(await page.title(), 'handset: Pellmoor (running)');
    await page.close();
  });

  test('an applet that traps: the page says it crashed and lives on; Start starts it again', async () => {
    // A page folder of its own, offering the trapping applet beside Quillet.
    const dir = mkdtempSync(path.join(os.tmpdir(), 'page-trapper-'));
    let own;
    try {
      for (const f of readdirSync(pageDir)) copyFileSync(path.join(pageDir, f), path.join(dir, f));
      const trapper = process.env.HANDSET_PAGE_TRAPPER;
      copyFileSync(trapper, path.join(dir, 'page_trapper.so'));
      copyFileSync(trapper.replace(/\.so$/, '.app'), path.join(dir, 'page_trapper.app'));
      writeFileSync(path.join(dir, 'apps.json'), '["quillet", "page_trapper"]\n');
      own = await startServer({page: dir, port: 0});
      const page = await browser.newPage();
      await page.goto(own.url + '?app=page_trapper');
      const started = /\] started \/apps\/page_trapper\.so$/;
      await untilLine(page, started);
      await untilState(page, 'running');
      await page.focus('#typing');
      await page.keyboard.press('Enter');
      // The trap is caught where the program called the module: the app's
      // crash, reported as the window reports one, and the program goes on.
      await untilState(page, 'crashed');
      assert.match(await page.$eval('#note', (n) => n.textContent),
                   /^Crashed\na WebAssembly trap \(unreachable\) in HandleEvent\(EVT_KEY, select\)\n/);
      await untilLine(page, /crashed: a WebAssembly trap \(unreachable\) in HandleEvent\(EVT_KEY, select\)/);
      assert.equal(await page.title(), 'handset: Trapper (crashed)');
      // Keys reach no app now, and break nothing.
      await page.keyboard.press('ArrowDown');
      await click(page, 'start');
      await until(page, (src) => [...document.querySelectorAll('#console div')].filter(
                                     (d) => new RegExp(src).test(d.textContent)).length === 2,
                  started.source);
      await untilState(page, 'running');
      assert.equal(await page.evaluate(() => window.handsetPage.ended), false);
      await page.close();
    } finally {
      own?.server.close();
      rmSync(dir, {recursive: true, force: true});
    }
  });

  test('an app the page does not offer is refused, naming the ones it does', async () => {
    for (const name of ['nosuch', '../quillet', 'quillet.so']) {
      const page = await open('?app=' + encodeURIComponent(name));
      await untilState(page, 'stopped');
      const error = await page.$eval('#error', (e) => e.textContent);
      assert.equal(error, `app "${name}": not one of this page's apps (quillet, pellmoor)`);
      assert.equal(await page.evaluate(() => typeof window.Module), 'undefined');
      await page.close();
    }
  });
});

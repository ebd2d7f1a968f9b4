// The host-keys script in a real page: headless Chromium through playwright-core, with the
// script text printed by the C++ library (what the editor injects) and a recording bridge.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

const printer = process.env.QUILO_SCRIPT_PRINTER;
if (!printer) throw new Error('QUILO_SCRIPT_PRINTER must name the script printer executable');
const hostKeysScript = execFileSync(printer, ['hostkeys'], { encoding: 'utf8' });

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const candidate of ['/usr/bin/chromium', '/usr/bin/chromium-browser']) {
    try { execFileSync('test', ['-x', candidate]); return candidate; } catch { /* next */ }
  }
  throw new Error('no chromium on this machine (apt install chromium)');
}

let browser;
before(async () => {
  browser = await chromium.launch({ executablePath: chromiumPath(), args: ['--no-sandbox'] });
});
after(async () => { await browser?.close(); });

const bridge = `window.__sent = []; window.__JUCE__ = { backend: { emitEvent: (name, payload) =>
  window.__sent.push(name + ' ' + payload.type + ' ' + payload.code + (payload.ctrl ? ' ctrl' : '')) } };`;

const html = `<!doctype html><body>
  <input id="text"><input id="check" type="checkbox"><textarea id="area"></textarea>
  <div id="editable" contenteditable="true">x</div><button id="button">b</button>
  <script>
    // A key the page uses itself, and a witness of what the page saw afterwards.
    document.addEventListener('keydown', (e) => { if (e.code === 'KeyK') e.preventDefault(); });
    window.__clicks = 0;
    document.getElementById('button').addEventListener('click', () => window.__clicks++);
  </script></body>`;

async function openPage() {
  const page = await (await browser.newContext()).newPage();
  await page.route('http://page.test/**', (route) =>
    route.fulfill({ status: 200, contentType: 'text/html', body: html }));
  await page.addInitScript(bridge);
  await page.addInitScript(hostKeysScript);
  await page.goto('http://page.test/');
  return page;
}

const takeSent = (page) => page.evaluate(() => window.__sent.splice(0));

test('unused keys go to the host with their releases; the page keeps its own and its inputs\'', async () => {
  const page = await openPage();

  await page.keyboard.press('Space');
  await page.keyboard.press('Control+KeyS');
  await page.keyboard.press('KeyK');
  assert.deepEqual(await takeSent(page), [
    'hostKey down Space', 'hostKey up Space',
    'hostKey down ControlLeft ctrl', 'hostKey down KeyS ctrl', 'hostKey up KeyS ctrl',
    'hostKey up ControlLeft',
  ]);

  for (const id of ['text', 'area', 'editable']) {
    await page.focus('#' + id);
    await page.keyboard.press('KeyA');
    await page.keyboard.press('Space');
    assert.deepEqual(await takeSent(page), [], id);
  }
  assert.equal(await page.inputValue('#text'), 'a ');

  // Buttons and check boxes are not text: their keys are the host's, and the page does not
  // act on them (no click from the space bar).
  for (const id of ['button', 'check']) {
    await page.focus('#' + id);
    await page.keyboard.press('Space');
    assert.deepEqual(await takeSent(page), ['hostKey down Space', 'hostKey up Space'], id);
  }
  assert.equal(await page.evaluate(() => window.__clicks), 0);
  assert.equal(await page.isChecked('#check'), false);

  // A key pressed in an input and released after it lost the focus stays the page's.
  await page.focus('#text');
  await page.keyboard.down('KeyB');
  await page.evaluate(() => document.activeElement.blur());
  await page.keyboard.up('KeyB');
  assert.deepEqual(await takeSent(page), []);
});

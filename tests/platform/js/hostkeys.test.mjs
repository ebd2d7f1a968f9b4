// The host-keys script in a real page: headless Chromium through playwright-core, with the
// script text printed by the C++ library (what the editor injects) and a recording bridge.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { printScript, useBrowser } from './browser.mjs';

const hostKeysScript = printScript('hostkeys');
const openWith = useBrowser();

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

const openPage = () => openWith(html, [bridge, hostKeysScript]);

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

// What the page-script tests share: the scripts as the C++ library prints them (what the editor
// injects), one headless Chromium per test file through playwright-core, and pages at a
// made-up origin served by request interception (no network).
import { before, after } from 'node:test';
import { execFileSync } from 'node:child_process';
import { chromium } from 'playwright-core';

const printer = process.env.QUILO_SCRIPT_PRINTER;
if (!printer) throw new Error('QUILO_SCRIPT_PRINTER must name the script printer executable');
export const printScript = (...args) => execFileSync(printer, args, { encoding: 'utf8' });

function chromiumPath() {
  if (process.env.CHROMIUM) return process.env.CHROMIUM;
  for (const candidate of ['/usr/bin/chromium', '/usr/bin/chromium-browser']) {
    try { execFileSync('test', ['-x', candidate]); return candidate; } catch { /* next */ }
  }
  throw new Error('no chromium on this machine (apt install chromium)');
}

// Starts the browser before the file's tests and closes it after them. The function it returns
// opens html with the init scripts installed in order, as document-start scripts the way the
// web view's user scripts are.
export function useBrowser() {
  let browser;
  before(async () => {
    browser = await chromium.launch({ executablePath: chromiumPath(), args: ['--no-sandbox'] });
  });
  after(async () => { await browser?.close(); });
  return async (html, initScripts, contextOptions = {}) => {
    const page = await (await browser.newContext(contextOptions)).newPage();
    await page.route('http://page.test/**', (route) =>
      route.fulfill({ status: 200, contentType: 'text/html', body: html }));
    for (const script of initScripts) await page.addInitScript(script);
    await page.goto('http://page.test/');
    return page;
  };
}

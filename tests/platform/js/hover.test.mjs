// The hover script in a real page: headless Chromium through playwright-core. The script text
// comes from the C++ library itself (the printer built next to the platform tests), so what is
// tested here is exactly what the editor injects.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { printScript, useBrowser } from './browser.mjs';

const hoverScript = printScript('hover');
const openWith = useBrowser();

// The hover script is installed last, after whatever the test puts before it.
async function openPage(html, { beforeScript } = {}) {
  const page = await openWith(html, beforeScript ? [beforeScript, hoverScript] : [hoverScript],
                              { viewport: { width: 800, height: 600 } });
  await nextFrames(page);
  return page;
}

const nextFrames = (page) => page.evaluate(() => new Promise((resolve) =>
  requestAnimationFrame(() => requestAnimationFrame(resolve))));

// Waits (bounded) until the page agrees, so a loaded machine only slows the test down; the
// assertions that follow say what was wrong when it never does.
const settle = (page, predicate, arg) =>
  page.waitForFunction(predicate, arg, { timeout: 3000, polling: 10 }).catch(() => {});

const rulesOf = (page, sheetIndex) => page.evaluate((i) => {
  const rules = document.styleSheets[i].cssRules;
  return Array.from(rules, (r) => r.cssText);
}, sheetIndex);

test('hover rules are rewritten in place; grouping rules and class rules are left alone', async () => {
  const page = await openPage(`<!doctype html><style>
    .first { color: black; }
    .a:hover, .b:hover { color: rgb(255, 0, 0); }
    @media screen { .m:hover { color: blue; } }
    .q.quilo-hover, .q:hover { color: green; }
    .last { color: white; }
  </style><body><div class="a">a</div></body>`);

  const rules = await rulesOf(page, 0);
  assert.equal(rules.length, 5);
  assert.equal(rules[0], '.first { color: black; }');
  assert.equal(rules[1], '.a.quilo-hover, .b.quilo-hover { color: rgb(255, 0, 0); }');
  assert.match(rules[2], /^@media screen {\s*\.m:hover { color: blue; }\s*}$/);
  assert.equal(rules[3], '.q.quilo-hover, .q:hover { color: green; }');
  assert.equal(rules[4], '.last { color: white; }');

  // Installed once: a second injection into the same page changes nothing.
  await page.evaluate(hoverScript);
  await nextFrames(page);
  assert.deepEqual(await rulesOf(page, 0), rules);
  await page.context().close();
});

test('style sheets added after load are rewritten on the next frame', async () => {
  const page = await openPage('<!doctype html><body><p class="late">late</p></body>');
  await page.evaluate(() => {
    const style = document.createElement('style');
    style.textContent = '.late:hover { color: red; }';
    document.head.appendChild(style);
  });
  await nextFrames(page);
  assert.deepEqual(await rulesOf(page, 0), ['.late.quilo-hover { color: red; }']);
  await page.context().close();
});

test('the hovered chain follows the real pointer, up to but not including the root', async () => {
  const page = await openPage(`<!doctype html><style>
      body { margin: 0; }
      #outer { position: absolute; left: 0; top: 0; width: 400px; height: 400px; }
      #inner { width: 100px; height: 100px; }
      #other { position: absolute; left: 500px; top: 0; width: 100px; height: 100px; }
      #inner:hover { color: rgb(255, 0, 0); }
    </style><body><div id="outer"><div id="middle"><div id="inner">x</div></div></div>
    <div id="other">o</div></body>`);

  const hoveredIds = () => page.evaluate(() =>
    Array.from(document.querySelectorAll('.quilo-hover'), (e) => e.id || e.tagName));

  await page.mouse.move(50, 50);
  await page.mouse.move(52, 52, { steps: 2 });
  await settle(page, () => document.getElementById('inner').classList.contains('quilo-hover'));
  assert.deepEqual((await hoveredIds()).sort(), ['BODY', 'inner', 'middle', 'outer']);
  assert.equal(await page.evaluate(() => document.documentElement.classList.contains('quilo-hover')), false);
  // The rewritten rule styles the hovered element through the class.
  assert.equal(await page.evaluate(() => getComputedStyle(document.getElementById('inner')).color),
               'rgb(255, 0, 0)');

  await page.mouse.move(550, 50, { steps: 3 });
  await settle(page, () => document.getElementById('other').classList.contains('quilo-hover') &&
                           !document.getElementById('inner').classList.contains('quilo-hover'));
  assert.deepEqual((await hoveredIds()).sort(), ['BODY', 'other']);
  assert.notEqual(await page.evaluate(() => getComputedStyle(document.getElementById('inner')).color),
                  'rgb(255, 0, 0)');
  await page.context().close();
});

test('wheel turning keeps hover off; it lands on the row under the cursor 120 ms after the last event',
  async () => {
    const rows = Array.from({ length: 400 }, (_, i) => `<div class="row" id="r${i}">row ${i}</div>`).join('');
    const page = await openPage(`<!doctype html><style>
        body { margin: 0; }
        #list { height: 600px; overflow-y: scroll; }
        .row { height: 30px; }
      </style><body><div id="list">${rows}</div></body>`);

    // Every class change and every wheel event, stamped in the page's own clock.
    await page.evaluate(() => {
      window.__added = [];
      window.__wheels = [];
      new MutationObserver((records) => {
        for (const r of records)
          if (r.target.classList.contains('quilo-hover') && !(r.oldValue || '').includes('quilo-hover'))
            window.__added.push({ t: performance.now(), id: r.target.id });
      }).observe(document.body, { attributes: true, attributeFilter: ['class'], attributeOldValue: true, subtree: true });
      window.addEventListener('wheel', () => window.__wheels.push(performance.now()), true);
    });

    await page.mouse.move(100, 95);
    await page.mouse.move(100, 100, { steps: 2 });
    await settle(page, () => document.getElementById('r3').classList.contains('quilo-hover'));
    assert.equal(await page.evaluate(() => document.querySelector('.row.quilo-hover')?.id), 'r3');
    await page.evaluate(() => { window.__added.length = 0; });

    for (let i = 0; i < 20; i++) {
      await page.mouse.wheel(0, 40);
      await page.waitForTimeout(50);
    }
    await page.waitForTimeout(500);

    const { added, wheels, under, scrolled } = await page.evaluate(() => ({
      added: window.__added,
      wheels: window.__wheels,
      under: document.elementFromPoint(100, 100).id,
      scrolled: document.getElementById('list').scrollTop,
    }));
    assert.ok(wheels.length >= 20, `saw ${wheels.length} wheel events`);
    assert.ok(scrolled > 0, 'the list scrolled');

    // The class only ever lands once the wheel has rested for the settle delay: a loaded
    // machine may stretch a gap past 120 ms, and then it may land inside that gap too.
    const lastWheelBefore = (t) => Math.max(...wheels.filter((w) => w <= t));
    for (const a of added)
      assert.ok(a.t - lastWheelBefore(a.t) >= 115,
        `${a.id} got the class ${(a.t - lastWheelBefore(a.t)).toFixed(1)} ms after a wheel event`);
    const last = wheels[wheels.length - 1];
    const rowAdds = added.filter((a) => a.id.startsWith('r') && a.t > last);
    assert.equal(rowAdds.length, 1, JSON.stringify(added));
    assert.equal(rowAdds[0].id, under, 'lands on the row now under the cursor');
    assert.notEqual(under, 'r3');
    const delay = rowAdds[0].t - last;
    assert.ok(delay >= 115 && delay < 400, `landed ${delay.toFixed(1)} ms after the last wheel event`);
    await page.context().close();
  });

test('feeder: one call per 8 ms shared by hover and scroll, the last skipped move delivered, thinned log',
  async () => {
    // A clock the test owns, installed before the hover script reads it.
    const page = await openPage('<!doctype html><body style="margin:0;height:2000px"></body>', {
      beforeScript: () => {
        window.__now = 1000;
        performance.now = () => window.__now;
        window.__logged = [];
        window.__JUCE__ = { backend: { emitEvent: (name, payload) => window.__logged.push([name, payload.msg]) } };
      },
    });
    const sleep = (ms) => page.waitForTimeout(ms);

    const calls = await page.evaluate(() => {
      window.__seen = [];
      const hover = window.__quilo_hover;
      const scroll = window.__quilo_scroll;
      window.__quilo_hover = (x, y) => { window.__seen.push(['hover', x, y]); hover(x, y); };
      window.__quilo_scroll = (x, y) => { window.__seen.push(['scroll', x, y]); scroll(x, y); };
      window.__move = (t, x, y) => { window.__now = t; window.dispatchEvent(new MouseEvent('mousemove', { clientX: x, clientY: y })); };
      window.__wheel = (t) => { window.__now = t; window.dispatchEvent(new WheelEvent('wheel', { deltaY: 10 })); };

      __wheel(1000);              // no position yet: nothing
      __move(1100, 10, 20);       // evaluated
      __move(1105, 30, 40);       // 5 ms later: skipped, position kept
      __wheel(1115);              // 10 ms after the skipped move: scroll with its position
      __move(1118, 50, 60);       // 3 ms after the scroll: skipped (the limit is shared)
      return window.__seen.slice();
    });
    assert.deepEqual(calls, [['hover', 10, 20], ['scroll', 30, 40]]);

    // The cursor rests: once the 8 ms are up the last skipped move is delivered, once.
    await sleep(30);
    assert.deepEqual(await page.evaluate(() => window.__seen.length), 2, 'not before the 8 ms');
    await page.evaluate(() => { window.__now = 1126; });
    await sleep(40);
    assert.deepEqual(await page.evaluate(() => window.__seen.slice(2)), [['hover', 50, 60]]);

    const logged = await page.evaluate(() => {
      window.__logged.length = 0;
      let t = 5000;
      for (let i = 0; i < 450; i++) {
        t += 10;
        __move(t, 100, 200);
      }
      return window.__logged.map(([, msg]) => msg);
    });
    // Two hover evaluations happened above, so these 450 are evaluations #3 to #452.
    assert.deepEqual(logged.map((m) => Number(/#(\d+)/.exec(m)[1])), [3, 4, 5, 200, 400]);
    assert.equal(logged[0], '[HOVER] bridge eval #3 zoom=1.00 css=(100.0,200.0)');
    await page.context().close();
  });

test('page zoom 1.25 scales the page and the hover position alike', async () => {
  const page = await openPage(`<!doctype html><style>
      body { margin: 0; }
      .cell { position: absolute; width: 10px; height: 10px; }
    </style><body>
      <div class="cell" id="at200x80" style="left:195px;top:75px"></div>
      <div class="cell" id="at250x100" style="left:245px;top:95px"></div>
    </body>`);
  await page.evaluate(printScript('zoom', '1.25'));
  await nextFrames(page);

  await page.mouse.move(249, 99);
  await page.mouse.move(250, 100, { steps: 2 });
  await settle(page, () => document.querySelector('.cell.quilo-hover') !== null);
  const state = await page.evaluate(() => ({
    hovered: Array.from(document.querySelectorAll('.cell.quilo-hover'), (e) => e.id),
    zoom: getComputedStyle(document.documentElement).zoom,
    box: document.getElementById('at200x80').getBoundingClientRect().left,
  }));
  assert.equal(state.zoom, '1.25');
  assert.deepEqual(state.hovered, ['at200x80']);
  await page.context().close();
});

test('under-page colour fills only what the page leaves unpainted', async () => {
  const underPage = printScript('underpage');
  const canvasColour = async (html, change) => {
    const page = await openPage(html, { beforeScript: underPage });
    if (change) await page.evaluate(change);
    await nextFrames(page);
    await nextFrames(page);
    // The canvas colour is what a screenshot shows below the (empty) body.
    const shot = await page.screenshot({ clip: { x: 700, y: 500, width: 1, height: 1 } });
    const colour = await page.evaluate(async (b64) => {
      const img = new Image();
      img.src = 'data:image/png;base64,' + b64;
      await img.decode();
      const c = document.createElement('canvas');
      c.width = c.height = 1;
      const g = c.getContext('2d');
      g.drawImage(img, 0, 0);
      return Array.from(g.getImageData(0, 0, 1, 1).data.slice(0, 3));
    }, shot.toString('base64'));
    await page.context().close();
    return colour;
  };

  assert.deepEqual(await canvasColour('<!doctype html><body></body>'), [0x15, 0x15, 0x17]);
  assert.deepEqual(await canvasColour('<!doctype html><style>body{background:rgb(40,120,200)}</style><body></body>'),
                   [40, 120, 200], 'a body background still reaches the canvas');
  assert.deepEqual(await canvasColour('<!doctype html><style>html{background:rgb(200,10,10)}</style><body></body>'),
                   [200, 10, 10]);
  assert.deepEqual(await canvasColour(
    '<!doctype html><style>.light{background:rgb(250,250,250)}</style><body></body>',
    () => document.body.classList.add('light')), [250, 250, 250], 'a theme switched later wins');
});

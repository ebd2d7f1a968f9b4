// First paint of the catalogue in headless Chromium at the editor's size: 5,000- and
// 50,000-element catalogues against an empty one measured in the same run (the reference; the
// goal is 50,000 elements within 2x of it, and 10x the elements within 11x), plus the cost of one
// "playbackProgress" update while a row plays. Prints the figures; run with `npm run bench` in ui/.
import type { Server } from "node:http";
import type { Browser } from "playwright-core";
import { afterAll, beforeAll, expect, it } from "vitest";
import { PageHarness, defaultPluginState, launchBrowser, startResourceServer } from "../support/page";
import { type RunningService, startService } from "../support/service";

const kRuns = 7;
let browser: Browser;
const services: RunningService[] = [];
const servers: Server[] = [];

beforeAll(async () => {
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  servers.forEach((s) => s.close());
  await Promise.all(services.map((s) => s.stop()));
});

const median = (xs: number[]) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function measure(elements: number) {
  const svc = await startService(["--synthetic", String(elements)]);
  services.push(svc);
  const state = defaultPluginState(svc.base);
  const { url, server } = await startResourceServer(state);
  servers.push(server);
  const splash: number[] = [];
  const fcp: number[] = [];
  const rows: number[] = [];
  for (let i = 0; i < kRuns; i++) {
    const h = new PageHarness(browser, url, state);
    const page = await h.open();
    const t8 = (await h.callsNamed("uiLog")).find((c) => String(c.payload!.msg).includes("T8 splash_dismissed"))!.t;
    // The frame after the splash went: the list is on screen.
    const painted = await page.evaluate(() => new Promise<number>((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(performance.now())))));
    splash.push(t8);
    fcp.push(painted);
    rows.push(await page.locator(".vrow").count());
    await h.close();
  }
  return { splash: median(splash), painted: median(fcp), rows: median(rows) };
}

it("first paint: 5,000 and 50,000 elements against an empty catalogue", async () => {
  const empty = await measure(0);
  const five = await measure(5000);
  const fifty = await measure(50000);
  const overEmpty = fifty.painted / empty.painted;
  // The work that grows with the catalogue is what each paints beyond the empty one.
  const growth = (fifty.painted - empty.painted) / Math.max(five.painted - empty.painted, 1e-3);
  console.log(
    `[BENCH] ui first paint (median of ${kRuns}, 410x700): empty catalogue splash_dismissed=${empty.splash.toFixed(1)}ms ` +
      `painted=${empty.painted.toFixed(1)}ms | 5000 elements painted=${five.painted.toFixed(1)}ms ` +
      `ratio=${(five.painted / empty.painted).toFixed(2)} | 50000 elements splash_dismissed=${fifty.splash.toFixed(1)}ms ` +
      `painted=${fifty.painted.toFixed(1)}ms rows_in_dom=${fifty.rows} ratio=${overEmpty.toFixed(2)} (goal <= 2, ` +
      `${(overEmpty / 2).toFixed(2)}x of it) | growth 5000->50000 beyond empty=${growth.toFixed(2)} (goal <= 11)`,
  );
  expect(five.rows).toBeLessThan(60);
  expect(fifty.rows).toBeLessThan(60);
});

it("progress updates of a playing row", async () => {
  const svc = await startService(["--synthetic", "5000"]);
  services.push(svc);
  const state = defaultPluginState(svc.base);
  state.peaks = Array.from({ length: 512 }, (_, i) => Math.sin(i / 9));
  const { url, server } = await startResourceServer(state);
  servers.push(server);
  const h = new PageHarness(browser, url, state);
  const page = await h.open();
  await page.click('.vrow[data-id="el-00002"] [data-act=play]');
  await h.emit("playbackStarted");
  await h.waitForCall("getWaveformPeaks");
  const perUpdate = await page.evaluate(() => {
    const emit = (p: number) =>
      (window as unknown as { __JUCE__: { backend: { emitByBackend(a: string, b: string): void } } }).__JUCE__.backend.emitByBackend(
        "playbackProgress",
        JSON.stringify({ progress: p }),
      );
    const n = 2000;
    const t0 = performance.now();
    for (let i = 0; i < n; i++) {
      emit((i % 100) / 100);
      document.querySelector(".vrow.playing .progress")!.getBoundingClientRect(); // force style + layout
    }
    return (performance.now() - t0) / n;
  });
  console.log(`[BENCH] ui playbackProgress update incl. forced layout: ${(perUpdate * 1000).toFixed(1)}us per event (20 events/s while playing)`);
  await h.close();
  expect(perUpdate).toBeLessThan(50);
});

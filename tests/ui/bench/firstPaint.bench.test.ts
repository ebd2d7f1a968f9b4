// First paint of the catalogue in headless Chromium at the editor's size: a 5,000-element
// catalogue against an empty one measured in the same run (the reference), plus the cost of one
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

it("first paint: 5,000 elements against an empty catalogue", async () => {
  const empty = await measure(0);
  const full = await measure(5000);
  console.log(
    `[BENCH] ui first paint (median of ${kRuns}, 410x700): empty catalogue splash_dismissed=${empty.splash.toFixed(1)}ms ` +
      `painted=${empty.painted.toFixed(1)}ms | 5000 elements splash_dismissed=${full.splash.toFixed(1)}ms ` +
      `painted=${full.painted.toFixed(1)}ms rows_in_dom=${full.rows} | ratio=${(full.painted / empty.painted).toFixed(2)}`,
  );
  expect(full.rows).toBeLessThan(60);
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

// The built page in headless Chromium against a mock of the JUCE bridge, a stand-in of the
// plug-in's resource provider, and the real stand-in catalogue service (5,000 elements).
import type { Server } from "node:http";
import type { Browser } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { PageHarness, type PluginState, defaultPluginState, launchBrowser, startResourceServer } from "../support/page";
import { type RunningService, approveDevice, startService } from "../support/service";

let service: RunningService;
let browser: Browser;
let server: Server;
let url: string;
let state: PluginState;
let h: PageHarness;

beforeAll(async () => {
  service = await startService(["--synthetic", "5000", "--poll-interval", "1"]);
  state = defaultPluginState(service.base);
  ({ url, server } = await startResourceServer(state));
  browser = await launchBrowser();
});

afterAll(async () => {
  await browser?.close();
  server?.close();
  await service?.stop();
});

beforeEach(() => {
  Object.assign(state, defaultPluginState(service.base));
  h = new PageHarness(browser, url, state);
});

afterEach(async () => {
  await h.close();
});

const row = (id: string) => `.vrow[data-id="${id}"]`;
const render = (id: string, bpm: number) => `${service.base}/renders/${id}/${bpm}.ogg`;

describe("start-up", () => {
  it("ends the splash once, after the catalogue is shown, with the host tempo from the initialisation data", async () => {
    const page = await h.open("/", { currentHostBpm: 97, alsFormat: false });
    const splash = (await h.callsNamed("uiLog")).filter((c) => String(c.payload!.msg).includes("T8 splash_dismissed"));
    expect(splash).toHaveLength(1);
    expect(await page.locator("#splash").count()).toBe(0);
    await expect.poll(() => page.locator(".count").textContent()).toBe("5,000 elements");
    expect(await page.locator(".tempo").textContent()).toBe("Host 97 BPM");
    expect(state.requests).toEqual(expect.arrayContaining(["api/global-settings.json", "api/persisted-state.json", "api/cached-track-ids"]));
  });

  it("applies theme and sidebar side from the settings and runs the onboarding once", async () => {
    state.settings = { ...state.settings, theme: "light", sidebarSide: "left", onboardingCompleted: false };
    const page = await h.open();
    expect(await page.getAttribute("html", "data-theme")).toBe("light");
    expect(await page.getAttribute(".shell", "data-side")).toBe("left");
    const dialog = page.getByRole("dialog");
    for (const label of ["Next", "Next", "Start"]) await dialog.getByRole("button", { name: label }).click();
    expect(await dialog.count()).toBe(0);
    expect(await h.callsNamed("completeOnboarding")).toHaveLength(1);
  });

  it("shows a clear message and still dismisses the splash when the service is unreachable", async () => {
    state.serviceBase = "http://127.0.0.1:9";
    const page = await h.open();
    await expect.poll(() => page.getByRole("alert").first().textContent()).toContain("could not be reached");
    expect(await page.getByRole("button", { name: "Try again" }).count()).toBe(1);
  });
});

describe("preview", () => {
  it("sends playElement with the template and render tempos, and follows the plug-in's playback events", async () => {
    const page = await h.open();
    await page.click(`${row("el-00001")} [data-act=play]`);
    expect(await h.waitForCall("playElement")).toEqual({
      urlTemplate: `${service.base}/renders/el-00001/{bpm}.ogg`,
      availableBpms: [120, 124, 128],
      trackId: "el-00001",
      key: "A#m", // the element's key, for key match
    });
    const ws = await h.waitForCall("setWorkingSet", (p) => p.currentUrl !== "");
    expect(ws.currentUrl).toBe(render("el-00001", 120));
    expect(ws.urls).toEqual(expect.arrayContaining([render("el-00000", 120), render("el-00002", 120)]));

    await h.emit("playbackStarted");
    await h.waitForCall("getWaveformPeaks");
    await h.emit("playbackProgress", { progress: 0.5 });
    await expect.poll(() => page.locator(`${row("el-00001")} .progress`).evaluate((e) => (e as HTMLElement).style.transform)).toBe("scaleX(0.5)");
    expect(await page.locator(`${row("el-00001")}.playing`).count()).toBe(1);

    await page.click(`${row("el-00001")} [data-act=play]`);
    expect(await h.callsNamed("stopPlayback")).toHaveLength(1);

    await page.click(`${row("el-00003")} [data-act=play]`);
    await h.emit("playbackStopped");
    await expect.poll(() => page.locator(".vrow.playing").count()).toBe(0);
  });

  it("reports a failed load and keeps the row playable", async () => {
    const page = await h.open();
    await page.click(`${row("el-00004")} [data-act=play]`);
    await h.emit("audioLoadFailed", { trackId: "el-00004" });
    await expect.poll(() => page.locator(".toast.error").textContent()).toContain("House Lead 5");
    expect(await page.locator(".vrow.playing").count()).toBe(0);
  });

  it("follows host tempo changes, refreshes the working set, and refuses to play out of range", async () => {
    const page = await h.open();
    await h.clearCalls();
    await h.emit("bpmChanged", { bpm: 127 });
    expect(await page.locator(".tempo").textContent()).toBe("Host 127 BPM");
    const ws = await h.waitForCall("setWorkingSet");
    expect(ws.urls).toContain(render("el-00000", 128));

    await h.emit("bpmMismatch");
    expect(await page.locator(".tempo.mismatch").count()).toBe(1);
    await page.click(`${row("el-00001")} [data-act=play]`);
    expect(await h.callsNamed("playElement")).toHaveLength(0);
    await expect.poll(() => page.locator(".toast.error").textContent()).toContain("60–180");

    await h.emit("bpmChanged", { bpm: 120 });
    expect(await page.locator(".tempo.mismatch").count()).toBe(0);
  });

  it("shows the latency the plug-in measured in the diagnostics view, and runs a test fetch", async () => {
    const page = await h.open("/", undefined, { posTestFetch: { ok: true, fetcher: "juce", totalMs: 12, bytes: 3 } });
    await h.emit("trackPlayLatency", { trackId: "el-00001", loadMs: 42, cacheHit: false, prefetchHit: true });
    await page.click("a[data-nav=settings]");
    await page.click("text=Diagnostics");
    await expect.poll(() => page.locator(".latency").textContent()).toContain("el-00001: 42 ms · prefetched");
    await expect.poll(() => page.locator(".log").textContent()).toContain("T0 editor_ctor");
    await page.getByRole("button", { name: "Test fetch" }).click();
    expect((await h.waitForCall("posTestFetch")).args).toEqual([render("el-00000", 120), "juce"]);
    await expect.poll(() => page.locator(".test-result").textContent()).toContain('"bytes": 3');
  });
});

describe("download and drag", () => {
  it("downloads through the service link, shows the cached badge, and drags the cached clip", async () => {
    const page = await h.open();
    await page.click(`${row("el-00002")} [data-act=download]`);
    expect(await h.waitForCall("downloadTrackToCache")).toEqual({
      url: `${service.base}/downloads/el-00002.zip`,
      fileName: "el-00002.zip",
      trackId: "el-00002",
    });
    expect(await page.locator(`${row("el-00002")} .badge.busy`).count()).toBe(1);

    state.cachedIds = ["el-00002"];
    state.tonalities = { "el-00002": [3] };
    await h.emit("trackCached", { trackId: "el-00002" });
    await expect.poll(() => page.locator(`${row("el-00002")} .badge.cached`).textContent()).toBe("✓ Bm");

    await page.locator(`${row("el-00002")} [data-act=drag]`).dispatchEvent("mousedown", { button: 0 });
    expect(await h.waitForCall("startDragCached")).toEqual({ trackId: "el-00002", fileName: "" });

    await h.emit("dragFailed");
    await expect.poll(() => page.locator(".toast.error").last().textContent()).toContain("could not be dragged");
    await h.emit("packIntegrityFail", { trackId: "el-00002", packId: "", missingCount: 1, missingSamples: "Samples" });
    await expect.poll(() => page.locator(".toast.error").last().textContent()).toContain("missing its samples (Samples)");
    expect(await page.locator(`${row("el-00002")} .badge.cached`).count()).toBe(0);
  });

  it("reports a failed download and offers a retry", async () => {
    const page = await h.open();
    await page.click(`${row("el-00003")} [data-act=download]`);
    await h.waitForCall("downloadTrackToCache");
    await h.emit("trackCacheFailed", { trackId: "el-00003" });
    await expect.poll(() => page.locator(".toast.error").textContent()).toContain("Download of “House Pad 4” failed");
    expect(await page.locator(`${row("el-00003")} [data-act=download]`).getAttribute("aria-label")).toBe("Retry download of House Pad 4");
  });

  it("marks a paid pack's rows before any click and signs in from the row", async () => {
    state.persisted = { ...state.persisted, filterState: JSON.stringify({ q: "Techno Pack 2" }) };
    const page = await h.open();
    const lock = page.locator(`${row("el-00025")} [data-act=signin]`);
    expect(await lock.textContent()).toContain("Sign in");
    expect(await page.locator(`${row("el-00025")} [data-act=download]`).count()).toBe(0);
    await lock.click();
    expect(new URL(page.url()).pathname).toBe("/account");
    await expect.poll(() => page.locator(".user-code").count()).toBe(1);
    expect(await h.callsNamed("downloadTrackToCache")).toHaveLength(0);
  });
});

describe("filters, text focus, routes and controls", () => {
  it("reports text focus, saves the filter state and applies forwarded shortcuts", async () => {
    const page = await h.open();
    const search = page.getByRole("searchbox", { name: "Search" });
    await search.focus();
    await h.waitForCall("textInputFocused");
    await search.fill("lead 7");
    const saved = await h.waitForCall("saveFilterState", (p) => String(p.state).includes("lead 7"));
    expect(JSON.parse(String(saved.state))).toMatchObject({ q: "lead 7", key: "", cachedOnly: false });
    await expect.poll(() => page.locator(".count").textContent()).not.toBe("5,000 elements");

    await h.emit("quilo_kbshortcut", { key: "a", shift: false });
    expect(await search.evaluate((e: HTMLInputElement) => [e.selectionStart, e.selectionEnd])).toEqual([0, 6]);
    await page.locator(".vlist").focus();
    await h.waitForCall("textInputBlurred");
  });

  it("restores the saved filter state", async () => {
    state.persisted = { ...state.persisted, filterState: JSON.stringify({ v: 1, key: "Am", genre: "Techno" }) };
    const page = await h.open();
    expect(await page.locator("select[data-filter=key]").inputValue()).toBe("Am");
    const keys = await page.locator(".vrow .badge.key").allTextContents();
    expect(keys.length).toBeGreaterThan(0);
    // Keyless elements (drums) stay in: they fit any key.
    expect(new Set(keys)).toEqual(new Set(["Am", "–"]));
  });

  it("serves client-side routes without a dot and navigates without reloading", async () => {
    const page = await h.open("/pack/pack-0003");
    expect(state.requests).toContain("pack/pack-0003");
    expect(await page.locator(".pack-header h1").textContent()).toBe("Drum & Bass Pack 4");
    expect(await page.locator(".count").textContent()).toBe("25 elements");
    await page.evaluate(() => ((window as unknown as { marker: number }).marker = 1));
    await page.click("text=← Packs");
    expect(new URL(page.url()).pathname).toBe("/packs");
    await page.goBack();
    await expect.poll(() => page.locator(".pack-header h1").count()).toBe(1);
    expect(await page.evaluate(() => (window as unknown as { marker?: number }).marker)).toBe(1);
    // Every asset path is absolute, so a reload of a nested route still finds its files.
    expect(state.requests.filter((p) => p.startsWith("pack/assets"))).toEqual([]);
  });

  it("sends the interface size and the volume", async () => {
    const page = await h.open("/settings");
    await page.getByRole("button", { name: "125%" }).click();
    expect(await h.waitForCall("setEditorSize")).toEqual({ factor: 1.25 });
    await page.locator("input.volume").fill("0.35");
    expect(await h.waitForCall("setVolume")).toEqual({ volume: 0.35 });
  });

  it("re-reads the track cache when seeding completes", async () => {
    const page = await h.open();
    state.cachedIds = ["el-00001"];
    await h.emit("seedingComplete");
    await expect.poll(() => page.locator(`${row("el-00001")} .badge.cached`).count()).toBe(1);
  });
});

describe("sign-in", () => {
  it("signs in with a device code and stores the tokens", async () => {
    const page = await h.open("/account");
    await page.getByRole("button", { name: "Sign in" }).click();
    const opened = await h.waitForCall("openUrl");
    const code = (await page.locator(".user-code").textContent())!;
    expect(opened.url).toBe(`${service.base}/device?code=${code}`);
    expect(await approveDevice(service.base, code)).toBe(200);
    const tokens = await h.waitForCall("saveTokens", undefined, 15000);
    expect(tokens.at).toMatch(/^at_/);
    expect(tokens.rt).toMatch(/^rt_/);
    await expect.poll(() => page.locator(".account-body strong").textContent()).toBe("Demo User");
    // Tokens never reach the diagnostics log.
    const logged = (await h.callsNamed("uiLog")).map((c) => String(c.payload!.msg)).join("\n");
    expect(logged).not.toContain(String(tokens.at));
  });

  it("refreshes an expired access token with the refresh token, and signs out when that is refused", async () => {
    const grant = await (await fetch(`${service.base}/api/auth/device`, { method: "POST", body: "{}" })).json();
    await approveDevice(service.base, grant.userCode);
    const first = await (await fetch(`${service.base}/api/auth/token`, { method: "POST", body: JSON.stringify({ deviceCode: grant.deviceCode }) })).json();
    state.persisted = { ...state.persisted, at: "at_stale", rt: first.refreshToken };
    let page = await h.open("/account");
    const renewed = await h.waitForCall("saveTokens");
    expect(renewed.at).toMatch(/^at_/);
    expect(renewed.at).not.toBe("at_stale");
    expect(renewed.rt).not.toBe(first.refreshToken);
    await expect.poll(() => page.locator(".account-body strong").textContent()).toBe("Demo User");
    await h.close();

    // The refresh token rotated: the old one is refused and the page signs out.
    h = new PageHarness(browser, url, state);
    page = await h.open("/account");
    expect(await h.waitForCall("saveTokens")).toEqual({ at: "", rt: "" });
    expect(await page.locator(".account-body").getByRole("button", { name: "Sign in" }).count()).toBe(1);
    expect(await page.locator(".account-body .notice").textContent()).toContain("no longer accepts your sign-in");
  });
});

describe("5,000 elements", () => {
  it("keeps only the rows in view in the document and reaches the last element", async () => {
    const page = await h.open();
    expect(await page.locator(".vrow").count()).toBeLessThan(40);
    await page.locator(".vlist").evaluate((e) => (e.scrollTop = e.scrollHeight));
    await expect.poll(() => page.locator(row("el-04999")).count()).toBe(1);
    expect(await page.locator(".vrow").count()).toBeLessThan(40);
    await page.locator(".vlist").focus();
    await page.keyboard.press("Home");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    expect((await h.waitForCall("playElement")).trackId).toBe("el-00001");
  });
});

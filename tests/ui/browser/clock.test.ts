// The Standalone's own clock in the top bar: the tempo field (typed, arrows, tap), the
// transport button and Space; in a host the bar names the host's tempo and has no controls.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { hostKeysScript, screenshot, useHarness } from "../support/page";

const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, ["--synthetic", "500"]);

const standalone = (bpm: number, playing = false) => ({ currentHostBpm: bpm, alsFormat: false, standalone: true, clock: { bpm, playing } });
const tempi = async () => (await t.h.callsNamed("setClockTempo")).map((c) => c.payload!.bpm);
const transport = async () => (await t.h.callsNamed("setClockPlaying")).map((c) => c.payload!.playing);

describe("standalone clock", () => {
  it("takes a typed tempo in 60–180, refuses anything else and steps with the arrow keys", async () => {
    const page = await t.h.open("/", standalone(128));
    const field = page.getByRole("textbox", { name: "Tempo (BPM)" });
    expect(await field.inputValue()).toBe("128");
    expect(await page.locator(".topbar").textContent()).not.toContain("Host");

    await field.fill("140");
    await field.press("Enter");
    await expect.poll(tempi).toEqual([140]);

    for (const bad of ["200", "59", "abc", ""]) {
      await field.fill(bad);
      await field.press("Enter");
      expect(await field.getAttribute("aria-invalid"), bad).toBe("true");
      await expect.poll(() => page.locator(".toast.error").last().textContent()).toContain("from 60 to 180 BPM");
    }
    await page.locator(".vlist").focus(); // leaving the field gives back the tempo that plays
    expect(await field.inputValue()).toBe("140");
    expect(await field.getAttribute("aria-invalid")).toBeNull();

    await field.focus();
    await field.press("ArrowUp");
    await field.press("Shift+ArrowDown");
    await field.press("Shift+ArrowDown");
    await field.fill("178");
    await field.press("Shift+ArrowUp"); // the typed value is the start, the range the end
    await expect.poll(tempi).toEqual([140, 141, 131, 121, 180]);
    expect(await field.inputValue()).toBe("180");
    await t.h.emit("clockChanged", { bpm: 180, playing: false });
    // The list's arrows stay out of it.
    expect(await page.locator(".vrow.selected").count()).toBe(0);

    // A report of an older step does not undo a newer one still on its way.
    await field.press("ArrowDown");
    await field.press("ArrowDown");
    await t.h.emit("clockChanged", { bpm: 179, playing: false });
    expect(await field.inputValue()).toBe("178");
    await t.h.emit("clockChanged", { bpm: 178, playing: false });
    expect(await field.inputValue()).toBe("178");
    // What the plug-in reports by itself is shown.
    await t.h.emit("clockChanged", { bpm: 99, playing: false });
    await page.locator(".vlist").focus();
    await expect.poll(() => field.inputValue()).toBe("99");

    // The list of shortcuts names the transport keys, here only.
    await page.keyboard.press("?");
    expect(await page.getByRole("dialog", { name: "Keyboard shortcuts" }).locator("dd").allTextContents()).toContain("Tap the tempo");
  });

  it("taps a tempo, averaging the taps and starting over after a pause", async () => {
    const page = await t.h.open("/", standalone(120));
    await page.clock.install();
    await page.clock.pauseAt(Date.now() + 60000); // page time moves only when the test says
    const tap = page.getByRole("button", { name: "Tap" });
    for (let i = 0; i < 4; i++) {
      await tap.click();
      await page.clock.runFor(400);
    }
    await expect.poll(tempi).toEqual([150]);
    // After a pause the next taps count on their own (T taps too, with nothing focused).
    await page.clock.runFor(2500);
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await page.keyboard.press("t");
    await page.clock.runFor(600);
    await page.keyboard.press("t");
    await expect.poll(tempi).toEqual([150, 100]);
    expect(await page.getByRole("textbox", { name: "Tempo (BPM)" }).inputValue()).toBe("100");
  });

  it("starts and stops the transport with its button and Space, never handing Space to the host", async () => {
    t.h.userScripts = [hostKeysScript()];
    const page = await t.h.open("/", standalone(124));
    const play = page.locator(".clock .transport");
    expect(await play.getAttribute("aria-label")).toBe("Play the transport from bar 1");
    await play.click();
    await expect.poll(transport).toEqual([true]);
    expect(await play.getAttribute("aria-pressed")).toBe("true");
    expect(await play.getAttribute("aria-label")).toBe("Stop the transport");

    await play.press("Space"); // a focused button: the transport's key all the same
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await page.keyboard.press("Space");
    await expect.poll(transport).toEqual([true, false, true]);
    // The list keeps Space for its own loop while it has the focus.
    await page.locator(".vlist").focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Space");
    await expect.poll(async () => (await t.h.callsNamed("playElement")).length).toBe(1);
    expect(await transport()).toEqual([true, false, true]);
    await t.h.emit("playbackStarted");
    await page.locator(".now-playing:not([hidden])").waitFor();
    await screenshot(page, "standalone-clock");
    // Typed into the search, Space is text.
    await page.getByRole("searchbox", { name: "Search" }).press("Space");
    expect(await transport()).toEqual([true, false, true]);
    expect((await t.h.callsNamed("hostKey")).filter((c) => c.payload!.code === "Space")).toHaveLength(0);

    // Once what the page sent is reported, the plug-in's word wins: stopped shows stopped.
    await t.h.emit("clockChanged", { bpm: 124, playing: true });
    await t.h.emit("clockChanged", { bpm: 124, playing: false });
    await expect.poll(() => play.getAttribute("aria-pressed")).toBe("false");
  });

  it("in a host names the host's tempo, has no controls and leaves Space to the host", async () => {
    t.h.userScripts = [hostKeysScript()];
    // Even a clock in the initial state is no clock without the Standalone.
    const page = await t.h.open("/", { currentHostBpm: 124, alsFormat: false, clock: { bpm: 90, playing: false } });
    expect(await page.locator(".topbar .tempo").textContent()).toBe("Host 124 BPM");
    expect(await page.locator(".clock").count()).toBe(0);
    await page.keyboard.press("Space");
    await expect.poll(async () => (await t.h.callsNamed("hostKey")).filter((c) => c.payload!.code === "Space").length).toBe(2);
    await t.h.emit("clockChanged", { bpm: 99, playing: true });
    expect(await page.locator(".topbar .tempo").textContent()).toBe("Host 124 BPM");
    expect(await t.h.callsNamed("setClockPlaying")).toHaveLength(0);
    await page.keyboard.press("?");
    expect(await page.getByRole("dialog", { name: "Keyboard shortcuts" }).locator("dd").allTextContents()).not.toContain("Tap the tempo");
  });
});

// The Keep pitch switch: what the page tells the plug-in, what it remembers, and what the rows
// and the now-playing bar say is heard.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { screenshot, useHarness } from "../support/page";

const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, ["--synthetic", "5000"]);

describe("keep pitch", () => {
  it("is switched in Settings, told to the plug-in, remembered, and named in the bar and the row", async () => {
    let page = await t.h.open("/settings");
    const toggle = () => page.getByRole("switch", { name: "Keep pitch" });
    expect(await toggle().getAttribute("aria-checked")).toBe("false"); // off unless switched on
    await toggle().click();
    await t.h.waitForCall("setKeepPitch", (p) => p.on === true);
    expect(await toggle().getAttribute("aria-checked")).toBe("true");
    await screenshot(page, "settings-keep-pitch");
    await t.h.close();

    // The plug-in remembers it: the next page starts with it on. A Drum & Bass lead (renders at
    // 165, 170 and 174 BPM) at host 120 plays at the host tempo in its own key: no warning.
    t.state.settings = { ...t.state.settings, keepPitch: true };
    t.state.persisted = { ...t.state.persisted, filterState: JSON.stringify({ v: 1, q: "drum bass pack 4 lead" }) };
    page = await t.h.open("/", { currentHostBpm: 120, alsFormat: false });
    const first = page.locator(".vrow").first();
    await first.locator("[data-act=play]").click();
    await t.h.emit("playbackStarted");
    await expect.poll(() => page.locator(".now-playing .stretch.kept").textContent()).toBe("120 BPM, pitch kept");
    expect(await first.locator(".stretch.kept").textContent()).toBe("165 → 120 BPM · pitch kept");
    expect(await page.locator(".now-playing .stretch.warn").count()).toBe(0);
    expect(await first.locator(".badge.bpm.warn").count()).toBe(0);
    await screenshot(page, "now-playing-pitch-kept");
    await t.h.emit("bpmChanged", { bpm: 168 });
    await expect.poll(() => page.locator(".now-playing .stretch.kept").textContent()).toBe("168 BPM, pitch kept");

    // Switched off while it plays: the bar says the render plays faster or slower again.
    await page.click('a[href="/settings"]');
    await toggle().click();
    await t.h.waitForCall("setKeepPitch", (p) => p.on === false);
    await expect.poll(() => page.locator(".now-playing .stretch").textContent()).toBe("170→168 −0.2 st");
  });
});

// Key match: the project's key in Settings, what the page tells the plug-in and remembers, and the
// key the rows and the now-playing bar say a loop is heard in.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { screenshot, useHarness } from "../support/page";

const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, ["--synthetic", "5000"]);

describe("key match", () => {
  it("is picked in Settings, told to the plug-in, remembered, and named in the rows and the bar", async () => {
    let page = await t.h.open("/settings");
    const picker = () => page.getByLabel("Project key");
    expect(await picker().inputValue()).toBe(""); // off unless picked
    await picker().selectOption("Em");
    await t.h.waitForCall("setProjectKey", (p) => p.key === "Em");
    await screenshot(page, "settings-key-match");
    await t.h.close();

    // Remembered: the next page starts in E minor. The Drum & Bass leads of pack 4 are in F#m (its
    // relative major is A; E minor's is G): two semitones down. With Keep pitch on, both are said.
    t.state.settings = { ...t.state.settings, projectKey: "Em", keepPitch: true };
    t.state.persisted = { ...t.state.persisted, filterState: JSON.stringify({ v: 1, q: "drum bass pack 4 lead" }) };
    page = await t.h.open("/", { currentHostBpm: 120, alsFormat: false });
    const first = page.locator(".vrow").first();
    expect(await first.locator(".keymatch").textContent()).toBe("F#m → Em, −2 st"); // said before it plays
    await first.locator("[data-act=play]").click();
    await t.h.waitForCall("playElement", (p) => p.key === "F#m");
    await t.h.emit("playbackStarted");
    await expect.poll(() => page.locator(".now-playing .keymatch").textContent()).toBe("F#m → Em, −2 st");
    expect(await page.locator(".now-playing .stretch.kept").textContent()).toBe("120 BPM, pitch kept");
    expect(await first.locator(".keymatch.shifted").count()).toBe(1);
    await page.setViewportSize({ width: 820, height: 420 }); // wide enough for the bar's whole text
    await screenshot(page, "now-playing-key-match");

    // Switched off while it plays: every loop in its own key again, and nothing says otherwise.
    await page.click('a[href="/settings"]');
    expect(await picker().inputValue()).toBe("Em");
    await picker().selectOption("");
    await t.h.waitForCall("setProjectKey", (p) => p.key === "");
    await expect.poll(() => page.locator(".now-playing .keymatch").count()).toBe(0);
  });
});

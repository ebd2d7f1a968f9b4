// The local library: what the plug-in's track cache holds, with or without the catalogue service.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { screenshot, useHarness } from "../support/page";

const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, ["--synthetic", "5000"]);

describe("library", () => {
  it("lists seeded and downloaded tracks with names, keys and tempos, and drags them", async () => {
    t.state.cachedIds = ["quilo-free-tide-pluck", "el-00002", "quilo-free-dusk-pad"];
    t.state.tonalities = { "quilo-free-tide-pluck": [5], "el-00002": [3], "quilo-free-dusk-pad": [1] };
    const page = await t.h.open("/library");
    const rows = page.locator(".lib-row");
    await expect.poll(() => rows.count()).toBe(3);
    const text = await rows.evaluateAll((rs) =>
      rs.map((r) => [r.querySelector(".name")!.textContent, r.querySelector(".sub")!.textContent, r.querySelector(".badge.key")!.textContent, r.querySelector(".badge.bpm")!.textContent]),
    );
    expect(text).toEqual([
      ["Dusk Pad", "Free track", "Am", "–"],
      ["House Keys 3", "House Pack 1", "Bm", "128"],
      ["Tide Pluck", "Free track", "C#m", "–"],
    ]);
    expect(await page.locator(".count").textContent()).toBe("3 of 3 downloaded");
    await screenshot(page, "library");

    await rows.nth(2).locator(".name").dispatchEvent("mousedown", { button: 0 });
    expect(await t.h.waitForCall("startDragCached")).toEqual({ trackId: "quilo-free-tide-pluck", fileName: "" });
    // A catalogue element plays from the library too.
    await rows.nth(1).locator("[data-act=play]").click();
    expect((await t.h.waitForCall("playElement")).trackId).toBe("el-00002");

    await page.getByRole("searchbox", { name: "Search the library" }).fill("pluck");
    await expect.poll(() => rows.count()).toBe(1);
  });

  it("works with the catalogue service unreachable", async () => {
    t.state.serviceBase = "http://127.0.0.1:9";
    t.state.cachedIds = ["quilo-free-dusk-pad"];
    const page = await t.h.open();
    await page.getByRole("link", { name: "Library" }).first().click();
    expect(new URL(page.url()).pathname).toBe("/library");
    await expect.poll(() => page.locator(".lib-row .name").textContent()).toBe("Dusk Pad");
    await screenshot(page, "library-offline");
  });

  it("says so when nothing is downloaded yet", async () => {
    const page = await t.h.open("/library");
    await expect.poll(() => page.locator(".library-list .empty").textContent()).toContain("Nothing downloaded yet");
  });
});

// Search and filters as the views apply them, on the synthetic catalogue of 5,000 elements.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { screenshot, useHarness } from "../support/page";

const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, ["--synthetic", "5000"]);

describe("filters", () => {
  it("keeps a pack's filters apart from Browse, so a genre chosen there never empties a pack", async () => {
    t.state.persisted = { ...t.state.persisted, filterState: JSON.stringify({ v: 1, genre: "Techno" }) };
    const page = await t.h.open("/pack/pack-0003"); // Drum & Bass
    expect(await page.locator(".count").textContent()).toBe("25 elements");
    expect(await page.locator("select[data-filter=genre]").isVisible()).toBe(false);
    await page.locator("select[data-filter=category]").selectOption("Lead");
    await expect.poll(() => page.locator(".count").textContent()).toBe("3 elements");
    await page.click("text=← Packs");
    await page.click("a[data-nav=browse]");
    expect(await page.locator("select[data-filter=genre]").inputValue()).toBe("Techno");
    expect(await page.locator("select[data-filter=category]").inputValue()).toBe("");
  });

  it("refuses a minimum above the maximum and hints what to do when nothing matches", async () => {
    const page = await t.h.open();
    await page.getByLabel("Minimum BPM").fill("150");
    await page.getByLabel("Maximum BPM").fill("100");
    await expect.poll(() => page.locator(".count").textContent()).toBe("Minimum BPM 150 is above the maximum 100.");
    expect(await page.getByLabel("Minimum BPM").getAttribute("aria-invalid")).toBe("true");
    const saved = (await t.h.callsNamed("saveFilterState")).map((c) => JSON.parse(String(c.payload!.state)));
    expect(saved.some((s) => s.bpmMin === 150 && s.bpmMax === 100)).toBe(false);

    await page.getByLabel("Maximum BPM").fill("");
    await page.getByRole("searchbox", { name: "Search" }).fill("ambient 128");
    await expect.poll(() => page.locator(".empty-hint").isVisible()).toBe(true);
    await screenshot(page, "filters-empty-hint");
    await page.locator(".empty-hint").getByRole("button", { name: "Clear filters" }).click();
    await expect.poll(() => page.locator(".count").textContent()).toBe("5,000 elements");
  });

  it("points to the Library when the downloads are not in the catalogue", async () => {
    t.state.cachedIds = ["quilo-free-dusk-pad"];
    t.state.persisted = { ...t.state.persisted, filterState: JSON.stringify({ v: 1, cachedOnly: true }) };
    const page = await t.h.open();
    await page.locator(".empty-hint").getByRole("link", { name: /in the Library/ }).click();
    await expect.poll(() => page.locator(".lib-row .name").textContent()).toBe("Dusk Pad");
  });

  it("finds tempos typed into the search, sorts, and offers only keys that have content", async () => {
    const page = await t.h.open();
    await page.getByRole("searchbox", { name: "Search" }).fill("techno 130");
    await expect.poll(async () => new Set(await page.locator(".vrow .badge.bpm").allTextContents())).toEqual(new Set(["130"]));
    await page.getByRole("searchbox", { name: "Search" }).fill("hip hop");
    await page.locator("select[data-filter=sort]").selectOption("bpm");
    await expect.poll(() => page.locator(".vrow .badge.bpm").first().textContent()).toBe("85");
    const keys = (await page.locator("select[data-filter=key] option").allTextContents()).map((k) => k.replace(/ \(.*/, ""));
    // The synthetic catalogue holds the twelve minor keys only.
    expect(keys).toEqual(["Any key", "Cm", "C#m", "Dm", "D#m", "Em", "Fm", "F#m", "Gm", "G#m", "Am", "A#m", "Bm"]);
  });

  it("finds a genre however it is spelled, and leaves out the small words", async () => {
    const page = await t.h.open();
    const search = page.getByRole("searchbox", { name: "Search" });
    const count = async (q: string) => {
      await search.fill(q);
      await expect.poll(() => page.locator(".vrow").count()).toBeGreaterThan(0);
      return page.locator(".count").textContent();
    };
    for (const [genre, spellings] of [
      ["drum & bass", ["dnb", "d&b", "DnB", "drum and bass", "drum n bass"]],
      ["lo-fi", ["lofi", "lo fi", "LO-FI"]],
      ["hip hop", ["hiphop", "hip-hop"]],
    ] as const) {
      const want = await count(genre);
      for (const q of spellings) expect(await count(q), q).toBe(want);
    }
    expect(await count("the techno pad of a")).toBe(await count("techno pad"));
  });

  it("searches and filters the pack list", async () => {
    const page = await t.h.open("/packs");
    expect(await page.locator(".count").textContent()).toBe("200 of 200 packs");
    await page.getByRole("searchbox", { name: "Search packs" }).fill("lo-fi 12");
    await expect.poll(() => page.locator(".pack-row .name").allTextContents()).toEqual(["Lo-Fi Pack 12"]);
    await page.getByRole("searchbox", { name: "Search packs" }).fill("");
    await page.locator("select[data-filter=pack-genre]").selectOption("Ambient");
    await expect.poll(() => page.locator(".count").textContent()).toBe("33 of 200 packs");
    // Free, or a lock drawn as an image (no emoji font needed).
    expect(await page.locator(".pack-row .badge").first().evaluate((b) => b.textContent === "Free" || !!b.querySelector("svg"))).toBe(true);
  });
});

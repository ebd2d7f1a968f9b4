// The filter bar on a catalogue small enough to count by hand: 25 House loops (120/124/128 BPM)
// and 5 Techno loops (126/130/134 BPM, keys A#m, Bm, Cm, Dm and one keyless drum loop).
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { screenshot, useHarness } from "../support/page";

const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, ["--synthetic", "30"]);

describe("filter bar", () => {
  it("counts what each choice holds and offers only the keys and types of the chosen genre", async () => {
    const page = await t.h.open();
    const options = (f: string) => page.locator(`select[data-filter=${f}] option`).allTextContents();
    expect(await options("genre")).toEqual(["Any genre", "House (25)", "Techno (5)"]);
    expect((await options("key")).length).toBe(13);
    await page.locator("select[data-filter=genre]").selectOption("Techno");
    await expect.poll(() => options("key")).toEqual(["Any key", "Cm (1)", "Dm (1)", "A#m (1)", "Bm (1)"]);
    expect(await options("category")).toEqual(["Any type", "Bass (1)", "Drums (1)", "FX (1)", "Lead (1)", "Vocal (1)"]);
    await page.locator("select[data-filter=key]").selectOption("Dm");
    await expect.poll(() => page.locator(".count").textContent()).toBe("2 elements"); // Dm and the keyless drums
    await screenshot(page, "filters-counts");
    // A genre without the chosen key still shows the choice, with nothing in it.
    await page.locator("select[data-filter=genre]").selectOption("House");
    await expect.poll(() => page.locator("select[data-filter=key] option:checked").textContent()).toBe("Dm (2)");
  });

  it("reverses any order and sorts by the distance to the host tempo, following the host", async () => {
    const page = await t.h.open();
    const bpms = async () => (await page.locator(".vrow .badge.bpm").allTextContents()).map(Number);
    await page.locator("select[data-filter=sort]").selectOption("bpm");
    await expect.poll(async () => (await bpms())[0]).toBe(120);
    await page.getByRole("button", { name: "Reverse the order" }).click();
    await expect.poll(async () => (await bpms()).slice(0, 3)).toEqual([134, 134, 130]);
    expect(await page.getByRole("button", { name: "Reverse the order" }).getAttribute("aria-pressed")).toBe("true");
    const saved = await t.h.waitForCall("saveFilterState", (p) => String(p.state).includes('"desc":true'));
    expect(JSON.parse(String(saved.state)).sort).toBe("bpm");
    await page.getByRole("button", { name: "Reverse the order" }).click();

    await page.locator("select[data-filter=sort]").selectOption("tempo");
    const distances = async (host: number) => (await bpms()).map((b) => Math.abs(b - host));
    await expect.poll(async () => (await bpms())[0]).toBe(120);
    const d = await distances(120);
    expect(d).toEqual([...d].sort((a, b) => a - b));
    await t.h.emit("bpmChanged", { bpm: 133 });
    await expect.poll(async () => (await bpms()).slice(0, 2)).toEqual([134, 134]);
    const d2 = await distances(133);
    expect(d2).toEqual([...d2].sort((a, b) => a - b));
  });

  it("keeps Clear in view when \"+ compatible\" appears", async () => {
    const page = await t.h.open();
    await page.locator("select[data-filter=key]").selectOption("Cm");
    await page.getByText("+ compatible").waitFor();
    const clear = page.locator(".filters button.link", { hasText: "Clear" });
    const fits = await clear.evaluate((b) => {
      const r = b.getBoundingClientRect();
      const box = b.closest(".filters")!.getBoundingClientRect();
      const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      return { inside: r.left >= box.left && r.right <= box.right + 0.5, hit: hit === b };
    });
    expect(fits).toEqual({ inside: true, hit: true });
    await screenshot(page, "filters-compatible");
    await clear.click();
    await expect.poll(() => page.locator(".count").textContent()).toBe("30 elements");
  });
});

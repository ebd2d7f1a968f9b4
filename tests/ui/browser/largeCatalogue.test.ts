// A catalogue large enough to be shown from its first elements while the rest still arrives:
// whatever view was opened ends up with the whole catalogue.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { useHarness } from "../support/page";

const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, ["--synthetic", "20000"]);

describe("large catalogue", () => {
  it("Browse shows the whole catalogue with the restored filters, and reaches its last element", async () => {
    t.state.persisted = { ...t.state.persisted, filterState: JSON.stringify({ v: 1, genre: "Lo-Fi", category: "Lead" }) };
    const page = await t.h.open();
    await t.h.waitForCall("uiLog", (p) => String(p.msg).includes("T7 catalogue_loaded elements=20000"));
    // 800 packs of 25, every sixth Lo-Fi; every seventh element a Lead.
    await expect.poll(() => page.locator(".count").textContent()).toBe("475 elements");
    await page.locator("select[data-filter=genre]").selectOption("");
    await page.locator("select[data-filter=category]").selectOption("");
    await expect.poll(() => page.locator(".count").textContent()).toBe("20,000 elements");
    await page.locator(".vlist").focus();
    await page.keyboard.press("End");
    await expect.poll(() => page.locator('.vrow[data-id="el-19999"]').count()).toBe(1);
  });

  it.each([
    ["/pack/pack-0799", ".pack-header .sub", "Techno · needs an account · 25 elements"],
    ["/packs", ".count", "800 of 800 packs"],
  ])("%s shows the packs whose elements arrive last", async (path, selector, text) => {
    const page = await t.h.open(path);
    await expect.poll(() => page.locator(selector).textContent()).toBe(text);
    if (path.startsWith("/pack/")) await expect.poll(() => page.locator(".count").textContent()).toBe("25 elements");
  });
});

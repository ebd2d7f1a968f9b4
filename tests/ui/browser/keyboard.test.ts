// Auditioning from the keyboard: where the selection starts in a new result set, the arrow keys
// while a loop plays, and the list of shortcuts.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { screenshot, useHarness } from "../support/page";

const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, ["--synthetic", "500"]);

const played = async () => (await t.h.callsNamed("playElement")).map((c) => String(c.payload!.trackId));
const rowId = (page: Page, i: number) => page.locator(`.vrow[data-index="${i}"]`).getAttribute("data-id");

describe("keyboard", () => {
  it("starts a new result set at its first row", async () => {
    const page = await t.h.open();
    const second = await rowId(page, 1);
    await page.locator('.vrow[data-index="1"] [data-act=play]').click();
    await page.locator('.vrow[data-index="1"] [data-act=play]').click(); // stop
    expect(await played()).toEqual([second]);
    await page.getByRole("searchbox", { name: "Search" }).fill("techno pad");
    await expect.poll(() => page.locator(".count").textContent()).toBe("14 elements");
    const first = await rowId(page, 0);
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await expect.poll(played).toEqual([second, first]);
  });

  it("plays the next and the previous loop with the arrow keys while one plays, unless turned off", async () => {
    let page = await t.h.open();
    const ids = [await rowId(page, 0), await rowId(page, 1), await rowId(page, 2)];
    await page.locator(".vlist").focus();
    await page.keyboard.press("ArrowDown"); // selects the first row, nothing plays yet
    expect(await played()).toEqual([]);
    await page.keyboard.press("Enter");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowUp");
    await expect.poll(played).toEqual([ids[0], ids[1], ids[2], ids[1]]);
    await page.keyboard.press("Escape");
    await page.keyboard.press("ArrowDown"); // stopped: the arrows only move
    expect(await played()).toHaveLength(4);

    await page.click("a[data-nav=settings]");
    await page.getByRole("group", { name: "↑ ↓ while a loop plays" }).getByRole("button", { name: "Only move" }).click();
    await screenshot(page, "settings-keyboard");
    const saved = await t.h.waitForCall("saveFilterState", (p) => String(p.state).includes('"arrowsPlay":false'));
    await t.h.close();

    t.state.persisted = { ...t.state.persisted, filterState: String(saved.state) };
    page = await t.h.open();
    await page.locator(".vlist").focus();
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("Enter");
    await page.keyboard.press("ArrowDown");
    await page.keyboard.press("ArrowDown");
    expect(await played()).toEqual([ids[0]]);
  });
});

// Auditioning from the keyboard: where the selection starts in a new result set, the arrow keys
// while a loop plays, and the list of shortcuts.
import type { Page } from "playwright-core";
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { hostKeysScript, screenshot, useHarness } from "../support/page";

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

  it("opens the list of shortcuts with \"?\" or its button and gives the focus back when it closes", async () => {
    const page = await t.h.open();
    await page.keyboard.press("?");
    const dialog = page.getByRole("dialog", { name: "Keyboard shortcuts" });
    await dialog.waitFor();
    expect(await dialog.locator("dt").allTextContents()).toContain("↑ ↓");
    await screenshot(page, "shortcuts");
    await page.keyboard.press("ArrowDown"); // the list behind does not move
    expect(await page.locator(".vrow.selected").count()).toBe(0);
    await page.keyboard.press("Escape");
    expect(await dialog.count()).toBe(0);
    // Typed into the search, "?" is text.
    await page.getByRole("searchbox", { name: "Search" }).fill("");
    await page.getByRole("searchbox", { name: "Search" }).press("?");
    expect(await dialog.count()).toBe(0);
    await page.getByRole("button", { name: "Keyboard shortcuts" }).click();
    await dialog.getByRole("button", { name: "Close" }).click();
    expect(await page.evaluate(() => document.activeElement?.getAttribute("aria-label"))).toBe("Keyboard shortcuts");
  });

  it("moves between the controls with Tab, with a ring, while one has the focus, and leaves Tab to the host otherwise", async () => {
    t.h.userScripts = [hostKeysScript()];
    const page = await t.h.open();
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement as HTMLElement;
        return { what: el.getAttribute("aria-label") ?? el.textContent, ring: el.matches(":focus-visible") && getComputedStyle(el).outlineStyle === "solid" };
      });
    await page.getByLabel("Downloaded only").focus();
    await page.keyboard.press("Tab");
    expect(await focused()).toEqual({ what: "Clear", ring: true });
    await page.keyboard.press("Shift+Tab");
    await page.keyboard.press("Shift+Tab");
    expect(await focused()).toEqual({ what: "Maximum BPM", ring: true });
    const tabsToHost = async () => (await t.h.callsNamed("hostKey")).filter((c) => c.payload!.code === "Tab" && c.payload!.type === "down").length;
    expect(await tabsToHost()).toBe(0); // Shift itself still reaches the host
    await screenshot(page, "keyboard-tab");

    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await page.keyboard.press("Tab");
    expect(await tabsToHost()).toBe(1);
  });

  it("takes Tab with nothing focused in the Standalone, with a ring on the first control, and never hands it on", async () => {
    t.h.userScripts = [hostKeysScript()];
    const page = await t.h.open("/", { currentHostBpm: 120, alsFormat: false, standalone: true });
    const focused = () =>
      page.evaluate(() => {
        const el = document.activeElement as HTMLElement;
        return { body: el === document.body, ring: el.matches(":focus-visible") && getComputedStyle(el).outlineStyle === "solid" };
      });
    expect((await focused()).body).toBe(true);
    await page.keyboard.press("Tab");
    expect(await focused()).toEqual({ body: false, ring: true });
    const first = await page.evaluate(() => document.activeElement?.outerHTML);
    await page.evaluate(() => (document.activeElement as HTMLElement).blur());
    await page.keyboard.press("Shift+Tab"); // from nothing backwards: the last control
    expect(await focused()).toEqual({ body: false, ring: true });
    expect(await page.evaluate(() => document.activeElement?.outerHTML)).not.toBe(first);
    const tabsToHost = (await t.h.callsNamed("hostKey")).filter((c) => c.payload!.code === "Tab" && c.payload!.type === "down");
    expect(tabsToHost).toHaveLength(0);
    await screenshot(page, "standalone-tab");
  });
});

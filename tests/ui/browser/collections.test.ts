// Liked and recently played loops, kept by the plug-in with the filter state across sessions, and
// shown without the catalogue service too.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { screenshot, useHarness } from "../support/page";
import { startGate } from "../support/service";

const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, ["--synthetic", "500"]);
const row = (id: string) => `.vrow[data-id="${id}"]`;

describe("liked and recently played", () => {
  it("keeps likes and plays for the next session, and lists them offline by name", async () => {
    let page = await t.h.open();
    await page.click(`${row("el-00003")} [data-act=like]`);
    expect(await page.locator(`${row("el-00003")} [data-act=like]`).getAttribute("aria-pressed")).toBe("true");
    await page.locator(".vlist").focus();
    await page.keyboard.press("End"); // the keyboard likes too
    await page.keyboard.press("l");
    await page.keyboard.press("Home");
    await page.click(`${row("el-00001")} [data-act=play]`);
    await page.click(`${row("el-00002")} [data-act=play]`);
    const saved = await t.h.waitForCall("saveFilterState", (p) => String(p.state).includes('"recent":[{"id":"el-00002"'));
    const state = JSON.parse(String(saved.state));
    expect(state.liked.map((m: { id: string }) => m.id)).toEqual(["el-00499", "el-00003"]);
    expect(state.recent.map((m: { id: string }) => m.id)).toEqual(["el-00002", "el-00001"]);
    await t.h.close();

    t.state.persisted = { ...t.state.persisted, filterState: String(saved.state) };
    page = await t.h.open("/liked");
    await expect.poll(() => page.locator(".vrow").evaluateAll((rs) => rs.map((r) => r.getAttribute("data-id")))).toEqual(["el-00499", "el-00003"]);
    await screenshot(page, "liked");
    await page.getByRole("button", { name: "Recently played" }).click();
    await expect.poll(() => page.locator(".vrow").evaluateAll((rs) => rs.map((r) => r.getAttribute("data-id")))).toEqual(["el-00002", "el-00001"]);
    // Unliking from the list takes the row out.
    await page.getByRole("button", { name: "Liked", exact: true }).click();
    await page.click(`${row("el-00003")} [data-act=like]`);
    await expect.poll(() => page.locator(".vrow").count()).toBe(1);
    const unliked = await t.h.waitForCall("saveFilterState", (p) => !String(p.state).includes('"id":"el-00003"'));
    await t.h.close();
    t.state.persisted = { ...t.state.persisted, filterState: String(unliked.state) };

    const gate = await startGate(t.service.base); // down
    try {
      t.state.serviceBase = gate.base;
      page = await t.h.open("/liked");
      await expect.poll(() => page.locator(".gone li").allTextContents()).toEqual(["Techno Keys 500"]);
      expect(await page.locator(".gone").textContent()).toContain("cannot be reached");
      await screenshot(page, "liked-offline");
    } finally {
      gate.close();
    }
  });
});

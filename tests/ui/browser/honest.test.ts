// What the page says about accounts, the service and itself: locks only for those who need
// them, a refused sign-in said at once, the offline state at the first failed request, and
// diagnostics a person can read.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { screenshot, useHarness } from "../support/page";
import { signedInTokens, startGate } from "../support/service";

const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, ["--synthetic", "500"]);
const paidRow = '.vrow[data-id="el-00025"]'; // pack-0001 is not free

describe("honest states", () => {
  it("draws the locks without an emoji font and shows none to a signed-in user", async () => {
    let page = await t.h.open("/packs");
    const noEmoji = () => page.evaluate(() => !/[\u{1F510}-\u{1F513}]/u.test(document.body.innerText)); // 🔐 🔑 🔒 🔓
    expect(await page.locator(".pack-row .lock-badge svg").count()).toBeGreaterThan(0);
    expect(await noEmoji()).toBe(true);
    await screenshot(page, "packs-locks");
    await page.click('a.pack-row[href="/pack/pack-0001"]');
    await page.locator(`${paidRow} [data-act=signin] svg`).waitFor();
    expect(await page.locator(".pack-header").textContent()).toContain("needs an account");
    expect(await noEmoji()).toBe(true);
    await t.h.close();

    t.state.persisted = { ...t.state.persisted, ...(await signedInTokens(t.service.base)) };
    page = await t.h.open("/packs");
    expect(await page.locator(".pack-row .lock-badge").count()).toBe(0);
    await page.goto(t.url + "/pack/pack-0001");
    await page.locator(".pack-header").waitFor();
    expect(await page.locator(".pack-header").textContent()).not.toContain("needs an account");
    expect(await page.locator(`${paidRow} [data-act=download]`).count()).toBe(1);
  });

  it("says at once that the service refused the kept sign-in", async () => {
    t.state.persisted = { ...t.state.persisted, at: "at_unknown", rt: "rt_unknown" };
    const page = await t.h.open("/account");
    await expect.poll(() => page.locator(".account-body .notice").textContent()).toContain("no longer accepts your sign-in");
    expect(await page.locator(".toast.error").allTextContents()).toEqual([expect.stringContaining("You were signed out")]);
    expect(await t.h.waitForCall("saveTokens")).toEqual({ at: "", rt: "" });
    await screenshot(page, "signin-refused");
  });

  it("says at once when the sign-in is kept for this session only, and no more once it is kept", async () => {
    t.state.persisted = { ...t.state.persisted, ...(await signedInTokens(t.service.base)) };
    const page = await t.h.open("/account");
    await page.locator(".account-body strong").waitFor();
    expect(await page.locator(".memory-only").count()).toBe(0);
    await t.h.emit("tokensKept", { kept: false });
    await expect.poll(() => page.locator(".account-body .memory-only").textContent()).toContain("For this session only");
    expect(await page.locator(".toast.error").allTextContents()).toEqual([expect.stringContaining("signed in for this session only")]);
    await screenshot(page, "signin-memory-only");
    await t.h.emit("tokensKept", { kept: true });
    await expect.poll(() => page.locator(".memory-only").count()).toBe(0);
  });

  it("says at once that the browser could not open the sign-in page", async () => {
    const page = await t.h.open("/account");
    await page.getByRole("button", { name: "Sign in" }).click();
    await t.h.waitForCall("openUrl");
    await page.locator(".user-code").waitFor();
    expect(await page.locator(".account-body").textContent()).toContain("Your browser should open");
    await t.h.emit("openUrlFailed", { reason: "noBrowser" });
    await expect.poll(() => page.locator(".account-body [role=alert]").textContent()).toContain("Your browser could not be opened");
    expect(await page.locator(".account-body").textContent()).not.toContain("should open");
    expect(await page.locator(".verify-address").isVisible()).toBe(true);
    expect(await page.locator(".toast.error").allTextContents()).toEqual([expect.stringContaining("could not be opened")]);
  });

  it("shows the offline state at the first failed request of a session and clears it soon after the service is back", async () => {
    const gate = await startGate(t.service.base);
    try {
      gate.up = true;
      t.state.serviceBase = gate.base;
      const page = await t.h.open();
      expect(await page.locator(".offline-chip").isVisible()).toBe(false);
      gate.up = false;
      await page.click('.vrow[data-id="el-00001"] [data-act=download]');
      await expect.poll(() => page.locator(".offline-chip").isVisible()).toBe(true);
      gate.up = true;
      // The first retries come within a few seconds, not after tens of them.
      await expect.poll(() => page.locator(".offline-chip").isVisible(), { timeout: 4000 }).toBe(false);
    } finally {
      gate.close();
    }
  });

  it("rounds the diagnostics' numbers and says exactly where Save as file wrote", async () => {
    t.state.systemInfo = { ...t.state.systemInfo, editorStartMs: 4.785000000149012, sampleRate: 48000, ratio: "0.3333333333" };
    const path = "/home/musician/Downloads/quilo-diagnostics-2027-01-03-0236.txt";
    const page = await t.h.open("/diagnostics", undefined, { saveDiagnostics: { ok: true, path } });
    await expect.poll(() => page.locator(".sysinfo dd").allTextContents()).toEqual(["Linux", "x86_64", "1.0.18", "4.79", "48000", "0.33"]);
    await page.getByRole("button", { name: "Save as file" }).click();
    await expect.poll(() => page.locator(".diagnostics [role=status]").textContent()).toBe(`Saved to ${path}`);
    // The plug-in writes what the view shows: the readable numbers and the log.
    const [call] = await t.h.callsNamed("saveDiagnostics");
    expect(String(call.args![0])).toContain("editorStartMs: 4.79");
    await screenshot(page, "diagnostics");
    await t.h.close();

    // The plug-in could not write: the view says so and offers the other way.
    const refused = await t.h.open("/diagnostics", undefined, { saveDiagnostics: { ok: false, error: "Permission denied" } });
    await refused.getByRole("button", { name: "Save as file" }).click();
    await expect.poll(() => refused.locator(".diagnostics [role=status]").textContent()).toBe("Could not save the file (Permission denied). Use Copy all instead.");
  });
});

// Settings, onboarding, diagnostics and the service going away and coming back.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { screenshot, useHarness } from "../support/page";
import { approveDevice, startGate } from "../support/service";

const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, ["--synthetic", "500"]);

describe("settings", () => {
  it("changes theme and sidebar side, kept through the filter state the plug-in stores", async () => {
    let page = await t.h.open("/settings");
    await page.getByRole("group", { name: "Theme" }).getByRole("button", { name: "Light" }).click();
    await page.getByRole("group", { name: "Sidebar" }).getByRole("button", { name: "Left" }).click();
    expect(await page.getAttribute("html", "data-theme")).toBe("light");
    expect(await page.getAttribute(".shell", "data-side")).toBe("left");
    const saved = await t.h.waitForCall("saveFilterState", (p) => String(p.state).includes('"side":"left"'));
    await screenshot(page, "settings-appearance");
    await t.h.close();

    t.state.persisted = { ...t.state.persisted, filterState: String(saved.state) };
    page = await t.h.open();
    expect(await page.getAttribute("html", "data-theme")).toBe("light");
    expect(await page.getAttribute(".shell", "data-side")).toBe("left");
  });

  it("runs the onboarding with a step count and Skip, naming no host", async () => {
    t.state.settings = { ...t.state.settings, onboardingCompleted: false };
    const page = await t.h.open();
    const dialog = page.getByRole("dialog");
    expect(await dialog.locator(".step-count").textContent()).toBe("Step 1 of 3");
    await screenshot(page, "onboarding");
    const texts: string[] = [];
    for (let i = 0; i < 2; i++) {
      texts.push((await dialog.textContent())!);
      await dialog.getByRole("button", { name: "Next" }).click();
    }
    texts.push((await dialog.textContent())!);
    expect(texts.join(" ")).not.toMatch(/Live|Ableton|⠿/);
    await page.reload();
    await t.h.waitForCall("uiLog", (p) => String(p.msg).includes("T8 splash_dismissed"));
    await page.getByRole("dialog").getByRole("button", { name: "Skip" }).click();
    expect(await page.getByRole("dialog").count()).toBe(0);
    expect(await t.h.callsNamed("completeOnboarding")).toHaveLength(1);
  });

  it("copies the diagnostics with the system information", async () => {
    const page = await t.h.open("/diagnostics");
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: t.url });
    await expect.poll(() => page.locator(".log").textContent()).toContain("T0 editor_ctor");
    await page.getByRole("button", { name: "Copy all" }).click();
    const text = await page.evaluate(() => navigator.clipboard.readText());
    expect(text).toContain("pluginVersion: 1.0.18");
    expect(text).toContain("[STARTUP] T0 editor_ctor");
  });
});

describe("service outage", () => {
  it("shows that the service is offline and loads the catalogue by itself once it is back", async () => {
    const gate = await startGate(t.service.base);
    try {
      t.state.serviceBase = gate.base;
      t.state.cachedIds = ["quilo-free-dusk-pad"];
      const page = await t.h.open();
      await expect.poll(() => page.locator(".offline-chip").isVisible()).toBe(true);
      await screenshot(page, "service-offline");
      gate.up = true;
      await expect.poll(() => page.locator(".count").textContent(), { timeout: 15000 }).toBe("500 elements");
      expect(await page.locator(".offline-chip").isVisible()).toBe(false);
    } finally {
      gate.close();
    }
  });

  it("keeps a signed-in user signed in while the service is down", async () => {
    const grant = await (await fetch(`${t.service.base}/api/auth/device`, { method: "POST", body: "{}" })).json();
    await approveDevice(t.service.base, grant.userCode);
    const tokens = await (await fetch(`${t.service.base}/api/auth/token`, { method: "POST", body: JSON.stringify({ deviceCode: grant.deviceCode }) })).json();
    const gate = await startGate(t.service.base);
    try {
      t.state.serviceBase = gate.base;
      t.state.persisted = { ...t.state.persisted, at: tokens.accessToken, rt: tokens.refreshToken };
      const page = await t.h.open("/account");
      await expect.poll(() => page.locator(".account-body .unconfirmed").count()).toBe(1);
      expect(await page.locator(".account-body").getByRole("button", { name: "Sign out" }).count()).toBe(1);
      expect(await t.h.callsNamed("saveTokens")).toHaveLength(0); // nothing was thrown away
      gate.up = true;
      await expect.poll(() => page.locator(".account-body strong").textContent(), { timeout: 15000 }).toBe("Demo User");
    } finally {
      gate.close();
    }
  });
});

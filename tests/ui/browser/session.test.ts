// What the top bar and the Account view tell the user: the now-playing chip, the tempo the
// preview really plays at, the volume, and one sign-in state that survives leaving the view.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { screenshot, useHarness } from "../support/page";
import { approveDevice } from "../support/service";

const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, ["--synthetic", "5000", "--poll-interval", "1", "--token-ttl", "2"]);
const row = (id: string) => `.vrow[data-id="${id}"]`;

describe("now playing", () => {
  it.each([
    ["the stop button", async () => void (await t.h.page.click(".now-playing button"))],
    ["Esc in the list", async () => void (await t.h.page.keyboard.press("Escape"))],
    ["a failed load", () => t.h.emit("audioLoadFailed", { trackId: "el-00001" })],
    ["a tempo mismatch", () => t.h.emit("bpmMismatch")],
    ["the plug-in's stop", () => t.h.emit("playbackStopped")],
  ])("goes away after %s", async (_what, end) => {
    const page = await t.h.open();
    await page.locator(".vlist").focus();
    await page.click(`${row("el-00001")} [data-act=play]`);
    await t.h.emit("playbackStarted");
    await expect.poll(() => page.locator(".now-playing").isVisible()).toBe(true);
    await end();
    await expect.poll(() => page.locator(".now-playing").isVisible()).toBe(false);
  });
});

describe("tempo", () => {
  it("shows the render that plays, how far it is stretched, and warns when the pitch moves", async () => {
    // A Drum & Bass lead: renders at 165, 170 and 174 BPM.
    t.state.persisted = { ...t.state.persisted, filterState: JSON.stringify({ v: 1, q: "drum bass pack 4 lead" }) };
    const page = await t.h.open("/", { currentHostBpm: 120, alsFormat: false });
    const first = page.locator(".vrow").first();
    const id = (await first.getAttribute("data-id"))!;
    // Renders at 165, 170, 174: at 120 BPM the 165 render plays at 0.73×, 5.5 semitones flat.
    expect(await first.locator(".badge.bpm.warn").count()).toBe(1);
    expect(await first.locator(".badge.bpm").getAttribute("title")).toMatch(/165 BPM render plays at 0\.73× \(−5\.5 st\), so it sounds in /);
    await first.locator("[data-act=play]").click();
    await t.h.emit("playbackStarted");
    await expect.poll(() => first.locator(".stretch.warn").textContent()).toBe("165 → 120 BPM · 0.73× · −5.5 st");
    expect(await page.locator(".now-playing .stretch.warn").textContent()).toBe("165→120 −5.5 st");
    await screenshot(page, "tempo-stretch-warning");

    // Within a few percent there is no warning.
    await t.h.emit("bpmChanged", { bpm: 168 });
    await expect.poll(() => page.locator(".now-playing .stretch").textContent()).toBe("170→168 −0.2 st");
    expect(await page.locator(".now-playing .stretch.warn").count()).toBe(0);
    expect(await page.locator(`${row(id)} .badge.bpm.warn`).count()).toBe(0);
  });

  it("resumes the preview a tempo mismatch stopped once the tempo is back in range, and shows an out-of-range tempo", async () => {
    const page = await t.h.open();
    await page.click(`${row("el-00001")} [data-act=play]`);
    await t.h.emit("playbackStarted");
    await t.h.emit("bpmMismatch", { bpm: 190 });
    await t.h.emit("playbackStopped");
    await expect.poll(() => page.locator(".tempo.mismatch").textContent()).toBe("Host 190 BPM: out of range (60–180)");
    await screenshot(page, "tempo-out-of-range");
    await t.h.clearCalls();
    await t.h.emit("bpmChanged", { bpm: 126 });
    expect((await t.h.waitForCall("playElement")).trackId).toBe("el-00001");
    expect(await page.locator(".tempo").textContent()).toBe("Host 126 BPM");

    // A preview the user stopped (Esc) while out of range stays stopped.
    await t.h.emit("bpmMismatch");
    await page.locator(".vlist").focus();
    await page.keyboard.press("Escape");
    await t.h.clearCalls();
    await t.h.emit("bpmChanged", { bpm: 120 });
    expect(await page.locator(".tempo").textContent()).toBe("Host 120 BPM");
    expect(await t.h.callsNamed("playElement")).toHaveLength(0);
  });
});

describe("volume", () => {
  it("shows the plug-in's volume when the persisted state carries it, and no made-up level when it does not", async () => {
    t.state.persisted = { ...t.state.persisted, volume: 0.35 };
    let page = await t.h.open();
    expect(await page.locator("input.volume").inputValue()).toBe("0.35");
    expect(await page.locator(".volume-value").textContent()).toBe("35%");
    await t.h.close();

    delete t.state.persisted.volume;
    page = await t.h.open();
    expect(await page.locator(".volume-wrap.unknown").count()).toBe(1);
    expect(await page.locator(".volume-value").textContent()).toBe("–");
    await page.locator("input.volume").fill("0.6");
    expect(await t.h.waitForCall("setVolume")).toEqual({ volume: 0.6 });
    await expect.poll(() => page.locator(".volume-value").textContent()).toBe("60%");
    expect(await page.locator(".volume-wrap.unknown").count()).toBe(0);
  });
});

describe("volume moved by the host", () => {
  it("follows the plug-in's volume events, as host automation sends them, but not under the user's hand", async () => {
    t.state.persisted = { ...t.state.persisted, volume: 0.8 };
    const page = await t.h.open();
    expect(await page.locator(".volume-value").textContent()).toBe("80%");
    await t.h.emit("volumeChanged", { volume: 0.97 });
    await expect.poll(() => page.locator(".volume-value").textContent()).toBe("97%");
    expect(await page.locator("input.volume").inputValue()).toBe("0.97");
    for (const bad of [{ volume: "loud" }, { volume: 7 }, null]) await t.h.emit("volumeChanged", bad);
    await t.h.emit("volumeChanged", { volume: 0.5 });
    await expect.poll(() => page.locator(".volume-value").textContent()).toBe("50%");
    expect(await t.h.callsNamed("setVolume")).toHaveLength(0); // what the plug-in says is not sent back
  });
});

describe("sign-in", () => {
  it("keeps polling after the Account view closes and shows the address to confirm at, with a copy button", async () => {
    const page = await t.h.open("/account");
    await page.context().grantPermissions(["clipboard-read", "clipboard-write"], { origin: t.url });
    await page.getByRole("button", { name: "Sign in" }).click();
    const code = (await page.locator(".user-code").textContent())!;
    expect(await page.locator(".verify-address").textContent()).toBe(`${t.service.base}/device`);
    await page.getByRole("button", { name: "Copy the address" }).click();
    await expect.poll(() => page.evaluate(() => navigator.clipboard.readText())).toBe(`${t.service.base}/device?code=${code}`);
    await screenshot(page, "signin-address-copy");

    await page.click("a[data-nav=browse]");
    expect(await page.locator(".signin-chip").textContent()).toBe(`Signing in: ${code}`);
    expect(await approveDevice(t.service.base, code)).toBe(200);
    expect((await t.h.waitForCall("saveTokens", undefined, 15000)).at).toMatch(/^at_/);
    await expect.poll(() => page.locator(".toasts").textContent()).toContain("Signed in as Demo User");
    expect(await page.locator(".signin-chip").isVisible()).toBe(false);
    await page.click("a[data-nav=account]");
    expect(await page.locator(".account-body strong").textContent()).toBe("Demo User");
  });

  it("shows one state everywhere after a refused refresh", async () => {
    const grant = await (await fetch(`${t.service.base}/api/auth/device`, { method: "POST", body: "{}" })).json();
    await approveDevice(t.service.base, grant.userCode);
    const tokens = await (await fetch(`${t.service.base}/api/auth/token`, { method: "POST", body: JSON.stringify({ deviceCode: grant.deviceCode }) })).json();
    t.state.persisted = { ...t.state.persisted, at: tokens.accessToken, rt: tokens.refreshToken, filterState: JSON.stringify({ v: 1, q: "Techno Pack 2" }) };
    const page = await t.h.open("/account");
    expect(await page.locator(".account-body strong").textContent()).toBe("Demo User");
    // Another device used the refresh token, then the access token expires.
    await fetch(`${t.service.base}/api/auth/refresh`, { method: "POST", body: JSON.stringify({ refreshToken: tokens.refreshToken }) });
    await expect
      .poll(async () => (await fetch(`${t.service.base}/api/me`, { headers: { Authorization: "Bearer " + tokens.accessToken } })).status, { timeout: 10000 })
      .toBe(401);
    await page.click("a[data-nav=browse]");
    await page.click(`${row("el-00025")} [data-act=download]`);
    await expect.poll(() => page.locator(".toast.error", { hasText: "needs an account" }).count()).toBe(1);
    expect(await page.locator(".toast.error", { hasText: "no longer accepts your sign-in" }).count()).toBe(1);
    // The row turned into a lock, and Account says the same.
    await expect.poll(() => page.locator(`${row("el-00025")} [data-act=signin]`).count()).toBe(1);
    await page.click("a[data-nav=account]");
    expect(await page.locator(".account-body").getByRole("button", { name: "Sign in" }).count()).toBe(1);
    expect(await page.locator(".account-body strong").count()).toBe(0);
  });

  it("warns when the sign-in of the last session was not kept", async () => {
    t.state.persisted = { ...t.state.persisted, filterState: JSON.stringify({ v: 1, prefs: { signedIn: true } }) };
    const page = await t.h.open("/account");
    await expect.poll(() => page.locator(".notice").textContent()).toContain("no credential store");
    expect(await page.locator(".toast.error").textContent()).toContain("Your sign-in was not kept.");
    await screenshot(page, "signin-not-kept");
  });
});

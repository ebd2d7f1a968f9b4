import { afterEach, describe, expect, it, vi } from "vitest";
import { ServiceClient } from "../../../ui/src/service";

type Reply = [number, object];

/** Answers fetches from a queue and records what was asked. */
function stubFetch(replies: Reply[]) {
  const seen: { url: string; auth: string | null; body: unknown }[] = [];
  vi.stubGlobal("fetch", async (url: string, init: RequestInit) => {
    const headers = (init.headers ?? {}) as Record<string, string>;
    seen.push({ url, auth: headers["Authorization"] ?? null, body: init.body ? JSON.parse(String(init.body)) : null });
    const [status, body] = replies.shift() ?? [500, {}];
    return new Response(JSON.stringify(body), { status });
  });
  return seen;
}

afterEach(() => vi.unstubAllGlobals());

describe("ServiceClient", () => {
  it("refreshes once on 401, retries with the new token and hands the new pair over", async () => {
    const seen = stubFetch([
      [401, { error: "invalid_token" }],
      [200, { accessToken: "at2", refreshToken: "rt2" }],
      [200, { url: "http://svc/downloads/x.zip", fileName: "x.zip" }],
    ]);
    const c = new ServiceClient("http://svc");
    c.tokens = { at: "at1", rt: "rt1" };
    const saved: object[] = [];
    c.onTokens = (t) => saved.push(t);
    expect(await c.getDownload("x")).toEqual({ url: "http://svc/downloads/x.zip", fileName: "x.zip" });
    expect(seen.map((s) => [s.url, s.auth])).toEqual([
      ["http://svc/api/downloads", "Bearer at1"],
      ["http://svc/api/auth/refresh", null],
      ["http://svc/api/downloads", "Bearer at2"],
    ]);
    expect(seen[1].body).toEqual({ refreshToken: "rt1" });
    expect(saved).toEqual([{ at: "at2", rt: "rt2" }]);
  });

  it("signs out when the refresh token is refused", async () => {
    stubFetch([
      [401, { error: "invalid_token" }],
      [401, { error: "invalid_grant" }],
    ]);
    const c = new ServiceClient("http://svc");
    c.tokens = { at: "at1", rt: "rt1" };
    await expect(c.me()).rejects.toMatchObject({ status: 401 });
    expect(c.tokens).toEqual({ at: "", rt: "" });
  });

  it.each([
    [{ url: "javascript:alert(1)", fileName: "x.zip" }],
    [{ url: "file:///etc/passwd", fileName: "x.zip" }],
    [{ url: "http://svc/x.zip", fileName: "../x.zip" }],
    [{ url: "http://svc/x.zip", fileName: "a/b.zip" }],
    [{ url: "http://svc/x.zip" }],
  ])("refuses a download answer the plug-in must not act on: %j", async (answer) => {
    stubFetch([[200, answer]]);
    await expect(new ServiceClient("http://svc").getDownload("x")).rejects.toMatchObject({ code: "bad_response" });
  });

  it("only opens web pages for sign-in", async () => {
    stubFetch([[200, { deviceCode: "d", userCode: "ABCD-EFGH", verificationUriComplete: "file:///x", verificationUri: "http://svc/device", interval: 2 }]]);
    const g = await new ServiceClient("http://svc").startDeviceSignIn();
    expect(g.verificationUriComplete).toBe("http://svc/device");
    expect(g.intervalS).toBe(2);
  });

  it("waits while the grant is pending and hands slow_down to the caller, which backs off", async () => {
    stubFetch([
      [400, { error: "authorization_pending" }],
      [400, { error: "slow_down" }],
      [200, { accessToken: "at9", refreshToken: "rt9" }],
    ]);
    const c = new ServiceClient("http://svc");
    expect(await c.pollDeviceSignIn("dev")).toBeNull();
    await expect(c.pollDeviceSignIn("dev")).rejects.toMatchObject({ code: "slow_down" });
    expect(await c.pollDeviceSignIn("dev")).toEqual({ at: "at9", rt: "rt9" });
  });
});

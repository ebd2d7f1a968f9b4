// The stand-in catalogue service over HTTP: catalogue, renders and downloads, signed links,
// the device-code sign-in with expiry and token rotation, and the telemetry it records.
import { execFileSync } from "node:child_process";
import { mkdtempSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { type RunningService, approveDevice, postJson, startService } from "../support/service";

const tool = process.env.QUILO_DEMOCONTENT;
let content = "";
let svc: RunningService;

beforeAll(async () => {
  const args = ["--synthetic", "60", "--poll-interval", "1", "--token-ttl", "1", "--device-ttl", "2"];
  if (tool) {
    content = mkdtempSync(join(tmpdir(), "quilo-content-"));
    execFileSync(tool, ["--out", content, "--quick"], { stdio: "ignore" });
    args.splice(0, 2, "--content", content);
  }
  svc = await startService(args);
}, 120000);

afterAll(async () => {
  await svc?.stop();
});

async function signIn(): Promise<{ accessToken: string; refreshToken: string }> {
  const grant = (await postJson(`${svc.base}/api/auth/device`, {})).json;
  expect(await approveDevice(svc.base, grant.userCode)).toBe(200);
  const r = await postJson(`${svc.base}/api/auth/token`, { deviceCode: grant.deviceCode });
  expect(r.status).toBe(200);
  return r.json;
}

describe("catalogue", () => {
  it("serves the catalogue with CORS for the plug-in's page origin", async () => {
    const res = await fetch(`${svc.base}/api/catalogue`);
    expect(res.headers.get("access-control-allow-origin")).toBe("*");
    const cat = await res.json();
    expect(cat.format).toBe("quilo-catalogue");
    expect(cat.elements.length).toBeGreaterThan(0);
    for (const el of cat.elements) expect(el.renders.urlTemplate).toContain("{bpm}");

    const pre = await fetch(`${svc.base}/api/downloads`, {
      method: "OPTIONS",
      headers: { Origin: "juce://juce.backend", "Access-Control-Request-Headers": "authorization, content-type" },
    });
    expect(pre.status).toBe(204);
    expect(pre.headers.get("access-control-allow-headers")).toMatch(/Authorization/);
  });

  it.each([
    ["/renders/..%2F..%2Fcatalogue/1.ogg"],
    ["/renders/nope/120.ogg"],
    ["/downloads/..%2Fcatalogue.zip"],
    ["/api/nothing"],
  ])("answers 404 for %s", async (path) => {
    expect((await fetch(svc.base + path)).status).toBe(404);
  });

  it.skipIf(!tool)("serves renders as Ogg and free downloads as zip archives", async () => {
    const cat = await (await fetch(`${svc.base}/api/catalogue`)).json();
    const free = new Set(cat.packs.filter((p: { free: boolean }) => p.free).map((p: { id: string }) => p.id));
    const el = cat.elements.find((e: { packId: string }) => free.has(e.packId));
    const ogg = await fetch(`${svc.base}/${el.renders.urlTemplate.replace("{bpm}", el.renders.bpms[0])}`);
    expect(ogg.headers.get("content-type")).toBe("audio/ogg");
    expect(Buffer.from(await ogg.arrayBuffer()).subarray(0, 4).toString()).toBe("OggS");
    // A tempo the element is not rendered at does not exist.
    expect((await fetch(`${svc.base}/${el.renders.urlTemplate.replace("{bpm}", "999")}`)).status).toBe(404);

    const link = await postJson(`${svc.base}/api/downloads`, { trackId: el.id });
    expect(link.json).toEqual({ url: `${svc.base}/downloads/${el.id}.zip`, fileName: `${el.id}.zip` });
    const zip = Buffer.from(await (await fetch(link.json.url)).arrayBuffer());
    expect(zip.subarray(0, 2).toString()).toBe("PK");
  });
});

describe("downloads that need an account", () => {
  it("refuses without a token, signs links with one, and rejects tampered or expired links", async () => {
    const cat = await (await fetch(`${svc.base}/api/catalogue`)).json();
    const paid = cat.packs.find((p: { free: boolean }) => !p.free);
    const el = cat.elements.find((e: { packId: string }) => e.packId === paid.id);

    expect((await postJson(`${svc.base}/api/downloads`, { trackId: el.id })).json.error).toBe("sign_in_required");
    expect((await postJson(`${svc.base}/api/downloads`, { trackId: "../x" })).status).toBe(404);
    expect((await fetch(`${svc.base}/downloads/${el.id}.zip`)).status).toBe(403);

    const { accessToken } = await signIn();
    const link = await postJson(`${svc.base}/api/downloads`, { trackId: el.id }, { Authorization: `Bearer ${accessToken}` });
    expect(link.status).toBe(200);
    const signed = new URL(link.json.url);
    expect(signed.searchParams.get("sig")).toMatch(/^[0-9a-f]{64}$/);
    if (tool) expect((await fetch(signed)).status).toBe(200);

    const tampered = new URL(signed);
    tampered.searchParams.set("exp", String(Number(signed.searchParams.get("exp")) + 1));
    expect((await fetch(tampered)).status).toBe(403);
    const expired = new URL(signed);
    expired.searchParams.set("exp", "1");
    expect((await fetch(expired)).status).toBe(403);
  });
});

describe("device-code sign-in", () => {
  it("stays pending until approved, asks a too-eager poller to slow down, and yields tokens once", async () => {
    const grant = (await postJson(`${svc.base}/api/auth/device`, {})).json;
    expect(grant.userCode).toMatch(/^[A-Z]{4}-[A-Z]{4}$/);
    expect(grant.verificationUriComplete).toBe(`${svc.base}/device?code=${grant.userCode}`);
    const poll = () => postJson(`${svc.base}/api/auth/token`, { deviceCode: grant.deviceCode });
    expect((await poll()).json.error).toBe("authorization_pending");
    expect((await poll()).json.error).toBe("slow_down");

    expect(await approveDevice(svc.base, "ZZZZ-ZZZZ")).toBe(400);
    expect(await approveDevice(svc.base, grant.userCode.toLowerCase())).toBe(200);
    const ok = await poll();
    expect(ok.status).toBe(200);
    expect(ok.json).toMatchObject({ tokenType: "Bearer", expiresIn: 1 });
    expect((await poll()).json.error).toBe("invalid_grant");
  });

  it("reports a declined and an expired code", async () => {
    const denied = (await postJson(`${svc.base}/api/auth/device`, {})).json;
    await approveDevice(svc.base, denied.userCode, false);
    expect((await postJson(`${svc.base}/api/auth/token`, { deviceCode: denied.deviceCode })).json.error).toBe("access_denied");

    const late = (await postJson(`${svc.base}/api/auth/device`, {})).json;
    await new Promise((r) => setTimeout(r, 2200));
    expect(await approveDevice(svc.base, late.userCode)).toBe(400);
    expect((await postJson(`${svc.base}/api/auth/token`, { deviceCode: late.deviceCode })).json.error).toBe("expired_token");
  });

  it("expires access tokens and rotates refresh tokens", async () => {
    const t = await signIn();
    const me = (at: string) => fetch(`${svc.base}/api/me`, { headers: { Authorization: `Bearer ${at}` } });
    expect((await me(t.accessToken)).status).toBe(200);
    await new Promise((r) => setTimeout(r, 1200));
    expect((await me(t.accessToken)).status).toBe(401);

    const renewed = await postJson(`${svc.base}/api/auth/refresh`, { refreshToken: t.refreshToken });
    expect(renewed.status).toBe(200);
    expect((await me(renewed.json.accessToken)).status).toBe(200);
    // The old refresh token was used up.
    expect((await postJson(`${svc.base}/api/auth/refresh`, { refreshToken: t.refreshToken })).status).toBe(401);
  });

  it("rejects bodies that are not JSON objects", async () => {
    for (const body of ["{", "[1]", "\"x\""]) {
      const res = await fetch(`${svc.base}/api/auth/token`, { method: "POST", body });
      expect(res.status).toBe(400);
    }
  });
});

describe("telemetry", () => {
  it("records both reports and answers 202 with an empty body", async () => {
    const scanned = { type: "plugin-scanned", source: "plugin", consent: true, properties: { pluginInstallId: "x" } };
    const r1 = await fetch(`${svc.base}/api/track/event`, { method: "POST", body: JSON.stringify(scanned) });
    expect(r1.status).toBe(202);
    expect(await r1.text()).toBe("");
    await fetch(`${svc.base}/api/diagnostic-logs/quilo-logs`, { method: "POST", body: "not json" });
    const seen = await (await fetch(`${svc.base}/api/dev/telemetry`)).json();
    expect(seen.map((r: { path: string }) => r.path)).toEqual(["/api/track/event", "/api/diagnostic-logs/quilo-logs"]);
    expect(seen[0].body).toEqual(scanned);
    expect(seen[1].body).toEqual({ unparsed: "not json" });
  });
});

// Starts the stand-in catalogue service (tools/catalogue-service/service.py) on a free loopback
// port for the duration of a test file.
import { type ChildProcess, spawn } from "node:child_process";
import { createServer } from "node:http";
import { mkdtempSync, readFileSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

export const repoRoot = resolve(import.meta.dirname, "../../..");

export interface RunningService {
  base: string;
  proc: ChildProcess;
  stop(): Promise<void>;
}

export async function startService(args: string[]): Promise<RunningService> {
  const dir = mkdtempSync(join(tmpdir(), "quilo-svc-"));
  const portFile = join(dir, "port");
  const proc = spawn(
    "python3",
    [join(repoRoot, "tools/catalogue-service/service.py"), "--port", "0", "--port-file", portFile, "--quiet", ...args],
    { stdio: ["ignore", "ignore", "inherit"] },
  );
  const deadline = Date.now() + 10000;
  while (!existsSync(portFile)) {
    if (proc.exitCode !== null) throw new Error(`service exited with ${proc.exitCode}`);
    if (Date.now() > deadline) throw new Error("service did not start");
    await new Promise((r) => setTimeout(r, 25));
  }
  const base = `http://127.0.0.1:${readFileSync(portFile, "utf8").trim()}`;
  return {
    base,
    proc,
    stop: () =>
      new Promise((done) => {
        if (proc.exitCode !== null) return done();
        proc.once("exit", () => done());
        proc.kill("SIGTERM");
      }),
  };
}

export async function postJson(url: string, body: object, headers: Record<string, string> = {}) {
  const res = await fetch(url, { method: "POST", headers: { "Content-Type": "application/json", ...headers }, body: JSON.stringify(body) });
  const text = await res.text();
  return { status: res.status, json: text ? JSON.parse(text) : null };
}

/** What a user does in the browser on the verification page. */
export async function approveDevice(base: string, userCode: string, approve = true): Promise<number> {
  const res = await fetch(`${base}/device/${approve ? "approve" : "deny"}`, {
    method: "POST",
    headers: { "Content-Type": "application/x-www-form-urlencoded" },
    body: "code=" + encodeURIComponent(userCode),
  });
  return res.status;
}

/** A stand-in for the service that answers 503 until `gate.up`, then passes requests on. */
export async function startGate(target: string) {
  const gate = { up: false, base: "", close: () => {} };
  const server = createServer(async (req, res) => {
    const cors = { "Access-Control-Allow-Origin": "*", "Access-Control-Allow-Headers": "Authorization, Content-Type" };
    if (req.method === "OPTIONS") {
      res.writeHead(204, { ...cors, "Access-Control-Allow-Methods": "GET, POST, OPTIONS" });
      return res.end();
    }
    if (!gate.up) {
      res.writeHead(503, { ...cors, "Content-Type": "application/json" });
      return res.end('{"error":"unavailable"}');
    }
    const chunks: Buffer[] = [];
    for await (const c of req) chunks.push(c as Buffer);
    const headers: Record<string, string> = {};
    if (req.headers.authorization) headers.Authorization = req.headers.authorization;
    if (req.headers["content-type"]) headers["Content-Type"] = req.headers["content-type"];
    const r = await fetch(target + req.url, { method: req.method, headers, body: chunks.length ? Buffer.concat(chunks) : undefined });
    res.writeHead(r.status, { ...cors, "Content-Type": r.headers.get("content-type") ?? "application/json" });
    res.end(Buffer.from(await r.arrayBuffer()));
  });
  await new Promise<void>((r) => server.listen(0, "127.0.0.1", () => r()));
  gate.base = `http://127.0.0.1:${(server.address() as { port: number }).port}`;
  gate.close = () => server.close();
  return gate;
}

/** A token pair of an approved sign-in, as the plug-in would keep it. */
export async function signedInTokens(base: string): Promise<{ at: string; rt: string }> {
  const grant = await (await fetch(`${base}/api/auth/device`, { method: "POST", body: "{}" })).json();
  await approveDevice(base, grant.userCode);
  const tokens = await (await fetch(`${base}/api/auth/token`, { method: "POST", body: JSON.stringify({ deviceCode: grant.deviceCode }) })).json();
  return { at: tokens.accessToken, rt: tokens.refreshToken };
}

// Client of the catalogue service: the catalogue, download links and the device-code sign-in.
// Tokens live in the plug-in (saveTokens); this module only holds them for the session and never
// writes them to the log.

import { CatalogueReader } from "./catalogueStream";

export class ServiceError extends Error {
  constructor(
    message: string,
    readonly status: number,
    readonly code: string,
  ) {
    super(message);
  }
}

export interface Tokens {
  at: string;
  rt: string;
}

export interface DeviceGrant {
  deviceCode: string;
  userCode: string;
  verificationUri: string;
  verificationUriComplete: string;
  intervalS: number;
  expiresInS: number;
}

export interface Account {
  name: string;
  email: string;
}

const kTimeoutMs = 10000;

export function isWebUrl(u: string): boolean {
  return /^https?:\/\/[^\s]+$/.test(u);
}

/** Below this size the catalogue arrives at once and is read as one document. */
export const kFirstScreenBytes = 2 * 1024 * 1024;
/** Elements in the early document: a screen of rows and the margin around it, many times over. */
export const kFirstScreenElements = 200;

/** Lets the page draw and answer between two steps of a long piece of work. */
export function pause(): Promise<void> {
  return new Promise((resume) => {
    const ch = new MessageChannel();
    ch.port1.onmessage = () => resume();
    ch.port2.postMessage(null);
  });
}

/** Work between two pauses while a large catalogue is read. */
const kSliceMs = 8;

async function readCatalogue(res: Response, onFirstScreen?: (doc: unknown) => void): Promise<unknown> {
  const length = Number(res.headers.get("Content-Length") ?? NaN);
  if (!onFirstScreen || !res.body || !(length > kFirstScreenBytes)) return res.json();
  const reader = res.body.getReader();
  const decoder = new TextDecoder();
  const doc = new CatalogueReader();
  let shown = false;
  let sliceStart = performance.now();
  for (;;) {
    const { done, value } = await reader.read();
    const text = done ? decoder.decode() : decoder.decode(value, { stream: true });
    if (text) doc.push(text);
    if (done) return doc.finish();
    if (!shown) {
      const first = doc.firstDocument(kFirstScreenElements);
      if (first) {
        shown = true;
        try {
          onFirstScreen(first);
        } catch {
          /* the whole document decides whether the catalogue is readable */
        }
      }
    }
    if (performance.now() - sliceStart > kSliceMs) {
      await pause();
      sliceStart = performance.now();
    }
  }
}

export class ServiceClient {
  tokens: Tokens = { at: "", rt: "" };
  /** Called whenever the tokens change (refresh, sign-in, sign-out) so they can be persisted. */
  onTokens: (t: Tokens) => void = () => {};
  /** Called when a request finds the service unreachable (no answer, or a gateway's 502–504). */
  onUnreachable: () => void = () => {};

  constructor(readonly base: string) {}

  private async request(
    method: string,
    path: string,
    body?: object,
    auth = false,
    read: (res: Response) => Promise<unknown> = (res) => res.json(),
  ): Promise<unknown> {
    const headers: Record<string, string> = {};
    if (body) headers["Content-Type"] = "application/json";
    if (auth && this.tokens.at) headers["Authorization"] = "Bearer " + this.tokens.at;
    const ctl = new AbortController();
    const timer = setTimeout(() => ctl.abort(), kTimeoutMs);
    let res: Response;
    try {
      res = await fetch(this.base + path, {
        method,
        headers,
        body: body ? JSON.stringify(body) : undefined,
        signal: ctl.signal,
        cache: "no-store",
      });
    } catch (e) {
      this.onUnreachable();
      throw new ServiceError(ctl.signal.aborted ? "the service did not answer in time" : "the service is unreachable", 0, "network");
    } finally {
      clearTimeout(timer);
    }
    if (res.status >= 502 && res.status <= 504) this.onUnreachable();
    let data: Record<string, unknown> = {};
    try {
      data = ((await (res.ok ? read(res) : res.json())) ?? {}) as Record<string, unknown>;
    } catch {
      if (res.ok) throw new ServiceError("the service sent an unreadable answer", res.status, "bad_response");
    }
    if (!res.ok) {
      const code = typeof data.error === "string" ? data.error : "http_" + res.status;
      throw new ServiceError(typeof data.message === "string" ? data.message : code, res.status, code);
    }
    return data;
  }

  /** Runs an authorised call; on 401 refreshes the access token once and retries. */
  private async authed(method: string, path: string, body?: object): Promise<unknown> {
    try {
      return await this.request(method, path, body, true);
    } catch (e) {
      if (!(e instanceof ServiceError) || e.status !== 401 || !this.tokens.rt) throw e;
      await this.refresh();
      return this.request(method, path, body, true);
    }
  }

  /**
   * The catalogue document. `onFirstScreen`, when given, receives a document of the packs and the
   * first elements as soon as they have arrived, if the whole one is large enough to take a while.
   */
  getCatalogue(onFirstScreen?: (doc: unknown) => void): Promise<unknown> {
    return this.request("GET", "/api/catalogue", undefined, false, (res) => readCatalogue(res, onFirstScreen));
  }

  async getDownload(trackId: string): Promise<{ url: string; fileName: string }> {
    const d = (await this.authed("POST", "/api/downloads", { trackId })) as Record<string, unknown>;
    // The plug-in downloads whatever it is given; only web links and plain file names pass.
    if (typeof d.url !== "string" || !isWebUrl(d.url) || typeof d.fileName !== "string" || !/^[^/\\]+$/.test(d.fileName) || d.fileName.startsWith(".")) {
      throw new ServiceError("the service sent no download link", 200, "bad_response");
    }
    return { url: d.url, fileName: d.fileName };
  }

  async startDeviceSignIn(): Promise<DeviceGrant> {
    const d = (await this.request("POST", "/api/auth/device", {})) as Record<string, unknown>;
    return {
      deviceCode: String(d.deviceCode ?? ""),
      userCode: String(d.userCode ?? ""),
      verificationUri: String(d.verificationUri ?? ""),
      verificationUriComplete: [d.verificationUriComplete, d.verificationUri].map(String).find(isWebUrl) ?? "",
      intervalS: Math.max(1, Number(d.interval) || 5),
      expiresInS: Math.max(1, Number(d.expiresIn) || 600),
    };
  }

  /** One poll of the device grant: tokens when approved, null while pending; throws otherwise,
      "slow_down" included, so that the caller lengthens its interval. */
  async pollDeviceSignIn(deviceCode: string): Promise<Tokens | null> {
    try {
      const d = (await this.request("POST", "/api/auth/token", { deviceCode })) as Record<string, unknown>;
      this.setTokens({ at: String(d.accessToken ?? ""), rt: String(d.refreshToken ?? "") });
      return this.tokens;
    } catch (e) {
      if (e instanceof ServiceError && e.code === "authorization_pending") return null;
      throw e;
    }
  }

  async refresh(): Promise<Tokens> {
    try {
      const d = (await this.request("POST", "/api/auth/refresh", { refreshToken: this.tokens.rt })) as Record<string, unknown>;
      this.setTokens({ at: String(d.accessToken ?? ""), rt: String(d.refreshToken ?? "") });
      return this.tokens;
    } catch (e) {
      // A refresh token the service no longer accepts ends the session for good.
      if (e instanceof ServiceError && e.status >= 400 && e.status < 500) this.setTokens({ at: "", rt: "" });
      throw e;
    }
  }

  async me(): Promise<Account> {
    const d = (await this.authed("GET", "/api/me")) as Record<string, unknown>;
    return { name: String(d.name ?? ""), email: String(d.email ?? "") };
  }

  setTokens(t: Tokens): void {
    this.tokens = t;
    this.onTokens(t);
  }
}

// Runs the built page in headless Chromium the way the plug-in's web view runs it: files and
// api/ endpoints from a stand-in of the resource provider, and a mock of JUCE's bridge that
// records every event and native-function call and lets a test send the plug-in's events.
import { createServer, type Server } from "node:http";
import { existsSync, readFileSync, statSync } from "node:fs";
import { execFileSync } from "node:child_process";
import { extname, join, normalize, resolve } from "node:path";
import { type Browser, type BrowserContextOptions, type Page, chromium } from "playwright-core";
import { type RunningService, repoRoot, startService } from "./service";

/** The script the plug-in adds to every page so that keys the page leaves alone reach the host. */
export function hostKeysScript(): string {
  const source = readFileSync(join(repoRoot, "src/platform/HostKeys.cpp"), "utf8");
  const m = /R"JS\(([\s\S]*?)\)JS"/.exec(source);
  if (!m) throw new Error("no host-keys script in src/platform/HostKeys.cpp");
  return m[1];
}

export const distDir = resolve(process.env.QUILO_UI_DIST ?? join(repoRoot, "build/release/ui/dist"));

const kMime: Record<string, string> = {
  ".html": "text/html",
  ".js": "application/javascript",
  ".css": "text/css",
  ".json": "application/json",
  ".svg": "image/svg+xml",
  ".png": "image/png",
};

/** The endpoint answers the plug-in would give; tests change them between steps. */
export interface PluginState {
  settings: Record<string, unknown>;
  persisted: Record<string, unknown>;
  systemInfo: Record<string, unknown>;
  cachedIds: string[];
  tonalities: Record<string, number[]>;
  /** "api/cached-tracks.json": each cached track's clips as the plug-in reads them from the files. */
  cachedTracks: unknown[];
  peaks: number[];
  log: string;
  serviceBase: string;
  requests: string[];
}

export function defaultPluginState(serviceBase: string): PluginState {
  return {
    settings: {
      onboardingCompleted: true,
      sidebarSide: "right",
      theme: "dark",
      language: "en",
      accessToken: "",
      refreshToken: "",
      filterStateJson: "",
    },
    persisted: { at: "", rt: "", filterState: "", currentTrackId: "", isPlaying: false },
    systemInfo: { os: "Linux", cpu: "x86_64", pluginVersion: "1.0.18" },
    cachedIds: [],
    tonalities: {},
    cachedTracks: [],
    peaks: [0.1, 0.5, -0.9, 0.3],
    log: "[STARTUP] T0 editor_ctor rel_ms=0.0 (baseline)\r\n[UI] T8 splash_dismissed\r\n",
    serviceBase,
    requests: [],
  };
}

/** Serves dist/ like the resource provider: endpoints, files, index.html for dot-less paths. */
export function startResourceServer(state: PluginState): Promise<{ url: string; server: Server }> {
  const server = createServer((req, res) => {
    const path = decodeURIComponent((req.url ?? "/").split("?")[0]).replace(/^\//, "");
    state.requests.push(path);
    const send = (status: number, body: string | Buffer, type: string) => {
      res.writeHead(status, { "Content-Type": type, "Cache-Control": "no-store" });
      res.end(body);
    };
    const json = (v: unknown) => send(200, JSON.stringify(v), "application/json");
    switch (path) {
      case "api/persisted-state.json":
        return json(state.persisted);
      case "api/global-settings.json":
        return json(state.settings);
      case "api/system-info.json":
        return json(state.systemInfo);
      case "api/cached-track-ids":
        return json(state.cachedIds);
      case "api/cached-tracks-tonalities.json":
        return json(state.tonalities);
      case "api/cached-tracks.json":
        return json(state.cachedTracks);
      case "api/waveform-peaks":
        return json(state.peaks);
      case "api/diagnostics-log":
        return send(200, state.log, "text/plain");
      case "config.json":
        return json({ serviceBaseUrl: state.serviceBase });
    }
    const file = normalize(join(distDir, path || "index.html"));
    if (file.startsWith(distDir) && existsSync(file) && statSync(file).isFile()) {
      return send(200, readFileSync(file), kMime[extname(file)] ?? "application/octet-stream");
    }
    if (path.includes(".")) return send(404, "", "text/plain");
    return send(200, readFileSync(join(distDir, "index.html")), "text/html");
  });
  return new Promise((done) =>
    server.listen(0, "127.0.0.1", () => {
      const addr = server.address() as { port: number };
      done({ url: `http://127.0.0.1:${addr.port}`, server });
    }),
  );
}

function chromiumPath(): string {
  for (const name of ["chromium", "chromium-browser"]) {
    try {
      return execFileSync("sh", ["-c", `command -v ${name}`], { encoding: "utf8" }).trim();
    } catch {
      /* try the next name */
    }
  }
  throw new Error("chromium not found on PATH (apt install chromium)");
}

/**
 * Headless Chromium. `overlayScrollbars` draws scrollbars over the content the way GTK's web
 * view does, instead of hiding them (Playwright's default for headless runs).
 */
export async function launchBrowser(opts: { overlayScrollbars?: boolean } = {}): Promise<Browser> {
  const root = process.getuid?.() === 0;
  return chromium.launch({
    executablePath: chromiumPath(),
    headless: true,
    chromiumSandbox: !root,
    ...(opts.overlayScrollbars ? { ignoreDefaultArgs: ["--hide-scrollbars"] } : {}),
    args: [
      ...(opts.overlayScrollbars ? ["--enable-features=OverlayScrollbar"] : []),
      "--headless",
      "--disable-gpu",
      "--disable-quic",
      "--no-first-run",
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      ...(root ? ["--no-sandbox"] : []),
    ],
  });
}

export interface BridgeCall {
  kind: "event" | "function";
  name: string;
  payload?: Record<string, unknown>;
  args?: unknown[];
  t: number; // page time (performance.now) of the call
}

/** The JUCE side of the bridge as the page sees it on Linux: initialisation data wrapped in arrays. */
function mockBridgeScript(initialState: object, nativeResults: Record<string, unknown>): string {
  return `(() => {
    const calls = [];
    window.__bridgeCalls = calls;
    window.__nativeResults = ${JSON.stringify(nativeResults)};
    window.__JUCE__ = {
      initialisationData: {
        __juce__platform: ["linux"],
        __juce__functions: ["getWaveformPeaks", "posTestFetch", "saveDiagnostics", "revealCachedTrack", "deleteCachedTrack"],
        __juce__registeredGlobalEventIds: [],
        __juce__sliders: [], __juce__toggles: [], __juce__comboBoxes: [],
        __quilo__initialState: [${JSON.stringify(initialState)}],
      },
      postMessage(text) {
        const { eventId, payload } = JSON.parse(text);
        if (eventId === "__juce__invoke") {
          calls.push({ kind: "function", name: payload.name, args: payload.params, t: performance.now() });
          const result = window.__nativeResults[payload.name];
          setTimeout(() => window.__JUCE__.backend.emitByBackend("__juce__complete",
            JSON.stringify({ promiseId: payload.resultId, result: result === undefined ? null : result })), 0);
        } else {
          calls.push({ kind: "event", name: eventId, payload, t: performance.now() });
        }
      },
    };
  })();`;
}

export class PageHarness {
  page!: Page;
  /** Extra options for the browser context of the next open() (isMobile draws overlay scrollbars). */
  contextOptions: BrowserContextOptions = {};
  /** Scripts the plug-in adds to the page before its own (the host-keys script), for the next open(). */
  userScripts: string[] = [];
  constructor(
    readonly browser: Browser,
    readonly url: string,
    readonly state: PluginState,
  ) {}

  async open(
    path = "/",
    initialState: object = { currentHostBpm: 120, alsFormat: false },
    native: Record<string, unknown> = {},
    viewport = { width: 410, height: 700 },
  ) {
    const ctx = await this.browser.newContext({ viewport, ...this.contextOptions });
    this.page = await ctx.newPage();
    this.page.on("pageerror", (e) => console.error("[page error]", e.message));
    await this.page.addInitScript(mockBridgeScript(initialState, { getWaveformPeaks: this.state.peaks, ...native }));
    for (const s of this.userScripts) await this.page.addInitScript(s);
    await this.page.goto(this.url + path);
    await this.waitForCall("uiLog", (p) => String(p.msg).includes("T8 splash_dismissed"));
    return this.page;
  }

  async close() {
    await this.page?.context().close();
  }

  calls(): Promise<BridgeCall[]> {
    return this.page.evaluate(() => (window as unknown as { __bridgeCalls: BridgeCall[] }).__bridgeCalls.slice());
  }

  async callsNamed(name: string): Promise<BridgeCall[]> {
    return (await this.calls()).filter((c) => c.name === name);
  }

  async clearCalls() {
    await this.page.evaluate(() => ((window as unknown as { __bridgeCalls: unknown[] }).__bridgeCalls.length = 0));
  }

  /** Waits until the page has sent `name` (matching `pred`) and returns that call's payload. */
  async waitForCall(name: string, pred: (p: Record<string, unknown>) => boolean = () => true, timeoutMs = 10000) {
    const deadline = Date.now() + timeoutMs;
    for (;;) {
      const hit = (await this.page.evaluate(() => (window as unknown as { __bridgeCalls?: BridgeCall[] }).__bridgeCalls ?? [])).find(
        (c) => c.name === name && pred((c.payload ?? { args: c.args }) as Record<string, unknown>),
      );
      if (hit) return (hit.payload ?? { args: hit.args }) as Record<string, unknown>;
      if (Date.now() > deadline) throw new Error(`no bridge call ${name} within ${timeoutMs} ms`);
      await new Promise((r) => setTimeout(r, 20));
    }
  }

  /** Sends an event from the plug-in, the way emitEventIfBrowserIsVisible delivers it. */
  emit(name: string, payload?: unknown) {
    return this.page.evaluate(
      ([n, p]) => (window as unknown as { __JUCE__: { backend: { emitByBackend(a: string, b: string): void } } }).__JUCE__.backend.emitByBackend(n as string, JSON.stringify(p ?? null)),
      [name, payload] as const,
    );
  }
}

/**
 * The usual set-up of a browser test file: the stand-in service with `serviceArgs`, a resource
 * server with a fresh plug-in state before each test, one browser, one harness per test.
 */
export function useHarness(
  hooks: { beforeAll: (fn: () => Promise<void>) => void; afterAll: (fn: () => Promise<void>) => void; beforeEach: (fn: () => void) => void; afterEach: (fn: () => Promise<void>) => void },
  serviceArgs: string[],
  browserOpts: { overlayScrollbars?: boolean } = {},
) {
  const ctx = {} as { service: RunningService; browser: Browser; server: Server; url: string; state: PluginState; h: PageHarness };
  hooks.beforeAll(async () => {
    ctx.service = await startService(serviceArgs);
    ctx.state = defaultPluginState(ctx.service.base);
    ({ url: ctx.url, server: ctx.server } = await startResourceServer(ctx.state));
    ctx.browser = await launchBrowser(browserOpts);
  });
  hooks.afterAll(async () => {
    await ctx.browser?.close();
    ctx.server?.close();
    await ctx.service?.stop();
  });
  hooks.beforeEach(() => {
    Object.assign(ctx.state, defaultPluginState(ctx.service.base));
    ctx.h = new PageHarness(ctx.browser, ctx.url, ctx.state);
  });
  hooks.afterEach(async () => {
    await ctx.h.close();
  });
  return ctx;
}

/** Saves a screenshot for the documentation when QUILO_SCREENSHOTS names a folder. */
export async function screenshot(page: Page, name: string): Promise<void> {
  const dir = process.env.QUILO_SCREENSHOTS;
  if (dir) await page.screenshot({ path: join(dir, name + ".png") });
}

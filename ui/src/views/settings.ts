// Settings (interface scale, what the plug-in's settings say) and the diagnostics view.
import * as api from "../api";
import { bridge } from "../bridge";
import { kAllKeys, nearestRender, renderUrl } from "../catalogue";
import { store } from "../store";
import type { View } from "./browse";
import { copyText, h } from "./dom";
import { showOnboarding } from "./shell";

export const kScaleFactors = [0.75, 1, 1.25, 1.5, 2];
let currentScale = 1;

export function settingsView(): View {
  const scaleButtons = kScaleFactors.map((f) => {
    const b = h("button", { type: "button", "data-scale": f, "aria-pressed": String(f === currentScale) }, `${Math.round(f * 100)}%`);
    b.addEventListener("click", () => {
      currentScale = f;
      bridge.setEditorSize(f);
      scaleButtons.forEach((x) => x.setAttribute("aria-pressed", String(x === b)));
    });
    return b;
  });
  const choice = <T extends string>(label: string, options: [T, string][], current: () => T, pick: (v: T) => void) => {
    const buttons = options.map(([v, text]) => {
      const b = h("button", { type: "button", "data-value": v, "aria-pressed": String(current() === v) }, text);
      b.addEventListener("click", () => {
        pick(v);
        buttons.forEach((x) => x.setAttribute("aria-pressed", String(x.dataset.value === current())));
      });
      return b;
    });
    return h("div", { class: "row", role: "group", "aria-label": label }, h("span", { class: "label setting-label" }, label), ...buttons);
  };
  const s = store.settings;
  const root = h(
    "section",
    { class: "view settings" },
    h("h1", {}, "Settings"),
    h("h2", {}, "Interface size"),
    h("div", { class: "row scale", role: "group", "aria-label": "Interface size" }, ...scaleButtons),
    h("h2", {}, "Appearance"),
    choice("Theme", [["dark", "Dark"], ["light", "Light"]], () => store.theme, (v) => store.setPrefs({ theme: v })),
    choice("Sidebar", [["left", "Left"], ["right", "Right"]], () => store.sidebarSide, (v) => store.setPrefs({ side: v })),
    h("p", { class: "sub" }, `Language: ${s?.language ?? "en"}`),
    h("h2", {}, "Playback"),
    keepPitchSwitch(),
    projectKeyPicker(),
    h("h2", {}, "Dragging"),
    choice(
      "Drag gives",
      [["wav", "Audio (WAV)"], ["clip", "Clip"]],
      () => store.prefs.dragGives,
      (v) => store.setPrefs({ dragGives: v === "wav" ? "wav" : "clip" }),
    ),
    h(
      "p",
      { class: "sub" },
      "For a downloaded loop; hold Alt or Shift while dragging for the other. A loop that is not downloaded drags as audio: 32 beats at the host's tempo, as you hear it.",
    ),
    h("h2", {}, "Keyboard"),
    choice(
      "↑ ↓ while a loop plays",
      [["play", "Play the next loop"], ["move", "Only move"]],
      () => (store.prefs.arrowsPlay ? "play" : "move"),
      (v) => store.setPrefs({ arrowsPlay: v === "play" }),
    ),
    h("h2", {}, "Help"),
    h(
      "div",
      { class: "row" },
      h("a", { href: "/diagnostics", "data-link": true }, "Diagnostics"),
      h("button", { type: "button", class: "link", onclick: () => showOnboarding() }, "Show the introduction again"),
    ),
  );
  return { root, dispose() {} };
}

/** The Keep pitch switch: off plays the nearest render faster or slower, its pitch moving with
    the tempo; on stretches it to the host's tempo with its pitch kept. */
function keepPitchSwitch(): HTMLElement {
  const b = h("button", { type: "button", class: "switch", role: "switch", "aria-checked": String(store.keepPitch), "aria-describedby": "keep-pitch-sub" }, "Keep pitch");
  b.addEventListener("click", () => {
    store.setKeepPitch(!store.keepPitch);
    b.setAttribute("aria-checked", String(store.keepPitch));
  });
  return h(
    "div",
    { class: "row keep-pitch" },
    b,
    h("span", { class: "sub", id: "keep-pitch-sub" }, "Previews play at the host tempo in their own key. Off: the nearest render plays faster or slower, its pitch moving with it."),
  );
}

/** Key match: the project's key (12 tonics, major or minor) or off. Elements with a key play transposed by the
    smallest shift into it; keyless ones (drums) as they are. */
function projectKeyPicker(): HTMLElement {
  const select = h(
    "select",
    { id: "project-key", "aria-describedby": "project-key-sub" },
    h("option", { value: "" }, "Off"),
    ...kAllKeys.map((k) => h("option", { value: k }, k.endsWith("m") ? `${k.slice(0, -1)} minor` : `${k} major`)),
  ) as HTMLSelectElement;
  select.value = store.projectKey;
  select.addEventListener("change", () => store.setProjectKey(select.value));
  return h(
    "div",
    { class: "row project-key" },
    h("label", { class: "label setting-label", for: "project-key" }, "Project key"),
    select,
    h("span", { class: "sub", id: "project-key-sub" }, "Loops with a key play transposed into it (at most 6 semitones; a relative major or minor counts as the same key). Off: every loop in its own key."),
  );
}

/** A number as a person reads it: at most two decimals ("4.79", not "4.785000000149012"). */
export function readable(v: unknown): string {
  const round = (n: number) => String(Math.round(n * 100) / 100);
  if (typeof v === "number") return Number.isInteger(v) ? String(v) : round(v);
  if (typeof v === "string" && /^-?\d+\.\d{3,}$/.test(v)) return round(Number(v));
  return String(v);
}

export function diagnosticsView(): View {
  const info = h("dl", { class: "sysinfo" });
  const latency = h("div", { class: "latency" });
  const log = h("pre", { class: "log", tabindex: 0, "aria-label": "Diagnostics log" }, "Loading…");
  const testResult = h("pre", { class: "test-result" });
  const copied = h("span", { class: "sub", role: "status" });
  let systemText = "";
  const copyAll = async () => {
    const text = `${systemText}\n\n${log.textContent ?? ""}`;
    copied.textContent = (await copyText(text)) ? "Copied to the clipboard." : "Could not copy: select the log and copy it.";
  };
  const saveAll = async () => {
    // The plug-in writes the file and names it, so the page can say exactly where it is.
    const r = await bridge.saveDiagnostics(`${systemText}\n\n${log.textContent ?? ""}`);
    copied.textContent = "path" in r ? `Saved to ${r.path}` : `Could not save the file (${r.error}). Use Copy all instead.`;
  };

  const loadLog = async () => {
    try {
      const text = await api.loadDiagnosticsLog();
      // The newest lines matter most; a long log is cut at the front.
      const lines = text.split(/\r?\n/);
      log.textContent = (lines.length > 2000 ? lines.slice(-2000) : lines).join("\n") || "(the log is empty)";
      log.scrollTop = log.scrollHeight;
    } catch (e) {
      log.textContent = `The diagnostics log could not be read: ${(e as Error).message}`;
    }
  };
  const loadInfo = async () => {
    try {
      const si = await api.loadSystemInfo();
      info.replaceChildren(...Object.entries(si).flatMap(([k, v]) => [h("dt", {}, k), h("dd", {}, readable(v))]));
      systemText = Object.entries(si).map(([k, v]) => `${k}: ${readable(v)}`).join("\n");
    } catch (e) {
      info.replaceChildren(h("dd", { class: "error" }, `System information unavailable: ${(e as Error).message}`));
    }
  };
  const showLatency = () => {
    latency.replaceChildren(
      ...(store.latencies.length
        ? store.latencies
            .slice(-5)
            .map((l) => h("div", {}, `${l.trackId}: ${l.loadMs} ms${l.prefetchHit ? " · prefetched" : ""}${l.cacheHit ? " · cached" : ""}`))
        : [h("div", { class: "sub" }, "No preview played yet.")]),
    );
  };
  const testFetch = async (fetcher: "juce" | "ns") => {
    const el = store.catalogue?.elements[0];
    const bpm = el ? nearestRender(el.renderBpms, store.hostBpm) : null;
    if (!el || bpm === null) {
      testResult.textContent = "No catalogue element to fetch.";
      return;
    }
    testResult.textContent = "Fetching…";
    const r = await bridge.posTestFetch(renderUrl(el, bpm), fetcher);
    testResult.textContent = JSON.stringify(r, (_, v) => (typeof v === "number" && !Number.isInteger(v) ? Math.round(v * 100) / 100 : v), 2);
  };
  const root = h(
    "section",
    { class: "view diagnostics" },
    h("h1", {}, "Diagnostics"),
    info,
    h("h2", {}, "Preview latency"),
    latency,
    h(
      "div",
      { class: "row" },
      h("button", { type: "button", onclick: () => void loadLog() }, "Reload log"),
      h("button", { type: "button", onclick: () => void testFetch("juce") }, "Test fetch"),
      h("button", { type: "button", onclick: () => void copyAll() }, "Copy all"),
      h("button", { type: "button", onclick: () => void saveAll() }, "Save as file"),
      copied,
    ),
    testResult,
    log,
  );
  void loadInfo();
  void loadLog();
  showLatency();
  const off = store.on("playback", showLatency);
  return { root, dispose: off };
}

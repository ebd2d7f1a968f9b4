// Reactions to the events the plug-in sends.
import { bridge, onPluginEvent, readClockState } from "./bridge";
import { dragFeedback } from "./drag";
import { store } from "./store";

const str = (v: unknown) => (typeof v === "string" ? v : "");

/** Applies a Command shortcut that the plug-in forwarded while a text input has focus. */
export function applyShortcut(key: string, shift: boolean): void {
  const el = document.activeElement;
  if (!(el instanceof HTMLInputElement || el instanceof HTMLTextAreaElement)) return;
  switch (key.toLowerCase()) {
    case "a":
      el.select();
      return; // selecting changes no text
    case "z":
      document.execCommand(shift ? "redo" : "undo");
      break;
    case "x":
      document.execCommand("cut");
      break;
    case "c":
      document.execCommand("copy");
      return;
    case "v":
      if (navigator.clipboard?.readText) {
        navigator.clipboard.readText().then(
          (t) => {
            el.setRangeText(t, el.selectionStart ?? 0, el.selectionEnd ?? 0, "end");
            el.dispatchEvent(new Event("input", { bubbles: true }));
          },
          () => document.execCommand("paste"),
        );
        return;
      } else {
        document.execCommand("paste");
      }
      break;
    default:
      return;
  }
  // Listeners (search, filters) learn about text the editing commands changed.
  el.dispatchEvent(new Event("input", { bubbles: true }));
}

export function installPluginEventHandlers(): void {
  onPluginEvent("seedingComplete", () => void store.refreshCache());

  onPluginEvent("playbackProgress", (p) => store.progressReported(Number(p.progress)));
  onPluginEvent("playbackStarted", () => store.previewStarted());
  onPluginEvent("playbackStopped", () => store.previewStopped());

  onPluginEvent("trackPlayLatency", (p) => {
    const l = {
      trackId: str(p.trackId),
      loadMs: Number(p.loadMs) || 0,
      cacheHit: p.cacheHit === true,
      prefetchHit: p.prefetchHit === true,
    };
    store.latencyMeasured(l);
    bridge.uiLog(`play_latency trackId=${l.trackId} loadMs=${l.loadMs} cacheHit=${l.cacheHit} prefetchHit=${l.prefetchHit}`);
  });

  onPluginEvent("audioLoadFailed", (p) => {
    const id = str(p.trackId);
    // A library preview plays the cached files: no connection is involved.
    const local = !!store.playing?.clip && store.playing.trackId === id;
    store.previewFailed(id);
    store.toast(
      "error",
      local
        ? `“${store.elementName(id)}” could not be played from its files in the track cache.`
        : `The preview of “${store.elementName(id)}” could not be loaded. Check the connection and try again.`,
    );
  });

  onPluginEvent("bpmChanged", (p) => {
    const bpm = Number(p.bpm);
    store.tempoInRange(Number.isFinite(bpm) && bpm > 0 ? bpm : 0);
  });

  // The event carries no tempo today; should the plug-in add one, the page shows it.
  onPluginEvent("bpmMismatch", (p) => {
    const bpm = Number(p.bpm);
    store.tempoOutOfRange(Number.isFinite(bpm) ? bpm : 0);
  });

  onPluginEvent("trackCached", (p) => {
    const id = str(p.trackId);
    store.trackCached(id);
    store.toast("info", `“${store.elementName(id)}” is ready to drag into your set.`);
    void store.refreshCache();
  });

  onPluginEvent("trackCacheFailed", (p) => {
    const id = str(p.trackId);
    store.downloadFailed(id);
    store.toast("error", `Download of “${store.elementName(id)}” failed. Try again.`);
  });

  onPluginEvent("dragFailed", () => {
    store.toast("error", "The clip could not be dragged: it is missing from the track cache. Download it again and retry.");
  });
  // The log shows when a press's clip was ready for dragging (a drag before that is refused).
  dragFeedback.ready = (id, kind) => bridge.uiLog(`drag_ready trackId=${id} kind=${kind}`);
  dragFeedback.gives = () => store.prefs.dragGives;
  dragFeedback.ended = (id, kind, selected) => bridge.uiLog(`drag_end trackId=${id} kind=${kind} selected=${selected}`);
  onPluginEvent("dragAudioWritten", (p) => {
    const id = str(p.trackId);
    if (p.ok === true) bridge.uiLog(`drag_audio_written trackId=${id}`);
    else store.toast("error", `${str(p.error) || "The loop's audio could not be made"} for “${store.elementName(id)}”. Try the drag again.`);
  });
  // The plug-in could not find the clip it listed: offer the download again.
  dragFeedback.failed = (id) => store.cacheEntryLost(id);

  dragFeedback.notReady = (s) =>
    store.toast("info", `“${s.name}” is still being checked. Drag it again in a moment.`);
  dragFeedback.notCached = (s) => {
    const el = store.elementById(s.trackId);
    if (!el) return;
    const pack = store.catalogue?.packById.get(el.packId);
    if (pack && !pack.free && !store.signedIn) {
      // Its audio is not given away either: nothing to drag before signing in.
      store.toast("info", `“${s.name}” needs an account to drag or download.`, { label: "Sign in", run: () => store.beginSignIn() });
      return;
    }
    if (!store.downloads.has(s.trackId) || store.downloads.get(s.trackId) === "failed") void store.download(el);
    store.toast("info", `Downloading “${s.name}” first. Drag it again once it shows ✓.`);
  };

  onPluginEvent("packIntegrityFail", (p) => {
    const id = str(p.trackId);
    const missing = str(p.missingSamples) || "Samples";
    store.cacheEntryLost(id);
    store.toast("error", `“${store.elementName(id)}” is missing its samples (${missing}). Download it again to repair it.`);
    bridge.uiLog(`integrity_failure_shown trackId=${id} missingCount=${Number(p.missingCount) || 0}`);
  });

  onPluginEvent("tokensKept", (p) => store.tokensKeptReported(p.kept === true));
  onPluginEvent("openUrlFailed", () => store.openUrlFailed());

  onPluginEvent("volumeChanged", (p) => store.volumeReported(Number(p.volume)));
  onPluginEvent("clockChanged", (p) => store.clockReported(readClockState(p)));

  onPluginEvent("quilo_kbshortcut", (p) => applyShortcut(str(p.key), p.shift === true));
}

/** Text inputs report focus so the plug-in can route Command shortcuts to them. */
export function installTextFocusReporting(): void {
  const isText = (t: EventTarget | null) =>
    t instanceof HTMLTextAreaElement ||
    (t instanceof HTMLInputElement && ["text", "search", "email", "password", "number", "url"].includes(t.type));
  document.addEventListener("focusin", (e) => isText(e.target) && bridge.textInputFocused());
  document.addEventListener("focusout", (e) => isText(e.target) && bridge.textInputBlurred());
}

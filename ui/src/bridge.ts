// The page's side of the plug-in bridge: every event the page sends, every native function it
// calls and every event the plug-in sends back goes through this module, so the whole contract
// with the editor is readable in one place.
import { getNativeFunction } from "juce-framework-frontend";

/** Events sent by the plug-in to the page. */
export const PluginEvents = [
  "seedingComplete",
  "playbackProgress",
  "playbackStopped",
  "playbackStarted",
  "trackPlayLatency",
  "audioLoadFailed",
  "bpmChanged",
  "bpmMismatch",
  "trackCached",
  "trackCacheFailed",
  "dragFailed",
  "packIntegrityFail",
  "quilo_kbshortcut",
  "volumeChanged",
  "tokensKept",
  "openUrlFailed",
  "clockChanged",
  "dragAudioWritten",
] as const;
export type PluginEvent = (typeof PluginEvents)[number];

export interface InitialState {
  currentHostBpm: number;
  alsFormat: boolean;
  /** The page runs in the Standalone: no host takes the keys the page leaves alone. */
  standalone: boolean;
  /** The Standalone's own clock; null in a host, whose tempo and transport rule. */
  clock: ClockState | null;
}

export interface ClockState {
  bpm: number;
  playing: boolean;
}

/** A clock state from the plug-in, or null when it is not one. */
export function readClockState(value: unknown): ClockState | null {
  const v = value as Partial<ClockState> | null | undefined;
  const bpm = Number(v?.bpm);
  if (!v || typeof v !== "object" || !Number.isFinite(bpm)) return null;
  return { bpm, playing: v.playing === true };
}

interface JuceBackend {
  emitEvent(name: string, payload: unknown): void;
  addEventListener(name: string, fn: (payload: unknown) => void): unknown;
}

function juceGlobal(): { backend?: JuceBackend; initialisationData?: Record<string, unknown> } {
  return ((window as unknown as { __JUCE__?: object }).__JUCE__ ?? {}) as never;
}

/** The initialisation data "__quilo__initialState"; JUCE hands every entry over wrapped in an array. */
export function readInitialState(): InitialState {
  const raw = juceGlobal().initialisationData?.["__quilo__initialState"];
  const value = (Array.isArray(raw) ? raw[0] : raw) as Partial<InitialState> | undefined;
  const bpm = Number(value?.currentHostBpm);
  return {
    currentHostBpm: Number.isFinite(bpm) ? bpm : 0,
    alsFormat: value?.alsFormat === true,
    standalone: value?.standalone === true,
    clock: value?.standalone === true ? readClockState(value?.clock) : null,
  };
}

function emit(name: string, payload: object = {}): void {
  const backend = juceGlobal().backend;
  if (backend) backend.emitEvent(name, payload);
}

export function onPluginEvent(name: PluginEvent, fn: (payload: Record<string, unknown>) => void): void {
  // Events without a payload arrive as null; handlers always get an object.
  juceGlobal().backend?.addEventListener(name, (p) => fn((p ?? {}) as Record<string, unknown>));
}

const nativeWaveformPeaks = getNativeFunction("getWaveformPeaks");
const nativePosTestFetch = getNativeFunction("posTestFetch");
const nativeSaveDiagnostics = getNativeFunction("saveDiagnostics");
const nativeRevealCachedTrack = getNativeFunction("revealCachedTrack");
const nativeDeleteCachedTrack = getNativeFunction("deleteCachedTrack");

export const bridge = {
  startDrag: (alcPath: string) => emit("startDrag", { alcPath }),
  downloadTrackToCache: (url: string, fileName: string, trackId: string) =>
    emit("downloadTrackToCache", { url, fileName, trackId }),
  startDragCached: (trackId: string, fileName: string) => emit("startDragCached", { trackId, fileName }),
  /** Names the WAV of a row's loop as heard; answered with "dragFileReady" (kind "wav"). */
  startDragAudio: (p: { trackId: string; urlTemplate: string; availableBpms: number[]; name: string; key: string }) =>
    emit("startDragAudio", p),
  /** The drag of the named WAV has begun: the plug-in writes it ("dragAudioWritten"). */
  writeDragAudio: (trackId: string) => emit("writeDragAudio", { trackId }),
  /** key: the element's key ("Dm"), transposed to the project's key when one is set; null for keyless elements. */
  playElement: (urlTemplate: string, availableBpms: number[], trackId: string, key: string | null = null) =>
    emit("playElement", { urlTemplate, availableBpms, trackId, key }),
  stopPlayback: () => emit("stopPlayback"),
  setVolume: (volume: number) => emit("setVolume", { volume }),
  completeOnboarding: () => emit("completeOnboarding"),
  saveTokens: (at: string, rt: string) => emit("saveTokens", { at, rt }),
  saveFilterState: (state: string) => emit("saveFilterState", { state }),
  setEditorSize: (factor: number) => emit("setEditorSize", { factor }),
  uiLog: (msg: string) => emit("uiLog", { msg }),
  openUrl: (url: string) => emit("openUrl", { url }),
  textInputFocused: () => emit("textInputFocused"),
  textInputBlurred: () => emit("textInputBlurred"),
  setWorkingSet: (urls: string[], currentUrl: string) => emit("setWorkingSet", { urls, currentUrl }),
  setKeepPitch: (on: boolean) => emit("setKeepPitch", { on }),
  setClockTempo: (bpm: number) => emit("setClockTempo", { bpm }),
  setClockPlaying: (playing: boolean) => emit("setClockPlaying", { playing }),
  /** Previews a clip of the track cache from its own sample (clip: its path in the track's folder). */
  playCachedElement: (trackId: string, clip: string) => emit("playCachedElement", { trackId, clip }),
  /** The project's key ("Em"), or "" for key match off. */
  setProjectKey: (key: string) => emit("setProjectKey", { key }),

  async getWaveformPeaks(): Promise<number[]> {
    const result = await nativeWaveformPeaks();
    return Array.isArray(result) ? result.map((v) => (Number.isFinite(Number(v)) ? Number(v) : 0)) : [];
  },
  /** The plug-in writes the text to a new file and says where: { path } or { error }. */
  async saveDiagnostics(text: string): Promise<{ path: string } | { error: string }> {
    const r = ((await nativeSaveDiagnostics(text)) ?? {}) as Record<string, unknown>;
    return r.ok === true && typeof r.path === "string" && r.path ? { path: r.path } : { error: String(r.error ?? "no answer") };
  },
  /** Shows the track's folder in the file manager; false when it could not be opened. */
  async revealCachedTrack(trackId: string): Promise<boolean> {
    const r = ((await nativeRevealCachedTrack(trackId)) ?? {}) as Record<string, unknown>;
    return r.ok === true;
  },
  /** Removes the track's folder from the track cache, and nothing else. */
  async deleteCachedTrack(trackId: string): Promise<{ ok: boolean; error?: string }> {
    const r = ((await nativeDeleteCachedTrack(trackId)) ?? {}) as Record<string, unknown>;
    return r.ok === true ? { ok: true } : { ok: false, error: String(r.error ?? "no answer") };
  },
  async posTestFetch(url: string, fetcher: "juce" | "ns" = "juce"): Promise<Record<string, unknown>> {
    const result = await nativePosTestFetch(url, fetcher);
    return (result ?? {}) as Record<string, unknown>;
  },
};

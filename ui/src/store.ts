// Application state and the actions on it. Views subscribe to topics and redraw only what a
// change touches; all bridge traffic caused by user actions starts here.
import * as api from "./api";
import { bridge } from "./bridge";
import {
  type Catalogue,
  type Element,
  type Filters,
  defaultFilters,
  nearestRender,
  renderUrl,
  serializeFilters,
  tonalityName,
} from "./catalogue";
import { forgetDragFile } from "./drag";
import { type Account, ServiceClient, ServiceError } from "./service";

export type Topic =
  | "catalogue"
  | "filters"
  | "cache"
  | "downloads"
  | "playback"
  | "progress"
  | "tempo"
  | "auth"
  | "settings"
  | "toast";

export type DownloadState = "requesting" | "downloading" | "failed";

export interface Playing {
  trackId: string;
  state: "loading" | "playing";
  progress: number;
  peaks: number[];
}

export interface Toast {
  id: number;
  kind: "error" | "info";
  text: string;
}

export interface Latency {
  trackId: string;
  loadMs: number;
  cacheHit: boolean;
  prefetchHit: boolean;
}

class Store {
  service: ServiceClient | null = null;
  catalogue: Catalogue | null = null;
  catalogueError = "";
  filters: Filters = defaultFilters();
  settings: api.GlobalSettings | null = null;
  hostBpm = 0;
  bpmMismatch = false;
  alsFormat = false;
  volume = 0.8;
  playing: Playing | null = null;
  cached = new Set<string>();
  tonalities: Record<string, number[]> = {};
  downloads = new Map<string, DownloadState>();
  account: Account | null = null;
  latencies: Latency[] = [];
  toasts: Toast[] = [];

  private listeners = new Map<Topic, Set<() => void>>();
  private toastSeq = 0;
  private filterSaveTimer = 0;
  private workingSetKey = "";

  on(topic: Topic, fn: () => void): () => void {
    if (!this.listeners.has(topic)) this.listeners.set(topic, new Set());
    this.listeners.get(topic)!.add(fn);
    return () => this.listeners.get(topic)!.delete(fn);
  }

  emit(topic: Topic): void {
    for (const fn of this.listeners.get(topic) ?? []) fn();
  }

  toast(kind: Toast["kind"], text: string): void {
    const t = { id: ++this.toastSeq, kind, text };
    this.toasts = [...this.toasts.slice(-3), t];
    this.emit("toast");
    setTimeout(() => this.dismissToast(t.id), kind === "error" ? 8000 : 4000);
  }

  dismissToast(id: number): void {
    this.toasts = this.toasts.filter((t) => t.id !== id);
    this.emit("toast");
  }

  elementById(id: string): Element | undefined {
    return this.catalogue?.elements.find((e) => e.id === id);
  }

  elementName(id: string): string {
    return this.elementById(id)?.name ?? id;
  }

  // --- filters -------------------------------------------------------------------------------

  setFilters(patch: Partial<Filters>): void {
    this.filters = { ...this.filters, ...patch };
    this.emit("filters");
    clearTimeout(this.filterSaveTimer);
    this.filterSaveTimer = window.setTimeout(() => bridge.saveFilterState(serializeFilters(this.filters)), 400);
  }

  // --- playback ------------------------------------------------------------------------------

  togglePlay(el: Element): void {
    if (this.playing?.trackId === el.id) {
      this.stop();
      return;
    }
    if (this.bpmMismatch) {
      this.toast("error", "The host tempo is outside 60–180 BPM, so previews cannot follow it.");
      return;
    }
    this.playing = { trackId: el.id, state: "loading", progress: 0, peaks: [] };
    bridge.playElement(el.renderTemplate, el.renderBpms, el.id);
    this.emit("playback");
    this.announceWorkingSet(this.visibleElements(), true);
  }

  stop(): void {
    bridge.stopPlayback();
    this.playing = null;
    this.emit("playback");
  }

  setVolume(v: number): void {
    this.volume = Math.min(1, Math.max(0, v));
    bridge.setVolume(this.volume);
  }

  /** The elements the list in view shows; set by that list. */
  visibleElements: () => Element[] = () => [];

  /** Hands the preview URLs of the elements in view to the plug-in's prefetcher. */
  announceWorkingSet(visible: Element[], force = false): void {
    const urls: string[] = [];
    for (const el of visible) {
      const bpm = nearestRender(el.renderBpms, this.hostBpm);
      if (bpm !== null) urls.push(renderUrl(el, bpm));
    }
    const cur = this.playing ? this.elementById(this.playing.trackId) : undefined;
    const curBpm = cur ? nearestRender(cur.renderBpms, this.hostBpm) : null;
    const currentUrl = cur && curBpm !== null ? renderUrl(cur, curBpm) : "";
    const key = urls.join("\n") + "|" + currentUrl;
    if (!force && key === this.workingSetKey) return;
    this.workingSetKey = key;
    bridge.setWorkingSet(urls, currentUrl);
  }

  async refreshPeaks(): Promise<void> {
    try {
      // The native function answers at once; should it not (an older plug-in), the endpoint
      // serves the same peaks.
      const timeout = new Promise<null>((r) => setTimeout(() => r(null), 1000));
      const peaks = (await Promise.race([bridge.getWaveformPeaks(), timeout])) ?? (await api.loadWaveformPeaksEndpoint());
      if (this.playing) {
        this.playing.peaks = peaks;
        this.emit("progress");
      }
    } catch {
      /* the waveform is decoration; the row still shows progress */
    }
  }

  // --- track cache ---------------------------------------------------------------------------

  async refreshCache(): Promise<void> {
    try {
      const [ids, tonalities] = await Promise.all([api.loadCachedTrackIds(), api.loadCachedTonalities()]);
      this.cached = new Set(ids);
      this.tonalities = tonalities;
      this.emit("cache");
    } catch (e) {
      bridge.uiLog(`cache_state_unavailable reason=${(e as Error).message}`);
    }
  }

  cachedKeysLabel(trackId: string): string {
    return (this.tonalities[trackId] ?? []).map((n) => tonalityName(n)).filter(Boolean).join(" ");
  }

  async download(el: Element): Promise<void> {
    const state = this.downloads.get(el.id);
    if (state === "requesting" || state === "downloading" || !this.service) return;
    this.downloads.set(el.id, "requesting");
    this.emit("downloads");
    try {
      const link = await this.service.getDownload(el.id);
      this.downloads.set(el.id, "downloading");
      this.emit("downloads");
      forgetDragFile(el.id);
      bridge.downloadTrackToCache(link.url, link.fileName, el.id);
    } catch (e) {
      this.downloads.set(el.id, "failed");
      this.emit("downloads");
      const err = e as ServiceError;
      if (err.status === 401 || err.status === 403) {
        this.toast("error", `Sign in to download “${el.name}”.`);
      } else {
        this.toast("error", `Download of “${el.name}” failed: ${err.message}.`);
      }
    }
  }

  // --- account -------------------------------------------------------------------------------

  signOut(): void {
    this.service?.setTokens({ at: "", rt: "" });
    this.account = null;
    this.emit("auth");
  }

  async loadAccount(): Promise<void> {
    if (!this.service?.tokens.at && !this.service?.tokens.rt) return;
    try {
      this.account = await this.service.me();
    } catch (e) {
      this.account = null;
      const err = e as ServiceError;
      if (err.status === 401) this.service.setTokens({ at: "", rt: "" });
    }
    this.emit("auth");
  }
}

export const store = new Store();

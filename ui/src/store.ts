// Application state and the actions on it. Views subscribe to topics and redraw only what a
// change touches; all bridge traffic caused by user actions starts here.
import * as api from "./api";
import { type ClockState, type InitialState, bridge } from "./bridge";
import {
  type Catalogue,
  type Collections,
  type Element,
  type Filters,
  type Prefs,
  defaultFilters,
  defaultPrefs,
  emptyCollections,
  kMaxLiked,
  kMaxRecent,
  markFirst,
  normaliseKey,
  nearestRender,
  renderUrl,
  restoreCollections,
  restoreFilters,
  restorePrefs,
  serializeFilters,
  tonalityName,
} from "./catalogue";
import { forgetDragFile } from "./drag";
import { navigate } from "./router";
import { kClockMaxBpm, kClockMinBpm } from "./tempo";
import { type Account, type DeviceGrant, ServiceClient, ServiceError } from "./service";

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
  | "signin"
  | "service"
  | "marks"
  | "toast";

export type DownloadState = "requesting" | "downloading" | "failed";

export interface Playing {
  trackId: string;
  /** A library preview of a cached clip: that clip's path in the track's folder. */
  clip?: string;
  state: "loading" | "playing";
  progress: number;
  peaks: number[];
}

/** A device-code sign-in in progress; it lives here, not in a view, so it outlasts the Account view. */
export interface SignIn {
  state: "starting" | "waiting" | "failed";
  grant: DeviceGrant | null;
  message: string;
  /** The plug-in could not open the browser: the user goes to the address themselves. */
  browserFailed?: boolean;
}

export interface Toast {
  id: number;
  kind: "error" | "info";
  text: string;
  action?: { label: string; run: () => void };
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
  /** The catalogue holds only the first elements of a large one; the rest is arriving. */
  catalogueLoading = false;
  filters: Filters = defaultFilters();
  settings: api.GlobalSettings | null = null;
  hostBpm = 0;
  bpmMismatch = false;
  /** The host tempo while out of range, when the plug-in says it (0: not told). */
  outOfRangeBpm = 0;
  /** The element a tempo mismatch stopped; it plays again once the tempo is back in range. */
  resumeTrackId = "";
  /** The cached clip that played when the tempo left the range (library previews). */
  resumeClip = "";
  alsFormat = false;
  /** The "volume" parameter as far as the page knows it; null until the plug-in or the user says. */
  volume: number | null = null;
  /** Previews at the host tempo with their pitch kept; the plug-in remembers it. */
  keepPitch = false;
  /** The Standalone's own tempo and transport; null in a host. */
  clock: ClockState | null = null;
  /** Clock values sent and not yet reported back: an older report does not undo a newer change. */
  private clockInFlight: { bpm: number[]; playing: boolean[] } = { bpm: [], playing: [] };
  /** The project's key ("Em"): elements with a key play transposed to it; "" = key match off. */
  projectKey = "";
  prefs: Prefs = defaultPrefs();
  /** Liked and recently played loops; the plug-in keeps them with the filter state, for every project. */
  marks: Collections = emptyCollections();
  signIn: SignIn | null = null;
  /** Why the user is signed out although they were signed in (tokens not kept); shown in Account. */
  authNotice = "";
  /** The plug-in keeps the current tokens in memory only: the sign-in ends with this session. */
  tokensMemoryOnly = false;
  cacheReadFailed = false;
  /** False while the catalogue service cannot be reached; the page retries by itself. */
  serviceOnline = true;
  retryService: () => void = () => {};
  playing: Playing | null = null;
  cached = new Set<string>();
  /** What the files of each cached track say (clips, tempos, keys), by track id. */
  cachedTracks = new Map<string, api.CachedTrack>();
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

  private emit(topic: Topic): void {
    for (const fn of this.listeners.get(topic) ?? []) fn();
  }

  toast(kind: Toast["kind"], text: string, action?: Toast["action"]): void {
    const t = { id: ++this.toastSeq, kind, text, action };
    this.toasts = [...this.toasts.slice(-3), t];
    this.emit("toast");
    setTimeout(() => this.dismissToast(t.id), kind === "error" ? 8000 : 4000);
  }

  dismissToast(id: number): void {
    this.toasts = this.toasts.filter((t) => t.id !== id);
    this.emit("toast");
  }

  // --- start-up ------------------------------------------------------------------------------

  /**
   * What the plug-in knew at start: its tempo, its settings, the state kept for the page and the
   * service client (null without a configured service). True when the last session's sign-in was
   * not kept (no credential store): the caller says so once the page shows.
   */
  restore(init: InitialState, settings: api.GlobalSettings | null, state: api.PersistedState | null, service: ServiceClient | null): boolean {
    this.hostBpm = init.currentHostBpm;
    this.alsFormat = init.alsFormat;
    this.clock = init.clock ? { ...init.clock } : null;
    if (this.clock) this.hostBpm = this.clock.bpm;
    this.settings = settings;
    this.keepPitch = settings?.keepPitch === true;
    this.projectKey = normaliseKey(settings?.projectKey) ?? "";
    if (service) {
      service.tokens = { at: state?.at || settings?.accessToken || "", rt: state?.rt || settings?.refreshToken || "" };
      service.onTokens = (t) => this.tokensChanged(t.at, t.rt);
      service.onUnreachable = () => this.serviceUnreachable();
      this.service = service;
    } else {
      this.catalogueError = "The page has no catalogue service configured (config.json is missing).";
    }
    const filterText = state?.filterState || settings?.filterStateJson;
    this.filters = restoreFilters(filterText);
    this.prefs = restorePrefs(filterText);
    this.marks = restoreCollections(filterText);
    this.volume = state?.volume ?? null;
    if (state?.isPlaying && state.currentTrackId) {
      this.playing = { trackId: state.currentTrackId, state: "playing", progress: 0, peaks: [] };
    }
    const hasTokens = !!(service?.tokens.at || service?.tokens.rt);
    const lost = this.prefs.signedIn && !hasTokens && !!service;
    if (lost) {
      // Signed in last time, no tokens now: the plug-in could not keep them (no credential store).
      this.authNotice =
        "You were signed out because your sign-in could not be kept: no credential store (such as GNOME Keyring or KWallet) was reachable. Sign in again; to stay signed in, start your desktop's keyring.";
      bridge.uiLog("signin_lost_at_start reason=no_tokens_after_restart");
      this.setPrefs({ signedIn: false }); // said once, not at every start
    }
    return lost;
  }

  completeOnboarding(): void {
    bridge.completeOnboarding();
    if (this.settings) this.settings.onboardingCompleted = true;
  }

  // --- catalogue -----------------------------------------------------------------------------

  /** The packs and first elements of a large catalogue, shown while the rest arrives. */
  showFirstScreen(catalogue: Catalogue): void {
    this.catalogue = catalogue;
    this.catalogueLoading = true;
  }

  catalogueLoaded(catalogue: Catalogue): void {
    this.catalogue = catalogue;
    this.catalogueError = "";
    this.catalogueLoading = false;
    this.setServiceOnline(true);
  }

  /** The catalogue could not be read; `before` comes back when only its first screen had been shown. */
  catalogueFailed(reason: string, before?: Catalogue | null): void {
    if (before !== undefined) {
      this.catalogue = before;
      this.catalogueLoading = false;
    }
    this.catalogueError = `The catalogue service could not be reached (${reason}).`;
    this.setServiceOnline(false);
  }

  /** Views that follow the catalogue redraw now (once per load, whatever its outcome). */
  catalogueSettled(): void {
    this.emit("catalogue");
  }

  setRetry(retry: () => void): void {
    this.retryService = retry;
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
    this.scheduleSave();
  }

  /** Saves soon, once: typing a search or auditioning loop after loop writes the settings once. */
  private scheduleSave(): void {
    clearTimeout(this.filterSaveTimer);
    this.filterSaveTimer = window.setTimeout(() => this.saveFilterState(), 400);
  }

  private saveFilterState(): void {
    clearTimeout(this.filterSaveTimer);
    bridge.saveFilterState(serializeFilters(this.filters, this.prefs, this.marks));
  }

  isLiked(id: string): boolean {
    return this.marks.liked.some((m) => m.id === id);
  }

  toggleLike(el: Element): void {
    const liked = this.isLiked(el.id)
      ? this.marks.liked.filter((m) => m.id !== el.id)
      : markFirst(this.marks.liked, { id: el.id, name: el.name }, kMaxLiked);
    this.marks = { ...this.marks, liked };
    this.saveFilterState();
    this.emit("marks");
  }

  private notePlayed(el: Element): void {
    this.marks = { ...this.marks, recent: markFirst(this.marks.recent, { id: el.id, name: el.name }, kMaxRecent) };
    this.scheduleSave();
    this.emit("marks");
  }

  setPrefs(patch: Partial<Prefs>): void {
    const next = { ...this.prefs, ...patch };
    if (JSON.stringify(next) === JSON.stringify(this.prefs)) return;
    this.prefs = next;
    this.saveFilterState();
    this.emit("settings");
  }

  get theme(): "dark" | "light" {
    return this.prefs.theme || this.settings?.theme || "dark";
  }

  get sidebarSide(): "left" | "right" {
    return this.prefs.side || this.settings?.sidebarSide || "right";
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
    this.resumeTrackId = "";
    this.playing = { trackId: el.id, state: "loading", progress: 0, peaks: [] };
    bridge.playElement(el.renderTemplate, el.renderBpms, el.id, el.key);
    this.notePlayed(el);
    this.emit("playback");
    this.announceWorkingSet(this.visibleElements(), true);
  }

  /** Plays (or stops) a clip of the track cache from its own sample, with or without the service. */
  togglePlayCached(trackId: string, clip: string): void {
    if (this.playing?.trackId === trackId && this.playing.clip === clip) {
      this.stop();
      return;
    }
    if (this.bpmMismatch) {
      this.toast("error", "The host tempo is outside 60–180 BPM, so previews cannot follow it.");
      return;
    }
    this.resumeTrackId = "";
    this.playing = { trackId, clip, state: "loading", progress: 0, peaks: [] };
    bridge.playCachedElement(trackId, clip);
    this.emit("playback");
  }

  /** The track's folder left the cache (the library's delete): nothing shows it any more. */
  cachedTrackRemoved(trackId: string): void {
    if (this.playing?.trackId === trackId) this.playing = null;
    this.cached.delete(trackId);
    this.cachedTracks.delete(trackId);
    delete this.tonalities[trackId];
    this.emit("cache");
    this.emit("playback");
  }

  stop(): void {
    bridge.stopPlayback();
    this.playing = null;
    this.resumeTrackId = "";
    this.emit("playback");
  }

  /** A request found the service unreachable: every view shows it now, and the page retries. */
  serviceUnreachable(): void {
    this.setServiceOnline(false);
  }

  setServiceOnline(online: boolean): void {
    if (online === this.serviceOnline) return;
    this.serviceOnline = online;
    this.emit("service");
  }

  setKeepPitch(on: boolean): void {
    if (on === this.keepPitch) return;
    this.keepPitch = on;
    if (this.settings) this.settings.keepPitch = on;
    bridge.setKeepPitch(on);
    this.emit("settings");
  }

  setProjectKey(key: string): void {
    const k = normaliseKey(key) ?? "";
    if (k === this.projectKey) return;
    this.projectKey = k;
    if (this.settings) this.settings.projectKey = k;
    bridge.setProjectKey(k);
    this.emit("settings");
  }

  setVolume(v: number): void {
    this.volume = Math.min(1, Math.max(0, v));
    bridge.setVolume(this.volume);
    this.emit("settings");
  }

  /** The plug-in reports the "volume" parameter (the host's automation moves it too). */
  volumeReported(v: number): void {
    if (!Number.isFinite(v) || v < 0 || v > 1 || v === this.volume) return;
    this.volume = v;
    this.emit("settings");
  }

  /** The Standalone's tempo (whole BPM, 60–180); it is the host tempo there. */
  setClockTempo(bpm: number): void {
    if (!this.clock || !Number.isFinite(bpm)) return;
    const v = Math.round(bpm);
    if (v < kClockMinBpm || v > kClockMaxBpm || v === this.clock.bpm) return;
    this.clock = { ...this.clock, bpm: v };
    this.hostBpm = v;
    this.clockInFlight.bpm.push(v);
    bridge.setClockTempo(v);
    this.emit("tempo");
  }

  /** Starts the Standalone's transport at bar 1, or stops it. */
  setClockPlaying(playing: boolean): void {
    if (!this.clock || this.clock.playing === playing) return;
    this.clock = { ...this.clock, playing };
    this.clockInFlight.playing.push(playing);
    bridge.setClockPlaying(playing);
    this.emit("tempo");
  }

  /** The plug-in says what its clock does (after a change, whoever made it). */
  clockReported(state: ClockState | null): void {
    if (!this.clock || !state) return;
    // A report of a value sent settles it and those before it; while later ones are on their way
    // the page keeps its own. A value never sent is the plug-in's word, and wins.
    const settle = <T>(sent: T[], reported: T, own: T): T => {
      const i = sent.lastIndexOf(reported);
      sent.splice(0, i < 0 ? sent.length : i + 1);
      return sent.length ? own : reported;
    };
    const bpm = settle(this.clockInFlight.bpm, state.bpm, this.clock.bpm);
    const playing = settle(this.clockInFlight.playing, state.playing, this.clock.playing);
    if (bpm === this.clock.bpm && playing === this.clock.playing) return;
    this.clock = { bpm, playing };
    this.hostBpm = bpm;
    this.emit("tempo");
  }

  /** The host left 60–180 BPM: the plug-in stops the preview; remember it to resume later. */
  tempoOutOfRange(bpm: number): void {
    this.bpmMismatch = true;
    this.outOfRangeBpm = bpm > 0 ? bpm : 0;
    if (this.playing) this.resumeTrackId = this.playing.trackId;
    this.resumeClip = this.playing?.clip ?? "";
    this.playing = null;
    this.emit("tempo");
    this.emit("playback");
  }

  tempoInRange(bpm: number): void {
    if (bpm > 0) this.hostBpm = bpm;
    const wasOut = this.bpmMismatch;
    this.bpmMismatch = false;
    this.outOfRangeBpm = 0;
    this.emit("tempo");
    const resume = wasOut && this.resumeTrackId ? this.elementById(this.resumeTrackId) : undefined;
    const [resumeId, resumeClip] = [this.resumeTrackId, this.resumeClip];
    this.resumeTrackId = "";
    this.resumeClip = "";
    // A library preview of a cached clip resumes from the same clip.
    if (wasOut && resumeId && resumeClip && !this.playing) this.togglePlayCached(resumeId, resumeClip);
    else if (resume && !this.playing) this.togglePlay(resume);
  }

  /** The elements the list in view shows; set by that list. */
  visibleElements: () => Element[] = () => [];

  setVisibleElements(fn: () => Element[]): void {
    this.visibleElements = fn;
  }

  // --- what the plug-in reports ----------------------------------------------------------------

  progressReported(progress: number): void {
    if (!this.playing || !Number.isFinite(progress)) return;
    this.playing.progress = Math.min(1, Math.max(0, progress));
    if (this.playing.state === "loading") {
      this.playing.state = "playing";
      this.emit("playback");
    }
    this.emit("progress");
  }

  previewStarted(): void {
    if (!this.playing) return;
    this.playing.state = "playing";
    this.emit("playback");
    void this.refreshPeaks();
  }

  previewStopped(): void {
    if (!this.playing) return;
    this.playing = null;
    this.emit("playback");
  }

  /** The preview of `trackId` (or whichever plays, when empty) could not be loaded. */
  previewFailed(trackId: string): void {
    if (this.playing && (!trackId || this.playing.trackId === trackId)) this.playing = null;
    this.emit("playback");
  }

  latencyMeasured(l: Latency): void {
    this.latencies = [...this.latencies.slice(-19), l];
  }

  trackCached(trackId: string): void {
    this.downloads.delete(trackId);
    this.cached.add(trackId);
    this.emit("downloads");
    this.emit("cache");
  }

  downloadFailed(trackId: string): void {
    this.downloads.set(trackId, "failed");
    this.emit("downloads");
  }

  /** The track cache no longer has `trackId` whole (its clip or samples went missing). */
  cacheEntryLost(trackId: string): void {
    this.cached.delete(trackId);
    this.emit("cache");
  }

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
      // The files' own account is a newer endpoint: without it the library shows what the ids give.
      const [ids, tonalities, tracks] = await Promise.all([
        api.loadCachedTrackIds(),
        api.loadCachedTonalities(),
        api.loadCachedTracks().catch(() => [] as api.CachedTrack[]),
      ]);
      this.cached = new Set(ids);
      this.cachedTracks = new Map(tracks.map((t) => [t.id, t]));
      this.tonalities = tonalities;
      this.cacheReadFailed = false;
      this.emit("cache");
    } catch (e) {
      this.cacheReadFailed = true;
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
        this.noteSignedOut();
        this.toast("error", `“${el.name}” needs an account.`, { label: "Sign in", run: () => this.beginSignIn() });
      } else {
        this.toast("error", `Download of “${el.name}” failed: ${err.message}.`);
      }
    }
  }

  // --- account -------------------------------------------------------------------------------

  /** Tokens are kept but the service could not say whose they are (it is unreachable). */
  accountUnconfirmed = false;

  get signedIn(): boolean {
    return !!this.account || this.accountUnconfirmed;
  }

  signOut(): void {
    this.cancelSignIn();
    // Signed out first: the tokens' end below is the user's choice, not a refusal.
    this.account = null;
    this.accountUnconfirmed = false;
    this.authNotice = "";
    this.service?.setTokens({ at: "", rt: "" });
    this.emit("auth");
  }

  /** The service refused the kept sign-in: the user is told at once, in Account and in a message. */
  private signInRefused(): void {
    const notice =
      "You were signed out: the catalogue service no longer accepts your sign-in (it ran out or was used on another device). Sign in again to download every pack.";
    if (this.authNotice === notice) return; // one refusal, said once
    this.authNotice = notice;
    bridge.uiLog("signin_refused_by_service");
    this.toast("error", "You were signed out: the service no longer accepts your sign-in.", { label: "Sign in", run: () => this.beginSignIn() });
  }

  /** Called whenever the service client's tokens change: one sign-in state for every view. */
  tokensChanged(at: string, rt: string): void {
    bridge.saveTokens(at, rt);
    this.setPrefs({ signedIn: !!(at || rt) });
    if (!at && !rt && (this.account || this.accountUnconfirmed)) {
      this.account = null;
      this.accountUnconfirmed = false;
      this.signInRefused();
      this.emit("auth");
    }
  }

  /** The service refused our tokens: whatever a view shows, the user is signed out now. */
  private noteSignedOut(): void {
    if (this.service && !this.service.tokens.at && !this.service.tokens.rt && this.signedIn) {
      this.account = null;
      this.accountUnconfirmed = false;
      this.emit("auth");
    }
  }

  async loadAccount(): Promise<void> {
    if (!this.service?.tokens.at && !this.service?.tokens.rt) return;
    try {
      this.account = await this.service.me();
      this.accountUnconfirmed = false;
    } catch (e) {
      const err = e as ServiceError;
      if (err.status === 401) {
        const had = this.signedIn;
        this.account = null;
        this.accountUnconfirmed = false;
        this.service.setTokens({ at: "", rt: "" });
        if (!had) this.signInRefused(); // tokensChanged told the user when they were signed in
      } else if (!this.account) {
        // The service is down: the tokens stay and the user stays signed in; the account's
        // details come back with the service.
        this.accountUnconfirmed = !!(this.service.tokens.at || this.service.tokens.rt);
      }
    }
    this.emit("auth");
  }

  /** Sign-in from anywhere: the Account view shows the code and the address. */
  beginSignIn(): void {
    navigate("/account");
    if (this.signIn?.state !== "waiting") void this.startSignIn();
  }

  /** Starts a device-code sign-in; it keeps polling in the background until it ends. */
  async startSignIn(): Promise<void> {
    const svc = this.service;
    if (!svc) {
      this.signIn = { state: "failed", grant: null, message: "The catalogue service is not configured." };
      this.emit("signin");
      return;
    }
    this.cancelSignIn();
    const seq = ++this.signInSeq;
    this.signIn = { state: "starting", grant: null, message: "" };
    this.emit("signin");
    let grant: DeviceGrant;
    try {
      grant = await svc.startDeviceSignIn();
    } catch (e) {
      return this.failSignIn(seq, `Sign-in could not start: ${(e as Error).message}.`);
    }
    if (seq !== this.signInSeq) return;
    if (!grant.verificationUriComplete || !grant.userCode) return this.failSignIn(seq, "The service sent no sign-in page.");
    this.signIn = { state: "waiting", grant, message: "" };
    this.emit("signin");
    bridge.openUrl(grant.verificationUriComplete);
    const deadline = Date.now() + grant.expiresInS * 1000;
    let interval = grant.intervalS * 1000;
    const poll = async () => {
      if (seq !== this.signInSeq) return;
      if (Date.now() > deadline) return this.failSignIn(seq, "The sign-in code expired. Start again.");
      try {
        const tokens = await svc.pollDeviceSignIn(grant.deviceCode);
        if (seq !== this.signInSeq) return;
        if (tokens) {
          this.signIn = null;
          this.authNotice = "";
          this.emit("signin");
          await this.loadAccount();
          if (this.account) this.toast("info", `Signed in as ${this.account.name || this.account.email}.`);
          return;
        }
      } catch (e) {
        const err = e as ServiceError;
        if (err.code === "slow_down") interval += 5000;
        else if (err.code === "expired_token") return this.failSignIn(seq, "The sign-in code expired. Start again.");
        else if (err.code === "access_denied") return this.failSignIn(seq, "The sign-in was declined.");
        else if (err.code !== "network") return this.failSignIn(seq, `Sign-in failed: ${err.message}.`);
      }
      this.signInTimer = window.setTimeout(poll, interval);
    };
    this.signInTimer = window.setTimeout(poll, interval);
  }

  cancelSignIn(): void {
    this.signInSeq++;
    clearTimeout(this.signInTimer);
    if (this.signIn) {
      this.signIn = null;
      this.emit("signin");
    }
  }

  private failSignIn(seq: number, message: string): void {
    if (seq !== this.signInSeq) return;
    clearTimeout(this.signInTimer);
    this.signIn = { state: "failed", grant: null, message };
    this.emit("signin");
  }

  /** The plug-in's answer to saveTokens: whether the credential store holds the sign-in. */
  tokensKeptReported(kept: boolean): void {
    const signedIn = !!(this.service?.tokens.at || this.service?.tokens.rt);
    const memoryOnly = signedIn && !kept;
    if (memoryOnly === this.tokensMemoryOnly) return;
    this.tokensMemoryOnly = memoryOnly;
    if (memoryOnly) {
      bridge.uiLog("signin_memory_only reason=credential_store_refused");
      this.toast("error", "You are signed in for this session only: your computer's keyring could not keep your sign-in.");
    }
    this.emit("auth");
  }

  /** The plug-in could not open the sign-in page in a browser. */
  openUrlFailed(): void {
    bridge.uiLog("open_url_failed_shown");
    if (this.signIn?.state === "waiting") {
      this.signIn = { ...this.signIn, browserFailed: true };
      this.emit("signin");
    }
    this.toast("error", "Your browser could not be opened. Open the address shown by hand.");
  }

  private signInSeq = 0;
  private signInTimer = 0;
}

export const store = new Store();

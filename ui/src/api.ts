// The plug-in's own endpoints (served by its resource provider) and the build-time config file.
// Paths are absolute so they resolve from any client-side route.

export interface GlobalSettings {
  onboardingCompleted: boolean;
  sidebarSide: "left" | "right";
  theme: "dark" | "light";
  language: string;
  accessToken: string;
  refreshToken: string;
  filterStateJson: string;
  /** Synced previews play at the host tempo with their pitch kept (absent in older settings). */
  keepPitch?: boolean;
  /** The project's key for key match ("Em"); "" or absent: off. */
  projectKey?: string;
}

export interface PersistedState {
  at: string;
  rt: string;
  filterState: string;
  currentTrackId: string;
  isPlaying: boolean;
  /** The "volume" parameter (0…1) if the plug-in reports it; null when it does not. */
  volume: number | null;
}

export interface UiConfig {
  serviceBaseUrl: string;
}

async function getJson(path: string): Promise<unknown> {
  const res = await fetch(path, { cache: "no-store" });
  if (!res.ok) throw new Error(`${path}: HTTP ${res.status}`);
  return res.json();
}

const s = (v: unknown, d = "") => (typeof v === "string" ? v : d);

export async function loadConfig(): Promise<UiConfig> {
  const raw = (await getJson("/config.json")) as Record<string, unknown>;
  const base = s(raw?.serviceBaseUrl);
  if (!/^https?:\/\//.test(base)) throw new Error("config.json: no usable serviceBaseUrl");
  return { serviceBaseUrl: base.replace(/\/+$/, "") };
}

export async function loadSettings(): Promise<GlobalSettings> {
  const raw = ((await getJson("/api/global-settings.json")) ?? {}) as Record<string, unknown>;
  return {
    onboardingCompleted: raw.onboardingCompleted === true,
    sidebarSide: raw.sidebarSide === "left" ? "left" : "right",
    theme: raw.theme === "light" ? "light" : "dark",
    language: s(raw.language, "en"),
    accessToken: s(raw.accessToken),
    refreshToken: s(raw.refreshToken),
    filterStateJson: s(raw.filterStateJson),
    keepPitch: raw.keepPitch === true,
    projectKey: s(raw.projectKey),
  };
}

export async function loadPersistedState(): Promise<PersistedState> {
  const raw = ((await getJson("/api/persisted-state.json")) ?? {}) as Record<string, unknown>;
  return {
    at: s(raw.at),
    rt: s(raw.rt),
    filterState: s(raw.filterState),
    currentTrackId: s(raw.currentTrackId),
    isPlaying: raw.isPlaying === true,
    volume: typeof raw.volume === "number" && raw.volume >= 0 && raw.volume <= 1 ? raw.volume : null,
  };
}

export async function loadSystemInfo(): Promise<Record<string, unknown>> {
  return ((await getJson("/api/system-info.json")) ?? {}) as Record<string, unknown>;
}

export async function loadCachedTrackIds(): Promise<string[]> {
  const raw = await getJson("/api/cached-track-ids");
  return Array.isArray(raw) ? raw.filter((v): v is string => typeof v === "string") : [];
}

/** One clip of a cached track as the plug-in reads it from the files. */
export interface CachedElement {
  name: string;
  clip: string;
  sample: string;
  bpm: number;
  bpmSource: string;
  key: string;
  playable: boolean;
}
export interface CachedTrack {
  id: string;
  pack: string;
  elements: CachedElement[];
}

/** Every cached track with its clips, tempos and keys read from the files (no catalogue needed). */
export async function loadCachedTracks(): Promise<CachedTrack[]> {
  const raw = await getJson("/api/cached-tracks.json");
  if (!Array.isArray(raw)) throw new Error("cached tracks: not an array");
  const str = (v: unknown) => (typeof v === "string" ? v : "");
  return raw
    .filter((t): t is Record<string, unknown> => !!t && typeof t === "object" && typeof (t as { id?: unknown }).id === "string")
    .map((t) => ({
      id: t.id as string,
      pack: str(t.pack),
      elements: (Array.isArray(t.elements) ? t.elements : [])
        .filter((e): e is Record<string, unknown> => !!e && typeof e === "object")
        .map((e) => ({
          name: str(e.name),
          clip: str(e.clip),
          sample: str(e.sample),
          bpm: Number.isFinite(Number(e.bpm)) && Number(e.bpm) > 0 ? Number(e.bpm) : 0,
          bpmSource: str(e.bpmSource),
          key: str(e.key),
          playable: e.playable === true,
        })),
    }));
}

export async function loadCachedTonalities(): Promise<Record<string, number[]>> {
  const raw = (await getJson("/api/cached-tracks-tonalities.json")) as Record<string, unknown>;
  const out: Record<string, number[]> = {};
  for (const [id, v] of Object.entries(raw ?? {})) {
    if (Array.isArray(v)) out[id] = v.map(Number).filter((n) => Number.isInteger(n) && n >= 1 && n <= 12);
  }
  return out;
}

export async function loadWaveformPeaksEndpoint(): Promise<number[]> {
  const raw = await getJson("/api/waveform-peaks");
  return Array.isArray(raw) ? raw.map((v) => Number(v) || 0) : [];
}

export async function loadDiagnosticsLog(): Promise<string> {
  const res = await fetch("/api/diagnostics-log", { cache: "no-store" });
  if (!res.ok) throw new Error(`diagnostics log: HTTP ${res.status}`);
  return res.text();
}

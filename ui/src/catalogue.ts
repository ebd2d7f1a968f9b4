// Catalogue model and the pure logic over it: validation of what the service sends, filtering,
// search, render choice and URL building. No DOM here, so all of it is unit-tested directly.

export interface Pack {
  id: string;
  name: string;
  genre: string;
  description: string;
  color: string;
  free: boolean;
  elementIds: string[];
}

export interface Element {
  id: string; // also the track id in the plug-in's track cache
  packId: string;
  name: string;
  category: string;
  key: string | null; // "Am" … "G#m", the spelling of cached clip names
  bpm: number;
  renderTemplate: string; // absolute, with "{bpm}"
  renderBpms: number[];
  fileName: string;
  // Lower-cased words the search matches against (name, category, key, pack), built once; the
  // genre's words apart, so "bass" does not find every element of a "Drum & Bass" pack.
  searchWords: string[];
  genreWords: string[];
  order: number; // position in the catalogue; later entries count as newer
}

export interface Catalogue {
  packs: Pack[];
  elements: Element[];
  packById: Map<string, Pack>;
  genres: string[];
  categories: string[];
  /** What the elements hold, for the filter options: keys in musical order, genres of packs with elements. */
  elementKeys: string[];
  elementGenres: string[];
}

export type SortOrder = "" | "name" | "bpm" | "key" | "newest" | "tempo";
const kSortOrders = ["name", "bpm", "key", "newest", "tempo"] as const;

export interface Filters {
  q: string;
  key: string; // "" = any; keyless elements (drums) stay in, they fit any key
  compatible: boolean; // with key: also the keys that mix with it (relative, fifth above and below)
  bpmMin: number | null;
  bpmMax: number | null;
  genre: string;
  category: string;
  cachedOnly: boolean;
  sort: SortOrder;
  desc: boolean; // the sort order reversed
}

export const defaultFilters = (): Filters => ({
  q: "",
  key: "",
  compatible: false,
  sort: "",
  desc: false,
  bpmMin: null,
  bpmMax: null,
  genre: "",
  category: "",
  cachedOnly: false,
});

/** Tonality numbers of the track cache: 1 = A minor up to 12 = G sharp minor. */
export const kMinorKeys = ["Am", "A#m", "Bm", "Cm", "C#m", "Dm", "D#m", "Em", "Fm", "F#m", "Gm", "G#m"];
export const kMajorKeys = ["A", "A#", "B", "C", "C#", "D", "D#", "E", "F", "F#", "G", "G#"];
/** Every key in the order a musician reads them: C major, C minor, C# major, … */
export const kAllKeys = [3, 4, 5, 6, 7, 8, 9, 10, 11, 0, 1, 2].flatMap((i) => [kMajorKeys[i], kMinorKeys[i]]);
const kFlats: Record<string, string> = { Bb: "A#", Db: "C#", Eb: "D#", Gb: "F#", Ab: "G#" };

/** A key as the catalogue may spell it ("Bbm", "F#", "Cmaj") in the page's spelling, or null. */
export function normaliseKey(raw: unknown): string | null {
  const m = typeof raw === "string" ? /^([A-G])([#b]?)(m|min|maj)?$/.exec(raw.trim()) : null;
  if (!m) return null;
  const root = kFlats[m[1] + m[2]] ?? m[1] + m[2];
  const minor = m[3] === "m" || m[3] === "min";
  const i = kMajorKeys.indexOf(root);
  return i < 0 ? null : minor ? kMinorKeys[i] : kMajorKeys[i];
}

/** Keys that mix with `key`: itself, its relative major or minor, and the fifths either side. */
export function compatibleKeys(key: string): string[] {
  const minor = key.endsWith("m");
  const i = (minor ? kMinorKeys : kMajorKeys).indexOf(key);
  if (i < 0) return [key];
  const same = minor ? kMinorKeys : kMajorKeys;
  const other = minor ? kMajorKeys : kMinorKeys;
  const relative = other[(i + (minor ? 3 : 9)) % 12];
  return [key, relative, same[(i + 7) % 12], same[(i + 5) % 12]];
}

export function tonalityName(n: number): string | null {
  return Number.isInteger(n) && n >= 1 && n <= 12 ? kMinorKeys[n - 1] : null;
}

const kIdPattern = /^[A-Za-z0-9_-]{1,80}$/;

/** Ids become folder names in the track cache and route segments: plain names, no dot. */
export function isPlainId(id: unknown): id is string {
  return typeof id === "string" && kIdPattern.test(id);
}

/**
 * The ways musicians spell a genre, each folded into one word, so that "dnb", "d&b" and
 * "Drum & Bass" (or "lofi" and "Lo-Fi") find each other.
 */
const kSpellings: [RegExp, string][] = [
  [/\bdrum\s*(?:&|and|n|'n'?|’n’?|-n-)?\s*bass\b|\bdrumandbass\b|\bd\s*(?:&|and|'n'?|’n’?|n)\s*b\b/g, " dnb "],
  [/\bhip[\s-]*hop\b/g, " hiphop "],
  [/\blo[\s-]*fi\b/g, " lofi "],
  [/\br\s*(?:&|and|'n'?|’n’?|n)\s*b\b/g, " rnb "],
];
/** Characters that join the parts of one word ("hi-hat", "rock'n'roll", "v1.2"). */
const kJoiners = /[-'’./]+/;

/** Lower-cased words of a text, accents and genre spellings folded. `joined`: "hi-hat" also gives "hihat". */
export function words(text: string, joined = true): string[] {
  let t = text.toLowerCase().normalize("NFKD").replace(/\p{M}+/gu, "");
  for (const [spelling, word] of kSpellings) t = t.replace(spelling, word);
  const out: string[] = [];
  for (const token of t.replace(/&/g, " and ").split(/[^\p{L}\p{N}#\-'’./]+/u)) {
    const parts = token.split(kJoiners).filter(Boolean);
    out.push(...parts);
    if (joined && parts.length > 1) out.push(parts.join(""));
  }
  return out;
}

/** Words a search leaves out unless it has no other ("a", "and", "the", …). */
const kStopWords = new Set(["a", "an", "and", "the", "of", "in", "on", "with", "for", "to", "by", "or"]);

/** The words a search looks for: as words() splits them, without joined forms or stop words. */
export function queryWords(text: string): string[] {
  const all = words(text, false);
  const kept = all.filter((w) => !kStopWords.has(w));
  return kept.length ? kept : all;
}

function str(v: unknown, fallback = ""): string {
  return typeof v === "string" ? v : fallback;
}

/** Joins the service base and a path from the catalogue; absolute URLs are kept. */
export function resolveServiceUrl(base: string, path: string): string {
  if (/^https?:\/\//i.test(path)) return path;
  return base.replace(/\/+$/, "") + "/" + path.replace(/^\/+/, "");
}

/**
 * An element whose search words are split on first use: a search touches them, the first paint
 * of a large catalogue does not.
 */
class CatalogueElement implements Element {
  id: string;
  packId: string;
  name: string;
  category: string;
  key: string | null;
  bpm: number;
  renderTemplate: string;
  renderBpms: number[];
  fileName: string;
  genreWords: string[];
  order: number;
  private words: string[] | null = null;

  constructor(
    f: Omit<Element, "searchWords">,
    private readonly packName: string,
  ) {
    this.id = f.id;
    this.packId = f.packId;
    this.name = f.name;
    this.category = f.category;
    this.key = f.key;
    this.bpm = f.bpm;
    this.renderTemplate = f.renderTemplate;
    this.renderBpms = f.renderBpms;
    this.fileName = f.fileName;
    this.genreWords = f.genreWords;
    this.order = f.order;
  }

  get searchWords(): string[] {
    return (this.words ??= words([this.name, this.packName, this.category, this.key ?? ""].join(" ")));
  }
}

/**
 * Turns the service's catalogue document into the page's model. Entries with unusable ids or
 * renders are dropped (and counted) rather than failing the whole catalogue.
 */
export function parseCatalogue(doc: unknown, serviceBase: string): { catalogue: Catalogue; dropped: number } {
  const steps = parseCatalogueSteps(doc, serviceBase);
  for (;;) {
    const r = steps.next();
    if (r.done) return r.value;
  }
}

/** Elements read between two pauses of parseCatalogueSteps. */
export const kParseSlice = 2000;

/**
 * parseCatalogue in steps: pauses after every kParseSlice elements, so that a caller can let the
 * page draw and answer between them while a large catalogue is read.
 */
export function* parseCatalogueSteps(doc: unknown, serviceBase: string): Generator<void, { catalogue: Catalogue; dropped: number }> {
  const d = (doc ?? {}) as Record<string, unknown>;
  if (d.format !== "quilo-catalogue" || !Array.isArray(d.packs) || !Array.isArray(d.elements)) {
    throw new Error("not a catalogue document");
  }
  let dropped = 0;
  const packs: Pack[] = [];
  const packById = new Map<string, Pack>();
  for (const raw of d.packs as Record<string, unknown>[]) {
    if (!raw || !isPlainId(raw.id) || packById.has(raw.id)) {
      dropped++;
      continue;
    }
    const pack: Pack = {
      id: raw.id,
      name: str(raw.name, raw.id),
      genre: str(raw.genre),
      description: str(raw.description),
      color: /^#[0-9a-fA-F]{6}$/.test(str(raw.color)) ? str(raw.color) : "#5b5bd6",
      free: raw.free === true,
      elementIds: [],
    };
    packs.push(pack);
    packById.set(pack.id, pack);
  }
  const elements: Element[] = [];
  const seen = new Set<string>();
  const categorySet = new Set<string>();
  const keySet = new Set<string>();
  const genreSet = new Set<string>();
  // Many elements share their key spelling and render tempos: each distinct one is read once.
  const keyOf = new Map<unknown, string | null>();
  const bpmsOf = new Map<string, number[]>();
  const genreWordsOf = new Map<Pack, string[]>();
  const base = serviceBase.replace(/\/+$/, "") + "/";
  let read = 0;
  for (const raw of d.elements as Record<string, unknown>[]) {
    if (++read % kParseSlice === 0) yield;
    const renders = (raw?.renders ?? {}) as Record<string, unknown>;
    const template = str(renders.urlTemplate);
    const rawBpms = Array.isArray(renders.bpms) ? (renders.bpms as unknown[]) : null;
    const bpmsKey = rawBpms ? rawBpms.join(",") : "";
    let bpms = bpmsOf.get(bpmsKey);
    if (!bpms) {
      const valid = (rawBpms ?? []).map(Number).filter((b) => Number.isInteger(b) && b > 0);
      bpms = [...new Set(valid)].sort((a, b) => a - b);
      bpmsOf.set(bpmsKey, bpms);
    }
    const pack = packById.get(str(raw?.packId));
    if (!raw || !isPlainId(raw.id) || seen.has(raw.id) || !pack || !template.includes("{bpm}") || !bpms.length) {
      dropped++;
      continue;
    }
    seen.add(raw.id);
    let key = keyOf.get(raw.key);
    if (key === undefined) {
      key = normaliseKey(raw.key);
      if (typeof raw.key === "string" || raw.key == null) keyOf.set(raw.key, key);
    }
    const name = str(raw.name, raw.id);
    const category = str(raw.category, "Other");
    categorySet.add(category);
    const download = (raw.download ?? {}) as Record<string, unknown>;
    let genreWords = genreWordsOf.get(pack);
    if (!genreWords) {
      genreWordsOf.set(pack, (genreWords = words(pack.genre, false)));
      if (pack.genre) genreSet.add(pack.genre);
    }
    if (key) keySet.add(key);
    elements.push(
      new CatalogueElement(
        {
        id: raw.id,
        packId: pack.id,
        name,
        category,
        key,
        // Without a tempo of its own, the first render tempo the catalogue lists.
        bpm: Number(raw.bpm) > 0 ? Math.round(Number(raw.bpm)) : rawBpms!.map(Number).find((b) => Number.isInteger(b) && b > 0)!,
        renderTemplate: /^https?:\/\//i.test(template) ? template : base + template.replace(/^\/+/, ""),
        renderBpms: bpms,
        fileName: str(download.fileName, raw.id + ".zip"),
        genreWords,
        order: elements.length,
        },
        pack.name,
      ),
    );
    pack.elementIds.push(raw.id);
  }
  const genres = [...new Set(packs.map((p) => p.genre).filter(Boolean))].sort();
  const categories = [...categorySet].sort();
  const elementKeys = kAllKeys.filter((k) => keySet.has(k));
  const elementGenres = [...genreSet].sort();
  return { catalogue: { packs, elements, packById, genres, categories, elementKeys, elementGenres }, dropped };
}

/** The render the plug-in will pick for a host tempo: nearest, ties to the lower tempo. */
export function nearestRender(bpms: number[], hostBpm: number): number | null {
  if (!bpms.length) return null;
  const target = hostBpm > 0 ? Math.round(hostBpm) : bpms[0];
  let best = bpms[0];
  for (const b of bpms) {
    const d = Math.abs(b - target);
    const bd = Math.abs(best - target);
    if (d < bd || (d === bd && b < best)) best = b;
  }
  return best;
}

/** How a render plays at the host tempo: resampled, so its speed and pitch move together. */
export interface Stretch {
  renderBpm: number;
  ratio: number; // playback speed, host tempo / render tempo
  semitones: number; // pitch shift that speed causes
}

/** Above this speed change (about one semitone) the row warns that the preview is off pitch. */
export const kStretchWarn = 0.06;

export function stretchFor(bpms: number[], hostBpm: number): Stretch | null {
  const renderBpm = nearestRender(bpms, hostBpm);
  if (renderBpm === null || !(hostBpm > 0)) return null;
  const ratio = Math.round(hostBpm) / renderBpm;
  return { renderBpm, ratio, semitones: 12 * Math.log2(ratio) };
}

export const isStretchAudible = (s: Stretch | null) => !!s && Math.abs(s.ratio - 1) > kStretchWarn;

/** The minor key a pitch shift turns `key` into (the nearest semitone); null for keyless elements. */
export function shiftKey(key: string | null, semitones: number): string | null {
  const list = key?.endsWith("m") ? kMinorKeys : kMajorKeys;
  const i = key ? list.indexOf(key) : -1;
  if (i < 0) return null;
  const n = Math.round(semitones);
  return list[(((i + n) % 12) + 12) % 12];
}

/** What key match makes of an element: the smallest shift (−6…+5 semitones) into the project's key, a relative
    major or minor counting as the same key, and what the row says ("Dm → Em, +2 st"; "Am, 0 st" when it fits).
    Null for keyless elements or with key match off. The plug-in computes the same shift (KeyMatch). */
export function keyMatchFor(key: string | null, projectKey: string): { shift: number; text: string } | null {
  const relativeMajor = (k: string) => {
    const minor = k.endsWith("m");
    const i = (minor ? kMinorKeys : kMajorKeys).indexOf(k);
    return i < 0 ? -1 : (i + (minor ? 3 : 0)) % 12;
  };
  const from = key ? relativeMajor(key) : -1;
  const to = projectKey ? relativeMajor(projectKey) : -1;
  if (from < 0 || to < 0) return null;
  const up = (to - from + 12) % 12;
  const shift = up > 5 ? up - 12 : up;
  if (shift === 0) return { shift, text: `${key}, 0 st` };
  const heard = shiftKey(key, shift);
  return { shift, text: `${key} → ${heard}, ${shift > 0 ? "+" : "−"}${Math.abs(shift)} st` };
}

/** "−5.5 st" with a real minus sign, one decimal. */
export function formatSemitones(st: number): string {
  const v = Math.round(st * 10) / 10;
  return (v > 0 ? "+" : v < 0 ? "−" : "±") + Math.abs(v).toFixed(1) + " st";
}

/** A row's name inside its own pack: the pack's name in front says nothing there. */
export function nameInPack(name: string, packName: string): string {
  if (packName && name.length > packName.length && name.toLowerCase().startsWith(packName.toLowerCase() + " ")) {
    return name.slice(packName.length + 1);
  }
  return name;
}

export function renderUrl(el: Element, bpm: number): string {
  return el.renderTemplate.replace("{bpm}", String(bpm));
}

/** A tempo typed into the search ("techno 128"). */
const isTempoWord = (w: string) => /^\d{2,3}$/.test(w) && Number(w) >= 40 && Number(w) <= 250;

/** `q`: the search's words (see queryWords()), split once per search, not per element. */
export function matchesSearch(el: Element, q: string[]): boolean {
  let query = q;
  if (!query.length) return true;
  // The genre counts when the search names all of it ("drum & bass", "hip hop"), not by one word.
  if (el.genreWords.length && el.genreWords.every((g) => query.includes(g))) {
    query = query.filter((w) => !el.genreWords.includes(w));
  }
  // A number names a tempo or a whole word ("lead 5" is not "lead 51").
  return query.every((w) =>
    isTempoWord(w) || /^\d+$/.test(w)
      ? el.bpm === Number(w) || el.searchWords.includes(w)
      : el.searchWords.some((sw) => sw.startsWith(w)),
  );
}

export function matches(el: Element, f: Filters, packGenre: string, cached: boolean, q: string[] = queryWords(f.q)): boolean {
  if (f.key && el.key !== null) {
    if (f.compatible ? !compatibleKeys(f.key).includes(el.key) : el.key !== f.key) return false;
  }
  if (f.genre && packGenre !== f.genre) return false;
  if (f.category && el.category !== f.category) return false;
  if (f.bpmMin !== null && el.bpm < f.bpmMin) return false;
  if (f.bpmMax !== null && el.bpm > f.bpmMax) return false;
  if (f.cachedOnly && !cached) return false;
  return matchesSearch(el, q);
}

const keyRank = (k: string | null) => (k === null ? 99 : kAllKeys.indexOf(k));

/**
 * `desc` reverses the order (ties keep the catalogue's order either way); `hostBpm`: the "tempo"
 * order puts the loops nearest the host's tempo first (without a tempo it is the BPM order).
 */
export function sortElements(items: Element[], order: SortOrder, desc = false, hostBpm = 0): Element[] {
  const by: Record<Exclude<SortOrder, "">, (a: Element, b: Element) => number> = {
    name: (a, b) => a.name.localeCompare(b.name, "en", { numeric: true }),
    bpm: (a, b) => a.bpm - b.bpm,
    key: (a, b) => keyRank(a.key) - keyRank(b.key),
    newest: (a, b) => b.order - a.order,
    tempo: hostBpm > 0 ? (a, b) => Math.abs(a.bpm - hostBpm) - Math.abs(b.bpm - hostBpm) : (a, b) => a.bpm - b.bpm,
  };
  if (!order) return desc ? [...items].reverse() : items;
  const cmp = by[order];
  const sign = desc ? -1 : 1;
  return [...items].sort((a, b) => sign * cmp(a, b) || a.order - b.order);
}

export function filterElements(
  cat: Catalogue,
  f: Filters,
  isCached: (id: string) => boolean,
  packId?: string,
  hostBpm = 0,
): Element[] {
  const q = queryWords(f.q);
  // Nothing to filter by: the catalogue itself, without a pass over every element.
  const open = !q.length && !f.key && !f.genre && !f.category && f.bpmMin === null && f.bpmMax === null && !f.cachedOnly;
  if (open && !packId) return sortElements(cat.elements, f.sort, f.desc, hostBpm);
  const out: Element[] = [];
  for (const el of cat.elements) {
    if (packId && el.packId !== packId) continue;
    const genre = cat.packById.get(el.packId)?.genre ?? "";
    if (matches(el, f, genre, isCached(el.id), q)) out.push(el);
  }
  return sortElements(out, f.sort, f.desc, hostBpm);
}

/**
 * Page preferences that ride along in the filter state text, the one free-form text the plug-in
 * keeps for the page: the settings file's theme and sidebar side are read-only to the page.
 */
export interface Prefs {
  theme: "" | "dark" | "light"; // "" = as the settings file says
  side: "" | "left" | "right";
  signedIn: boolean; // tokens were handed to the plug-in; lets the next start notice lost ones
  arrowsPlay: boolean; // while a preview plays, the arrow keys play the next or previous loop
  dragGives: "clip" | "wav"; // what a downloaded row's drag carries (Alt or Shift: the other)
}

export const defaultPrefs = (): Prefs => ({ theme: "", side: "", signedIn: false, arrowsPlay: true, dragGives: "clip" });

/** A loop the user liked or played, with its name so that the lists read without the catalogue. */
export interface Mark {
  id: string;
  name: string;
}

/** The user's liked and recently played loops, newest first; kept with the filter state. */
export interface Collections {
  liked: Mark[];
  recent: Mark[];
}

/** Bounds: the filter state text stays a few tens of kilobytes. */
export const kMaxLiked = 500;
export const kMaxRecent = 50;
const kMaxMarkName = 120;

export const emptyCollections = (): Collections => ({ liked: [], recent: [] });

/** Filter state as the plug-in stores it: an opaque JSON text. */
export function serializeFilters(f: Filters, prefs: Prefs = defaultPrefs(), marks: Collections = emptyCollections()): string {
  return JSON.stringify({ v: 1, ...f, prefs, liked: marks.liked, recent: marks.recent });
}

function readMarks(raw: unknown, max: number): Mark[] {
  if (!Array.isArray(raw)) return [];
  const seen = new Set<string>();
  const out: Mark[] = [];
  for (const m of raw) {
    const id = (m as Mark | null)?.id;
    if (!isPlainId(id) || seen.has(id)) continue;
    seen.add(id);
    const name = (m as Mark).name;
    out.push({ id, name: typeof name === "string" && name ? name.slice(0, kMaxMarkName) : id });
    if (out.length === max) break;
  }
  return out;
}

/** Reads the liked and recent lists of a stored filter state; junk gives empty lists. */
export function restoreCollections(text: unknown): Collections {
  if (typeof text !== "string" || !text) return emptyCollections();
  let raw: Record<string, unknown> | null;
  try {
    raw = JSON.parse(text);
  } catch {
    return emptyCollections();
  }
  if (!raw || typeof raw !== "object") return emptyCollections();
  return { liked: readMarks(raw.liked, kMaxLiked), recent: readMarks(raw.recent, kMaxRecent) };
}

/** `list` with `mark` first (moved there if it was in it), at most `max` long. */
export function markFirst(list: Mark[], mark: Mark, max: number): Mark[] {
  return [mark, ...list.filter((m) => m.id !== mark.id)].slice(0, max);
}

export function restorePrefs(text: unknown): Prefs {
  const p = defaultPrefs();
  if (typeof text !== "string" || !text) return p;
  let raw: Record<string, unknown>;
  try {
    raw = JSON.parse(text)?.prefs;
  } catch {
    return p;
  }
  if (!raw || typeof raw !== "object") return p;
  if (raw.theme === "dark" || raw.theme === "light") p.theme = raw.theme;
  if (raw.side === "left" || raw.side === "right") p.side = raw.side;
  p.signedIn = raw.signedIn === true;
  p.arrowsPlay = raw.arrowsPlay !== false;
  if (raw.dragGives === "wav") p.dragGives = "wav";
  return p;
}

/** Reads a stored filter state; anything unreadable gives the defaults, never an exception. */
export function restoreFilters(text: unknown): Filters {
  const f = defaultFilters();
  if (typeof text !== "string" || !text) return f;
  let raw: Record<string, unknown>;
  try {
    raw = JSON.parse(text);
  } catch {
    return f;
  }
  if (!raw || typeof raw !== "object") return f;
  const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 && v < 1000 ? v : null);
  f.q = str(raw.q).slice(0, 200);
  f.key = normaliseKey(raw.key) ?? "";
  f.compatible = raw.compatible === true;
  f.sort = kSortOrders.find((o) => o === raw.sort) ?? "";
  f.desc = raw.desc === true;
  f.bpmMin = num(raw.bpmMin);
  f.bpmMax = num(raw.bpmMax);
  f.genre = str(raw.genre);
  f.category = str(raw.category);
  f.cachedOnly = raw.cachedOnly === true;
  return f;
}

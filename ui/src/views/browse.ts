// Browse (the whole catalogue with search and filters), a pack's own view and the pack list.
// Browse's filters are kept in the plug-in; a pack view has filters of its own, so a genre
// chosen in Browse never empties a pack.
import { type Element, type Filters, defaultFilters, filterElements, kAllKeys, queryWords, words } from "../catalogue";
import { store } from "../store";
import { h, lockIcon, option } from "./dom";
import { ElementList } from "./elementList";

export interface View {
  root: HTMLElement;
  dispose(): void;
}

function numberOrNull(v: string): number | null {
  const n = Number(v);
  return v.trim() && Number.isFinite(n) && n > 0 ? n : null;
}

interface FilterSource {
  get(): Filters;
  set(patch: Partial<Filters>): void;
  /** The elements the filters choose from (the options list only what they hold). */
  pool(): Element[];
  showGenre: boolean;
}

const kSortLabels: [Filters["sort"], string][] = [
  ["", "Catalogue order"],
  ["name", "Name"],
  ["bpm", "BPM"],
  ["key", "Key"],
  ["newest", "Newest"],
  ["tempo", "Closest to host tempo"],
];

/** How many of `pool` have each value of `pick`. */
function tally(pool: Element[], pick: (e: Element) => string | null): Map<string, number> {
  const n = new Map<string, number>();
  for (const e of pool) {
    const v = pick(e);
    if (v) n.set(v, (n.get(v) ?? 0) + 1);
  }
  return n;
}

function filterBar(src: FilterSource, onChange: () => void, onLeaveSearch: () => void): { root: HTMLElement; sync(): void; bpmError(): string } {
  const f = () => src.get();
  const search = h("input", {
    type: "search",
    class: "search",
    placeholder: "Search: names, types, keys, tempos (techno 128)",
    "aria-label": "Search",
    autocomplete: "off",
    spellcheck: "false",
  });
  search.value = f().q;
  search.addEventListener("input", () => src.set({ q: search.value }));
  search.addEventListener("keydown", (e) => {
    if (e.key !== "ArrowDown" && e.key !== "Enter") return;
    e.preventDefault();
    onLeaveSearch();
  });

  const select = (label: string, key: "key" | "genre" | "category" | "sort", values: () => [string, string][]) => {
    const s = h("select", { "aria-label": label, "data-filter": key });
    const fill = () => s.replaceChildren(...values().map(([v, l]) => option(v, l, f()[key] === v)));
    fill();
    s.addEventListener("change", () => src.set({ [key]: s.value } as Partial<Filters>));
    return { s, fill };
  };
  const genreOf = (e: Element) => store.catalogue?.packById.get(e.packId)?.genre ?? "";
  // What each choice holds in the pool (within the chosen genre), not in the current search: counted
  // once per catalogue and genre in Browse, not at every keystroke.
  let counted: { genre: string; all: Element[]; keys: Map<string, number>; genres: Map<string, number>; types: Map<string, number> } | null = null;
  const counts = () => {
    const pool = src.pool();
    const genre = src.showGenre ? f().genre : "";
    if (counted?.all === pool && counted.genre === genre) return counted;
    // Keys and types are those of the chosen genre: a genre without a key offers none of it.
    const inGenre = genre ? pool.filter((e) => genreOf(e) === genre) : pool;
    counted = { genre, all: pool, keys: tally(inGenre, (e) => e.key), genres: tally(pool, genreOf), types: tally(inGenre, (e) => e.category) };
    return counted;
  };
  /** The values with content, each with its count; the chosen one stays even when it has none. */
  const withCounts = (values: string[], n: Map<string, number>, chosen: string): [string, string][] =>
    values.filter((v) => n.has(v) || v === chosen).map((v) => [v, `${v} (${(n.get(v) ?? 0).toLocaleString("en")})`]);
  // Only keys with content, in musical order; keyless elements stay in whatever key is chosen.
  const keySel = select("Key", "key", () => [["", "Any key"], ...withCounts(kAllKeys, counts().keys, f().key)]);
  const genreSel = select("Genre", "genre", () => [["", "Any genre"], ...withCounts([...counts().genres.keys()].sort(), counts().genres, f().genre)]);
  const catSel = select("Type", "category", () => [["", "Any type"], ...withCounts([...counts().types.keys()].sort(), counts().types, f().category)]);
  const sortSel = select("Sort", "sort", () => kSortLabels.map(([v, l]): [string, string] => [v, "Sort: " + l]));
  const desc = h("button", { type: "button", class: "icon sort-dir", "aria-label": "Reverse the order", "aria-pressed": "false" });
  desc.addEventListener("click", () => src.set({ desc: !f().desc }));
  const syncDesc = () => {
    desc.setAttribute("aria-pressed", String(f().desc));
    desc.textContent = f().desc ? "↓" : "↑";
    desc.title = f().desc ? "Reversed order (press for the usual order)" : "Usual order (press to reverse it)";
  };
  syncDesc();
  const compatible = h("input", { type: "checkbox", "aria-label": "Also compatible keys" });
  compatible.addEventListener("change", () => src.set({ compatible: compatible.checked }));
  const compatLabel = h("label", { class: "check", title: "Also the relative key and the fifths either side" }, compatible, "+ compatible");

  const bpmInput = (label: string, key: "bpmMin" | "bpmMax") => {
    const i = h("input", { type: "number", class: "bpm-input", min: 40, max: 250, placeholder: label, "aria-label": label === "min" ? "Minimum BPM" : "Maximum BPM" });
    i.value = f()[key] === null ? "" : String(f()[key]);
    i.addEventListener("input", () => applyBpm());
    return i;
  };
  const bpmMin = bpmInput("min", "bpmMin");
  const bpmMax = bpmInput("max", "bpmMax");
  let bpmErrorText = "";
  // A minimum above the maximum is refused: the fields say so and the list keeps its range.
  const applyBpm = () => {
    const lo = numberOrNull(bpmMin.value);
    const hi = numberOrNull(bpmMax.value);
    bpmErrorText = lo !== null && hi !== null && lo > hi ? `Minimum BPM ${lo} is above the maximum ${hi}.` : "";
    for (const i of [bpmMin, bpmMax]) {
      i.classList.toggle("invalid", !!bpmErrorText);
      if (bpmErrorText) i.setAttribute("aria-invalid", "true");
      else i.removeAttribute("aria-invalid");
    }
    if (bpmErrorText) onChange();
    else src.set({ bpmMin: lo, bpmMax: hi });
  };
  const cachedOnly = h("input", { type: "checkbox", "aria-label": "Downloaded only" });
  cachedOnly.addEventListener("change", () => src.set({ cachedOnly: cachedOnly.checked }));
  const clear = h("button", { class: "link", type: "button" }, "Clear");
  clear.addEventListener("click", () => {
    src.set({ ...defaultFilters(), sort: f().sort, desc: f().desc });
    sync();
  });
  const sync = () => {
    search.value = f().q;
    keySel.fill();
    genreSel.fill();
    catSel.fill();
    sortSel.fill();
    syncDesc();
    compatible.checked = f().compatible;
    compatLabel.hidden = !f().key;
    if (!bpmErrorText) {
      bpmMin.value = f().bpmMin === null ? "" : String(f().bpmMin);
      bpmMax.value = f().bpmMax === null ? "" : String(f().bpmMax);
    }
    cachedOnly.checked = f().cachedOnly;
    onChange();
  };
  genreSel.s.hidden = !src.showGenre;
  const root = h(
    "div",
    { class: "filters" },
    search,
    h("div", { class: "filter-row" }, keySel.s, genreSel.s, catSel.s, sortSel.s, desc),
    h(
      "div",
      { class: "filter-row wrap" },
      h("span", { class: "label" }, "BPM"),
      bpmMin,
      h("span", {}, "–"),
      bpmMax,
      compatLabel,
      h("label", { class: "check" }, cachedOnly, "Downloaded"),
      clear,
    ),
  );
  compatible.checked = f().compatible;
  compatLabel.hidden = !f().key;
  cachedOnly.checked = f().cachedOnly;
  return { root, sync, bpmError: () => bpmErrorText };
}

/** Filters of the pack views: for this page session only, one set for whichever pack is open. */
let packFilters: Filters = defaultFilters();

export function browseView(packId?: string): View {
  const list = new ElementList(packId ?? "");
  const count = h("div", { class: "count", role: "status" });
  const empty = h("div", { class: "empty-hint", hidden: true });
  const listeners = new Set<() => void>();
  const src: FilterSource = packId
    ? {
        get: () => packFilters,
        set: (p) => {
          packFilters = { ...packFilters, ...p };
          listeners.forEach((l) => l());
        },
        pool: () => (store.catalogue?.elements ?? []).filter((e) => e.packId === packId),
        showGenre: false,
      }
    : {
        get: () => store.filters,
        set: (p) => store.setFilters(p),
        pool: () => store.catalogue?.elements ?? [],
        showGenre: true,
      };
  let shownFilters = "";
  const apply = () => {
    const cat = store.catalogue;
    if (!cat) return;
    const error = bar.bpmError();
    const items = error ? [] : filterElements(cat, src.get(), (id) => store.cached.has(id), packId, store.hostBpm);
    const filters = JSON.stringify(src.get()) + error;
    list.setItems(items, !!shownFilters && filters !== shownFilters);
    shownFilters = filters;
    const counted = items.length === 1 ? "1 element" : `${items.length.toLocaleString("en")} elements`;
    count.textContent = error || (store.catalogueLoading ? `${counted} so far, loading the catalogue…` : counted);
    count.classList.toggle("error", !!error);
    empty.hidden = items.length > 0 || !!error || store.catalogueLoading;
    if (!items.length && !error) {
      empty.replaceChildren(
        h("p", {}, "Nothing matches these filters."),
        h("p", { class: "sub" }, "Try fewer words, another key or a wider BPM range."),
        h("button", { type: "button", onclick: () => root.querySelector<HTMLButtonElement>(".filters button.link")?.click() }, "Clear filters"),
        // Seeded free tracks and downloads the catalogue does not list are only in the Library.
        src.get().cachedOnly && store.cached.size ? h("p", {}, h("a", { href: "/library", "data-link": true }, "Everything you downloaded is in the Library")) : "",
      );
    }
  };
  const bar = filterBar(src, apply, () => list.focusResults());
  let header: HTMLElement | null = null;
  if (packId) {
    const pack = store.catalogue?.packById.get(packId);
    header = pack
      ? h(
          "div",
          { class: "pack-header" },
          h("a", { href: "/packs", "data-link": true, class: "back" }, "← Packs"),
          h("div", { class: "swatch", style: `background:${pack.color}` }),
          h(
            "div",
            {},
            h("h1", {}, pack.name),
            h("div", { class: "sub" }, `${pack.genre}${pack.free ? " · free" : store.signedIn ? "" : " · needs an account"} · ${pack.elementIds.length} elements`),
            h("p", { class: "desc" }, pack.description),
          ),
        )
      : h("div", { class: "empty" }, "This pack is not in the catalogue.", h("a", { href: "/packs", "data-link": true }, " Show all packs"));
  }
  const root = h("section", { class: "view browse" }, header, bar.root, count, empty, list.root);
  const offs = [store.on("catalogue", () => bar.sync())];
  if (packId) {
    const l = () => bar.sync();
    listeners.add(l);
    offs.push(() => listeners.delete(l));
  } else offs.push(store.on("filters", () => bar.sync()));
  // "/" jumps to the search field from anywhere but another text field.
  const onSlash = (e: KeyboardEvent) => {
    const t = e.target as HTMLElement;
    if (e.key !== "/" || t.closest("input, textarea, select")) return;
    e.preventDefault();
    const search = root.querySelector<HTMLInputElement>("input.search");
    // A new search replaces the old one: the text is selected, not appended to.
    search?.focus();
    search?.select();
  };
  document.addEventListener("keydown", onSlash);
  offs.push(() => document.removeEventListener("keydown", onSlash));
  // "Closest to the host tempo" follows the host.
  offs.push(store.on("tempo", () => src.get().sort === "tempo" && apply()));
  // "Downloaded only" depends on the cache as well.
  offs.push(store.on("cache", () => src.get().cachedOnly && apply()));
  apply();
  return {
    root,
    dispose() {
      offs.forEach((o) => o());
      list.dispose();
    },
  };
}

export function packsView(): View {
  const cat = store.catalogue;
  const search = h("input", { type: "search", class: "search", placeholder: "Search packs and genres", "aria-label": "Search packs", autocomplete: "off" });
  const genre = h("select", { "aria-label": "Genre", "data-filter": "pack-genre" });
  genre.replaceChildren(option("", "Any genre", true), ...(cat?.genres ?? []).map((g) => option(g, g, false)));
  const list = h("div", { class: "pack-list" });
  const count = h("div", { class: "count", role: "status" });
  const render = () => {
    const q = queryWords(search.value);
    const packs = (cat?.packs ?? []).filter(
      (p) => (!genre.value || p.genre === genre.value) && q.every((w) => words(`${p.name} ${p.genre} ${p.description}`).some((pw) => (/^\d+$/.test(w) ? pw === w : pw.startsWith(w)))),
    );
    count.textContent = `${packs.length} of ${cat?.packs.length ?? 0} packs`;
    list.replaceChildren(
      ...packs.map((p) =>
        h(
          "a",
          { class: "pack-row", href: `/pack/${p.id}`, "data-link": true },
          h("div", { class: "swatch", style: `background:${p.color}` }),
          h(
            "div",
            { class: "meta" },
            h("div", { class: "name" }, p.name),
            h("div", { class: "sub" }, `${p.genre} · ${p.elementIds.length} elements`),
          ),
          p.free
            ? h("span", { class: "badge" }, "Free")
            : store.signedIn
              ? ""
              : h("span", { class: "badge lock-badge", title: "Needs an account", "aria-label": "Needs an account" }, lockIcon()),
        ),
      ),
    );
    if (!packs.length) list.append(h("p", { class: "empty" }, cat?.packs.length ? "No pack matches the search." : "No packs yet."));
  };
  search.addEventListener("input", render);
  genre.addEventListener("change", render);
  const offAuth = store.on("auth", render); // the locks go once the user is signed in
  render();
  const root = h("section", { class: "view packs" }, h("h1", {}, "Packs"), h("div", { class: "filters" }, search, h("div", { class: "filter-row" }, genre)), count, list);
  return {
    root,
    dispose() {
      offAuth();
    },
  };
}

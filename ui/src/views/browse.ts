// Browse (the whole catalogue with search and filters) and a pack's own view.
import { filterElements, kMinorKeys, type Filters } from "../catalogue";
import { navigate } from "../router";
import { store } from "../store";
import { h, option } from "./dom";
import { ElementList } from "./elementList";

export interface View {
  root: HTMLElement;
  dispose(): void;
}

function numberOrNull(v: string): number | null {
  const n = Number(v);
  return v.trim() && Number.isFinite(n) && n > 0 ? n : null;
}

function filterBar(onChange: () => void, onLeaveSearch: () => void): { root: HTMLElement; sync(): void } {
  const f = () => store.filters;
  const search = h("input", {
    type: "search",
    class: "search",
    placeholder: "Search elements, packs, genres",
    "aria-label": "Search",
    autocomplete: "off",
    spellcheck: "false",
  });
  search.value = f().q;
  search.addEventListener("input", () => store.setFilters({ q: search.value }));
  search.addEventListener("keydown", (e) => {
    if (e.key !== "ArrowDown" && e.key !== "Enter") return;
    e.preventDefault();
    onLeaveSearch();
  });

  const select = (label: string, key: keyof Filters, values: string[], anyLabel: string) => {
    const s = h("select", { "aria-label": label, "data-filter": key });
    const fill = () => {
      s.replaceChildren(option("", anyLabel, !f()[key]), ...values.map((v) => option(v, v, f()[key] === v)));
    };
    fill();
    s.addEventListener("change", () => store.setFilters({ [key]: s.value } as Partial<Filters>));
    return { s, fill };
  };
  const cat = store.catalogue;
  const keySel = select("Key", "key", kMinorKeys, "Any key");
  const genreSel = select("Genre", "genre", cat?.genres ?? [], "Any genre");
  const catSel = select("Category", "category", cat?.categories ?? [], "Any type");
  const bpmInput = (label: string, key: "bpmMin" | "bpmMax") => {
    const i = h("input", {
      type: "number",
      class: "bpm-input",
      min: 40,
      max: 250,
      placeholder: label,
      "aria-label": label === "min" ? "Minimum BPM" : "Maximum BPM",
    });
    i.value = f()[key] === null ? "" : String(f()[key]);
    i.addEventListener("input", () => store.setFilters({ [key]: numberOrNull(i.value) }));
    return i;
  };
  const bpmMin = bpmInput("min", "bpmMin");
  const bpmMax = bpmInput("max", "bpmMax");
  const cachedOnly = h("input", { type: "checkbox", "aria-label": "Downloaded only" });
  cachedOnly.checked = f().cachedOnly;
  cachedOnly.addEventListener("change", () => store.setFilters({ cachedOnly: cachedOnly.checked }));
  const clear = h("button", { class: "link", type: "button" }, "Clear");
  clear.addEventListener("click", () => {
    store.setFilters({ q: "", key: "", genre: "", category: "", bpmMin: null, bpmMax: null, cachedOnly: false });
    sync();
  });
  const sync = () => {
    search.value = f().q;
    keySel.fill();
    genreSel.fill();
    catSel.fill();
    bpmMin.value = f().bpmMin === null ? "" : String(f().bpmMin);
    bpmMax.value = f().bpmMax === null ? "" : String(f().bpmMax);
    cachedOnly.checked = f().cachedOnly;
    onChange();
  };
  const root = h(
    "div",
    { class: "filters" },
    search,
    h("div", { class: "filter-row" }, keySel.s, genreSel.s, catSel.s),
    h(
      "div",
      { class: "filter-row" },
      h("span", { class: "label" }, "BPM"),
      bpmMin,
      h("span", {}, "–"),
      bpmMax,
      h("label", { class: "check" }, cachedOnly, "Downloaded"),
      clear,
    ),
  );
  return { root, sync };
}

export function browseView(packId?: string): View {
  const list = new ElementList(packId ?? "");
  const count = h("div", { class: "count", role: "status" });
  const apply = () => {
    const cat = store.catalogue;
    if (!cat) return;
    const items = filterElements(cat, store.filters, (id) => store.cached.has(id), packId);
    list.setItems(items);
    count.textContent = items.length === 1 ? "1 element" : `${items.length.toLocaleString("en")} elements`;
  };
  const bar = filterBar(apply, () => list.focusResults());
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
            h("div", { class: "sub" }, `${pack.genre}${pack.free ? " · free" : ""} · ${pack.elementIds.length} elements`),
            h("p", { class: "desc" }, pack.description),
          ),
        )
      : h("div", { class: "empty" }, "This pack is not in the catalogue.", h("a", { href: "/packs", "data-link": true }, " Show all packs"));
  }
  const root = h("section", { class: "view browse" }, header, bar.root, count, list.root);
  const offs = [store.on("filters", apply), store.on("catalogue", apply)];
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
  // "Downloaded only" depends on the cache as well.
  offs.push(store.on("cache", () => store.filters.cachedOnly && apply()));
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
  const rows = (cat?.packs ?? []).map((p) =>
    h(
      "a",
      { class: "pack-row", href: `/pack/${p.id}`, "data-link": true },
      h("div", { class: "swatch", style: `background:${p.color}` }),
      h(
        "div",
        { class: "meta" },
        h("div", { class: "name" }, p.name),
        h("div", { class: "sub" }, `${p.genre} · ${p.elementIds.length} elements${p.free ? " · free" : ""}`),
      ),
    ),
  );
  const root = h("section", { class: "view packs" }, h("h1", {}, "Packs"), h("div", { class: "pack-list" }, ...rows));
  if (!rows.length) root.append(h("div", { class: "empty" }, "No packs yet.", h("button", { class: "link", onclick: () => navigate("/") }, "Browse")));
  return { root, dispose() {} };
}

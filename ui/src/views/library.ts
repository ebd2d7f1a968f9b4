// The local library: every track in the plug-in's track cache (the free tracks it seeded and
// everything downloaded), read from the plug-in's own endpoints, so it works without the
// catalogue service. Names, keys and tempos come from the catalogue where it knows the track.
import { bridge } from "../bridge";
import { attachClipDrag } from "../drag";
import { store } from "../store";
import type { View } from "./browse";
import { h } from "./dom";

const kFreePrefix = "quilo-free-";

/** A readable name for a track the catalogue does not know: its id's words. */
export function nameFromTrackId(id: string): string {
  const words = (id.startsWith(kFreePrefix) ? id.slice(kFreePrefix.length) : id).split(/[-_\s]+/).filter(Boolean);
  return words.map((w) => w.charAt(0).toUpperCase() + w.slice(1)).join(" ") || id;
}

interface LibraryItem {
  id: string;
  name: string;
  keys: string;
  bpm: number | null;
  origin: string;
}

function items(): LibraryItem[] {
  return [...store.cached]
    .map((id) => {
      const el = store.elementById(id);
      const pack = el ? store.catalogue?.packById.get(el.packId) : undefined;
      return {
        id,
        name: el?.name ?? nameFromTrackId(id),
        keys: store.cachedKeysLabel(id) || el?.key || "",
        bpm: el?.bpm ?? null,
        origin: pack?.name ?? (id.startsWith(kFreePrefix) ? "Free track" : "Downloaded"),
      };
    })
    .sort((a, b) => a.name.localeCompare(b.name, "en"));
}

export function libraryView(): View {
  const list = h("div", { class: "library-list", role: "list", "aria-label": "Downloaded tracks" });
  const count = h("div", { class: "count", role: "status" });
  const search = h("input", { type: "search", class: "search", placeholder: "Search your library", "aria-label": "Search the library" });
  const render = () => {
    const q = search.value.trim().toLowerCase();
    const all = items();
    const shown = q ? all.filter((i) => `${i.name} ${i.keys} ${i.origin} ${i.bpm ?? ""}`.toLowerCase().includes(q)) : all;
    count.textContent = `${shown.length} of ${all.length} downloaded`;
    list.replaceChildren(
      ...shown.map((i) => {
        const el = store.elementById(i.id);
        const playing = store.playing?.trackId === i.id;
        return h(
          "div",
          { class: "lib-row" + (playing ? " playing" : ""), role: "listitem", draggable: "true", "data-id": i.id, title: `${i.name}: drag into your set` },
          el
            ? h("button", { type: "button", class: "play", "data-act": "play", "aria-label": `${playing ? "Stop" : "Play"} ${i.name}` }, playing ? "■" : "▶")
            : h("span", { class: "play placeholder", "aria-hidden": "true" }, "♫"),
          h("div", { class: "meta" }, h("div", { class: "name" }, i.name), h("div", { class: "sub" }, i.origin)),
          h("span", { class: "badge key" }, i.keys || "–"),
          h("span", { class: "badge bpm" }, i.bpm ? String(i.bpm) : "–"),
          h("span", { class: "drag-handle", "aria-hidden": "true" }, "⠿"),
        );
      }),
    );
    if (!all.length) {
      list.append(
        h(
          "p",
          { class: "empty" },
          store.cacheReadFailed
            ? "The track cache could not be read."
            : "Nothing downloaded yet. Download an element with ↓ and it appears here, ready to drag.",
        ),
      );
    } else if (!shown.length) {
      list.append(h("p", { class: "empty" }, "No downloaded track matches the search."));
    }
  };
  list.addEventListener("click", (e) => {
    const row = (e.target as HTMLElement).closest<HTMLElement>(".lib-row");
    const el = row && (e.target as HTMLElement).closest("[data-act=play]") ? store.elementById(row.dataset.id ?? "") : undefined;
    if (el) store.togglePlay(el);
  });
  attachClipDrag(list, (t) => {
    const row = (t as HTMLElement | null)?.closest?.<HTMLElement>(".lib-row");
    const item = row ? items().find((i) => i.id === row.dataset.id) : undefined;
    return item ? { trackId: item.id, fileName: "", cached: true, name: item.name, key: item.keys, bpm: item.bpm ? String(item.bpm) : "" } : null;
  });
  search.addEventListener("input", render);
  const root = h("section", { class: "view library" }, h("h1", {}, "Library"), search, count, list);
  const offs = [store.on("cache", render), store.on("catalogue", render), store.on("playback", render)];
  void store.refreshCache().then(() => bridge.uiLog(`library_view tracks=${store.cached.size}`));
  render();
  return { root, dispose: () => offs.forEach((o) => o()) };
}

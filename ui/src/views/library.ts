// The local library: every track in the plug-in's track cache (the free tracks it seeded and
// everything downloaded), read from the plug-in's own endpoints, so it works without the
// catalogue service. Names, keys and tempos come from the catalogue where it knows the track,
// else from the files themselves; a preview plays the cached sample, not the service's render.
import type { CachedElement } from "../api";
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

/** A readable name from a clip's file name: its words without the key and the tempo. */
export function nameFromClip(clipName: string, key: string): string {
  const words = clipName.split(/[_\s]+/).filter((w) => w && w !== key && !/^\d+$/.test(w));
  return words.join(" ");
}

interface LibraryItem {
  id: string;
  name: string;
  keys: string;
  bpm: number | null;
  origin: string;
  /** The clip the row previews from the track cache's own files, when one can be played. */
  clip: string;
  /** Every clip of the track that can be played: a track of several gets a line per clip. */
  clips: CachedElement[];
}

const kFolderSvg =
  '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" focusable="false">' +
  '<path fill="none" stroke="currentColor" stroke-width="1.4" stroke-linejoin="round" d="M1.5 3.5h5l1.5 2h6.5v7h-13z"/></svg>';
const kTrashSvg =
  '<svg viewBox="0 0 16 16" width="14" height="14" aria-hidden="true" focusable="false">' +
  '<path fill="none" stroke="currentColor" stroke-width="1.4" stroke-linejoin="round" d="M2.5 4h11M6 4V2.5h4V4M4 4l.8 9.5h6.4L12 4M6.8 6.5v5M9.2 6.5v5"/></svg>';

function svgButton(svg: string, act: string, label: string): HTMLButtonElement {
  const b = h("button", { type: "button", class: "icon lib-act", "data-act": act, "aria-label": label, title: label });
  b.innerHTML = svg;
  return b;
}

/** Tempo as the files give it: whole tempos plainly, others to one decimal. */
function bpmText(bpm: number): string {
  return Number.isInteger(bpm) ? String(bpm) : bpm.toFixed(1);
}

function items(): LibraryItem[] {
  return [...store.cached]
    .map((id) => {
      const el = store.elementById(id);
      const pack = el ? store.catalogue?.packById.get(el.packId) : undefined;
      const local = store.cachedTracks.get(id);
      const playable = local?.elements.find((e) => e.playable);
      const first = playable ?? local?.elements[0];
      const localKeys = [...new Set((local?.elements ?? []).map((e) => e.key).filter(Boolean))].join(" ");
      const free = id.startsWith(kFreePrefix);
      // Without the catalogue a download's id says nothing; its clip's name does.
      // A track of several clips is named by its pack, one clip by that clip.
      const several = (local?.elements.length ?? 0) > 1 && !!local?.pack;
      const name =
        el?.name ?? ((!free && (several ? local!.pack : first && nameFromClip(first.name, first.key))) || nameFromTrackId(id));
      const localOrigin = free
        ? local?.pack && local.pack !== name
          ? `Free track · ${local.pack}`
          : "Free track"
        : (!several && local?.pack) || "Downloaded";
      return {
        id,
        name,
        keys: store.cachedKeysLabel(id) || el?.key || localKeys,
        bpm: el?.bpm ?? (first && first.bpm > 0 ? first.bpm : null),
        origin: pack?.name ?? localOrigin,
        clip: playable?.clip ?? "",
        clips: (local?.elements ?? []).filter((e) => e.playable),
      };
    })
    .sort((a, b) => a.name.localeCompare(b.name, "en"));
}

/** Asks before removing a track's folder; resolves true when the user confirms. */
function confirmDelete(name: string, free: boolean): Promise<boolean> {
  return new Promise((done) => {
    const close = (answer: boolean) => {
      dialog.remove();
      done(answer);
    };
    const remove = h("button", { type: "button", class: "danger", onclick: () => close(true) }, "Delete");
    const keep = h("button", { type: "button", class: "primary", onclick: () => close(false) }, "Keep");
    const dialog = h(
      "div",
      { class: "onboarding confirm-delete", role: "dialog", "aria-modal": "true", "aria-labelledby": "confirm-delete-title" },
      h(
        "div",
        { class: "card" },
        h("h2", { id: "confirm-delete-title" }, `Delete “${name}”?`),
        h(
          "p",
          {},
          "Its clip and samples leave this computer's track cache, and nothing else is removed. A set that uses this clip from the cache loses its samples." +
            (free ? " A free track comes back with the next update of the plug-in." : " You can download it again."),
        ),
        h("div", { class: "row" }, keep, remove),
      ),
    );
    dialog.addEventListener("keydown", (e) => {
      if (e.key === "Escape") close(false);
    });
    document.body.appendChild(dialog);
    keep.focus();
  });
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
      ...shown.flatMap((i) => {
        const el = store.elementById(i.id);
        const playing = store.playing?.trackId === i.id;
        const canPlay = !!i.clip || !!el;
        const row = h(
          "div",
          { class: "lib-row" + (playing ? " playing" : ""), role: "listitem", draggable: "true", "data-id": i.id, title: `${i.name}: drag into your set` },
          canPlay
            ? h("button", { type: "button", class: "play", "data-act": "play", "aria-label": `${playing ? "Stop" : "Play"} ${i.name}` }, playing ? "■" : "▶")
            : h("span", { class: "play placeholder", "aria-hidden": "true", title: "No playable sample with a known tempo" }, "♫"),
          h("div", { class: "meta" }, h("div", { class: "name" }, i.name), h("div", { class: "sub" }, i.origin)),
          h("span", { class: "badge key" }, i.keys || "–"),
          h("span", { class: "badge bpm" }, i.bpm ? bpmText(i.bpm) : "–"),
          svgButton(kFolderSvg, "reveal", `Show ${i.name} in its folder`),
          svgButton(kTrashSvg, "delete", `Delete ${i.name}`),
          h("span", { class: "drag-handle", "aria-hidden": "true" }, "⠿"),
        );
        if (i.clips.length < 2) return [row];
        return [
          row,
          ...i.clips.map((c) => {
            const on = playing && store.playing?.clip === c.clip;
            const name = nameFromClip(c.name, c.key) || c.name;
            return h(
              "div",
              { class: "lib-clip" + (on ? " playing" : ""), role: "listitem", "data-id": i.id, "data-clip": c.clip },
              h("button", { type: "button", class: "play small", "data-act": "play-clip", "aria-label": `${on ? "Stop" : "Play"} ${name}` }, on ? "■" : "▶"),
              h("div", { class: "meta" }, h("div", { class: "name" }, name)),
              h("span", { class: "badge key" }, c.key || "–"),
              h("span", { class: "badge bpm" }, bpmText(c.bpm)),
            );
          }),
        ];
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
    const t = e.target as HTMLElement;
    const row = t.closest<HTMLElement>(".lib-row, .lib-clip");
    const act = t.closest<HTMLElement>("[data-act]")?.dataset.act;
    const item = row && act ? items().find((i) => i.id === row.dataset.id) : undefined;
    if (!item) return;
    if (act === "play") {
      // The files in the track cache play themselves; the catalogue's render only where they cannot.
      const el = store.elementById(item.id);
      if (store.playing?.trackId === item.id) store.stop();
      else if (item.clip) store.togglePlayCached(item.id, item.clip);
      else if (el) store.togglePlay(el);
    } else if (act === "play-clip") {
      store.togglePlayCached(item.id, row!.dataset.clip ?? "");
    } else if (act === "reveal") {
      void bridge.revealCachedTrack(item.id).then((ok) => {
        if (!ok) store.toast("error", "The folder could not be shown: no file manager answered.");
      });
    } else if (act === "delete") {
      void confirmDelete(item.name, item.id.startsWith(kFreePrefix)).then(async (yes) => {
        if (!yes) return;
        const r = await bridge.deleteCachedTrack(item.id);
        if (r.ok) {
          store.cachedTrackRemoved(item.id);
          store.toast("info", `Deleted “${item.name}” from the track cache.`);
        } else {
          store.toast("error", r.error === "busy" ? `“${item.name}” is being downloaded; try again when it has finished.` : `“${item.name}” could not be deleted.`);
        }
        void store.refreshCache();
      });
    }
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

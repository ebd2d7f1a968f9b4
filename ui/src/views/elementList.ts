// The list of elements (browse and pack views): virtualised rows with play, download or drag,
// cached badges, and the playing row's progress and waveform.
import {
  type Element as CatElement,
  formatSemitones,
  isStretchAudible,
  keyMatchFor,
  nameInPack,
  shiftKey,
  stretchFor,
} from "../catalogue";
import { attachClipDrag, type DragKind, dragKindFor, isDragFlipHeld, onDragFlip } from "../drag";
import { store } from "../store";
import { VirtualList } from "../virtualList";
import { esc, kHeartSvg, kLockSvg } from "./dom";

export const kRowHeight = 52;

function drawPeaks(canvas: HTMLCanvasElement, peaks: number[]): void {
  const w = canvas.clientWidth || 300;
  const hgt = canvas.clientHeight || kRowHeight;
  const dpr = window.devicePixelRatio || 1;
  if (canvas.width !== Math.round(w * dpr)) canvas.width = Math.round(w * dpr);
  if (canvas.height !== Math.round(hgt * dpr)) canvas.height = Math.round(hgt * dpr);
  const ctx = canvas.getContext("2d");
  if (!ctx) return;
  ctx.setTransform(dpr, 0, 0, dpr, 0, 0);
  ctx.clearRect(0, 0, w, hgt);
  if (!peaks.length) return;
  ctx.fillStyle = getComputedStyle(canvas).color;
  const bars = Math.min(peaks.length, Math.floor(w / 2));
  const step = peaks.length / bars;
  for (let i = 0; i < bars; i++) {
    let m = 0;
    for (let j = Math.floor(i * step); j < Math.floor((i + 1) * step); j++) m = Math.max(m, Math.abs(peaks[j]));
    const bh = Math.max(1, Math.min(1, m) * (hgt - 8));
    ctx.fillRect(i * (w / bars), (hgt - bh) / 2, Math.max(1, w / bars - 1), bh);
  }
}

export class ElementList {
  readonly root: HTMLElement;
  private list: VirtualList<CatElement>;
  private items: CatElement[] = [];
  private selected = -1;
  private wsTimer = 0;
  private drawnPeaks: number[] | null = null;
  private unsubscribe: (() => void)[] = [];
  private unsubscribeKeys = () => {};

  /** packId: the list shows one pack, whose name then goes without saying in each row. */
  constructor(private readonly packId = "") {
    this.list = new VirtualList<CatElement>({
      rowHeight: kRowHeight,
      render: (el, row, i) => this.renderRow(el, row, i),
      onRangeChange: () => this.scheduleWorkingSet(),
    });
    this.root = this.list.root;
    this.root.tabIndex = 0;
    this.root.setAttribute("aria-label", "Elements");
    this.root.addEventListener("click", (e) => this.onClick(e));
    // List keys work wherever the keyboard focus is, unless a field or another control uses them.
    const onDocKey = (e: KeyboardEvent) => this.onKey(e);
    document.addEventListener("keydown", onDocKey);
    this.unsubscribeKeys = () => document.removeEventListener("keydown", onDocKey);
    attachClipDrag(this.root, (t) => {
      const el = t instanceof globalThis.Element ? this.itemAt(t) : undefined;
      if (!el) return null;
      return {
        trackId: el.id,
        fileName: "",
        cached: store.cached.has(el.id),
        name: el.name,
        key: store.cachedKeysLabel(el.id) || el.key || "",
        bpm: String(el.bpm),
        audio: this.dragAudio(el),
      };
    });
    store.setVisibleElements(() => this.visible());
    const refresh = () => this.list.refresh();
    this.unsubscribe = [
      store.on("cache", refresh),
      store.on("downloads", refresh),
      store.on("auth", refresh),
      store.on("marks", refresh),
      store.on("settings", refresh),
      store.on("playback", () => {
        this.drawnPeaks = null;
        refresh();
      }),
      store.on("progress", () => this.updateProgress()),
      onDragFlip(() => this.root.classList.toggle("drag-flip", isDragFlipHeld())),
      store.on("tempo", () => {
        refresh();
        this.scheduleWorkingSet();
      }),
    ];
  }

  dispose(): void {
    for (const u of this.unsubscribe) u();
    this.unsubscribeKeys();
    store.setVisibleElements(() => []);
    clearTimeout(this.wsTimer);
  }

  /**
   * fresh: a new result set (the search or a filter changed), whose first row is selected so that
   * the keyboard starts at the top; otherwise (the catalogue grew, the cache changed) the selected
   * element stays selected where it still is.
   */
  setItems(items: CatElement[], fresh = false): void {
    const was = this.items[this.selected];
    this.items = items;
    if (fresh) this.selected = items.length ? 0 : -1;
    else {
      const at = was ? items.indexOf(was) : -1;
      this.selected = at >= 0 ? at : Math.min(this.selected, items.length - 1);
    }
    this.list.setItems(items);
    if (fresh && items.length) this.list.scrollToIndex(0);
  }

  /** The loop's renders when its audio may be dragged: never for a row that needs an account. */
  private dragAudio(el: CatElement): { urlTemplate: string; availableBpms: number[]; key: string; heardKey: string; bpm: string } | undefined {
    const pack = store.catalogue?.packById.get(el.packId);
    const locked = !store.cached.has(el.id) && !!pack && !pack.free && !store.signedIn;
    if (locked || !el.renderTemplate || !el.renderBpms?.length) return undefined;
    // The audio is at the host's tempo; played faster or slower its key moves with it.
    const stretch = stretchFor(el.renderBpms, store.hostBpm);
    const heardKey = stretch && !store.keepPitch ? (shiftKey(el.key, stretch.semitones) ?? el.key ?? "") : (el.key ?? "");
    const bpm = store.hostBpm > 0 ? String(Math.round(store.hostBpm)) : String(el.bpm);
    return { urlTemplate: el.renderTemplate, availableBpms: el.renderBpms, key: el.key ?? "", heardKey, bpm };
  }

  /**
   * What a drag of the row gives, said in the row ("drag: WAV"); empty when it drags nothing. A
   * downloaded row also carries what Alt or Shift gives, shown while one is held (the list's
   * "drag-flip" class), so that holding a key redraws no row and moves no focus.
   */
  private dragLabel(el: CatElement, cached: boolean): string {
    const source = { cached, audio: this.dragAudio(el) };
    const kind = dragKindFor(source, store.prefs.dragGives, false);
    if (!kind) return "";
    const flipped = dragKindFor(source, store.prefs.dragGives, true);
    const word = (k: DragKind) => `drag: ${k === "wav" ? "WAV" : "clip"}`;
    const wav = `the loop's audio as a WAV file, 32 beats at the host's ${Math.round(store.hostBpm) || "–"} BPM as you hear it`;
    const clip = `the clip (${store.alsFormat ? "Live Set" : "Live Clip"}), for hosts that read clips`;
    const title =
      `Drag gives ${kind === "wav" ? wav : clip}.` + (flipped !== kind ? ` Hold Alt or Shift for ${flipped === "wav" ? wav : clip}.` : "");
    const inner =
      flipped !== kind
        ? `<span class="now flippable" data-kind="${kind}">${word(kind)}</span><span class="flip" data-kind="${flipped}">${word(flipped!)}</span>`
        : `<span class="now" data-kind="${kind}">${word(kind)}</span>`;
    return `<span class="drag-kind" title="${esc(title)}">${inner}</span>`;
  }

  private itemAt(node: globalThis.Element): CatElement | undefined {
    const row = (node as HTMLElement).closest<HTMLElement>(".vrow");
    return row ? this.items[Number(row.dataset.index)] : undefined;
  }

  private visible(): CatElement[] {
    const [a, b] = this.list.visibleRange();
    return a >= 0 ? this.items.slice(a, b + 1) : [];
  }

  private scheduleWorkingSet(): void {
    clearTimeout(this.wsTimer);
    // Scrolling fast must not flood the prefetcher: announce once the list rests.
    this.wsTimer = window.setTimeout(() => store.announceWorkingSet(this.visible()), 150);
  }

  private renderRow(el: CatElement, row: HTMLElement, i: number): void {
    const pack = store.catalogue?.packById.get(el.packId);
    const playing = store.playing?.trackId === el.id ? store.playing : null;
    const cached = store.cached.has(el.id);
    const dl = store.downloads.get(el.id);
    const keys = cached ? store.cachedKeysLabel(el.id) : "";
    const locked = !cached && !!pack && !pack.free && !store.signedIn;
    const liked = store.isLiked(el.id);
    const dragLabel = this.dragLabel(el, cached);
    let action: string;
    if (cached) {
      action =
        `<span class="badge cached" title="Downloaded">✓${keys ? " " + esc(keys) : ""}</span>` +
        `<span class="drag-handle" data-act="drag" aria-hidden="true" ` +
        `title="Drag the row into your set (${store.alsFormat ? "Live Set" : "Live Clip"})">⠿</span>`;
    } else if (dl === "requesting" || dl === "downloading") {
      // The plug-in reports no byte counts: an indeterminate bar shows that it is working.
      action =
        `<span class="badge busy" role="status" title="Downloading into your library">` +
        `Downloading…<span class="dl-bar" aria-hidden="true"></span></span>`;
    } else if (locked) {
      action =
        `<button class="lock" data-act="signin" title="${esc(pack!.name)} needs an account" ` +
        `aria-label="Sign in to download ${esc(el.name)}">${kLockSvg} Sign in</button>`;
    } else {
      action =
        `<button class="icon" data-act="download" title="${dl === "failed" ? "Retry download" : "Download"}" ` +
        `aria-label="${dl === "failed" ? "Retry download of" : "Download"} ${esc(el.name)}">${dl === "failed" ? "↻" : "↓"}</button>`;
    }
    const stretch = stretchFor(el.renderBpms, store.hostBpm);
    // With a project key, every row with a key says the key it is heard in.
    const match = keyMatchFor(el.key, store.projectKey);
    // With the pitch kept only the tempo changes: nothing to warn of.
    const audible = !store.keepPitch && isStretchAudible(stretch);
    let tempoTitle = "";
    if (stretch && store.keepPitch) {
      tempoTitle = `At the host's ${Math.round(store.hostBpm)} BPM the ${stretch.renderBpm} BPM render is stretched to it, its pitch kept`;
    } else if (stretch) {
      // Without Keep pitch the speed change adds to the key match's shift.
      const heard = audible ? shiftKey(el.key, stretch.semitones + (match?.shift ?? 0)) : null;
      tempoTitle =
        `At the host's ${Math.round(store.hostBpm)} BPM the ${stretch.renderBpm} BPM render plays at ` +
        `${stretch.ratio.toFixed(2)}× (${formatSemitones(stretch.semitones)})` +
        (heard && heard !== el.key ? `, so it sounds in ${heard}` : "");
    }
    const shownName = this.packId ? nameInPack(el.name, pack?.name ?? "") : el.name;
    let sub =
      (this.packId ? "" : `<a href="/pack/${esc(el.packId)}" data-link>${esc(pack?.name ?? "")}</a> · `) + esc(el.category);
    if (playing && stretch && store.keepPitch) {
      sub =
        `<span class="stretch kept" title="The ${stretch.renderBpm} BPM render is stretched to the host tempo, its pitch kept">` +
        `${stretch.renderBpm} → ${Math.round(store.hostBpm)} BPM · pitch kept</span>`;
    } else if (playing && stretch) {
      sub =
        `<span class="${audible ? "stretch warn" : "stretch"}" title="${esc(tempoTitle)}">` +
        `${stretch.renderBpm} → ${Math.round(store.hostBpm)} BPM · ${stretch.ratio.toFixed(2)}× · ${formatSemitones(stretch.semitones)}</span>`;
    }
    if (match)
      sub +=
        ` · <span class="keymatch${match.shift ? " shifted" : ""}" title="Transposed into the project's key, ${esc(store.projectKey)}">` +
        `${esc(match.text)}</span>`;
    row.className = "vrow" + (playing ? " playing" : "") + (i === this.selected ? " selected" : "");
    row.dataset.id = el.id;
    row.draggable = true;
    row.innerHTML =
      `<canvas class="wave" aria-hidden="true"></canvas><div class="progress"></div>` +
      `<button class="play" data-act="play" aria-label="${playing ? "Stop" : "Play"} ${esc(el.name)}">` +
      `${playing ? (playing.state === "loading" ? "…" : "■") : "▶"}</button>` +
      `<div class="meta"><div class="name" title="${esc(el.name)}">${esc(shownName)}</div><div class="sub">${sub}</div></div>` +
      `<span class="badge key"${keys ? ` title="Cached clips: ${esc(keys)}"` : ""}>${esc(el.key ?? "–")}</span>` +
      `<span class="badge bpm${audible ? " warn" : ""}" title="${esc(tempoTitle)}">${el.bpm}</span>` +
      `<button class="icon like${liked ? " liked" : ""}" data-act="like" aria-pressed="${liked}" ` +
      `aria-label="${liked ? "Unlike" : "Like"} ${esc(el.name)}" title="${liked ? "Liked (press to remove)" : "Like: keep it in Liked"}">${kHeartSvg}</button>` +
      `<div class="act">${dragLabel}${action}</div>`;
    if (playing) {
      this.drawnPeaks = null;
      this.updateProgress();
    }
  }

  private updateProgress(): void {
    const p = store.playing;
    if (!p) return;
    const i = this.items.findIndex((e) => e.id === p.trackId);
    const row = i >= 0 ? this.list.rowFor(i) : undefined;
    if (!row) return;
    const bar = row.querySelector<HTMLElement>(".progress");
    // Transform only: the progress moves 20 times a second without touching the layout.
    if (bar) bar.style.transform = `scaleX(${p.progress})`;
    if (this.drawnPeaks !== p.peaks) {
      const canvas = row.querySelector<HTMLCanvasElement>("canvas.wave");
      if (canvas) drawPeaks(canvas, p.peaks);
      this.drawnPeaks = p.peaks;
    }
  }

  private onClick(e: MouseEvent): void {
    const target = e.target as HTMLElement;
    const act = target.closest<HTMLElement>("[data-act]")?.dataset.act;
    const el = this.itemAt(target);
    if (!el) return;
    this.select(this.items.indexOf(el), false);
    // The row is redrawn under the clicked button: keep the keyboard in the list.
    if (act) this.root.focus({ preventScroll: true });
    if (act === "play") store.togglePlay(el);
    else if (act === "download") void store.download(el);
    else if (act === "signin") store.beginSignIn();
    else if (act === "like") store.toggleLike(el);
  }

  /** Moves the selection by the arrow keys; while a preview plays, the new row plays (if the user wants it). */
  private step(i: number): void {
    const before = this.selected;
    this.select(i);
    const el = this.items[this.selected];
    if (this.selected !== before && el && store.playing && store.prefs.arrowsPlay && store.playing.trackId !== el.id) store.togglePlay(el);
  }

  private select(i: number, scroll = true): void {
    if (i < 0 || i >= this.items.length) return;
    const old = this.selected;
    this.selected = i;
    this.list.refreshIndex(old);
    this.list.refreshIndex(i);
    if (scroll) this.list.scrollToIndex(i);
  }

  /** Moves the keyboard into the results (from the search field). */
  focusResults(): void {
    if (!this.items.length) return;
    this.root.focus({ preventScroll: true });
    this.select(Math.max(0, this.selected));
  }

  private onKey(e: KeyboardEvent): void {
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || !this.root.isConnected) return;
    const t = e.target as HTMLElement;
    const inList = this.root.contains(t);
    const onPage = t === document.body || t === document.documentElement || inList;
    // Fields, selects and other controls keep their own keys; links and buttons their Enter.
    if (!onPage) {
      if (t.closest("input, textarea, select, [contenteditable], [role=dialog]")) return;
      if (!["ArrowDown", "ArrowUp", "Home", "End", "Escape"].includes(e.key)) return;
    }
    // Space is the host's transport key unless the list has the focus (the keys helper forwards it).
    if (e.key === " " && !inList) return;
    const el = this.items[this.selected];
    switch (e.key) {
      case "ArrowDown":
        this.step(Math.min(this.items.length - 1, this.selected + 1));
        if (!inList) this.root.focus({ preventScroll: true });
        break;
      case "ArrowUp":
        this.step(Math.max(0, this.selected - 1));
        break;
      case "Home":
        this.select(0);
        break;
      case "End":
        this.select(this.items.length - 1);
        break;
      case "Enter":
      case " ":
        if (!el) return;
        store.togglePlay(el);
        break;
      case "d":
        if (el && !store.cached.has(el.id)) void store.download(el);
        break;
      case "l":
        if (el) store.toggleLike(el);
        break;
      case "Escape":
        if (!store.playing && !store.resumeTrackId) return;
        store.stop();
        break;
      default:
        return;
    }
    e.preventDefault();
  }
}

// Dragging a row into the host: the loop's audio as a WAV, or a downloaded track's clip.
//
// A row that is not downloaded drags the WAV of its loop as the host hears it (32 beats at the
// host tempo, with the pitch options as set), which every host reads; a downloaded row drags
// its clip or that WAV, as Settings' "Drag gives" says, Alt or Shift held for the other.
//
// On pointer down the page asks the plug-in for the drag's file, every time: "startDragCached"
// for a clip (the plug-in looks it up in its cache and checks its samples on every drag, so a
// track whose folder was deleted or broken since is reported, "packIntegrityFail",
// "dragFailed", instead of being dragged as a missing file), "startDragAudio" for a WAV (the
// plug-in names the file; it writes it once the drag has begun, "writeDragAudio", so that a
// click writes nothing, and says when it is written, "dragAudioWritten"). The answer,
// "dragFileReady", comes well before the pointer has moved far enough to start a drag; the
// page's own HTML5 drag carries the file as a file:// URI ("text/uri-list").
//
// An HTML5 drag can only be given its data in its dragstart. A dragstart that comes before this
// press's answer is therefore refused, and the user is told to drag again. Nothing is ever
// dragged with an answer from an earlier press.
import { bridge, onPluginEvent } from "./bridge";

/** The event through which the plug-in hands over the clip it chose and checked. */
export const kDragFileEvent = "dragFileReady";

export interface DragSource {
  trackId: string;
  fileName: string;
  cached: boolean;
  /** What the drag image shows. */
  name: string;
  key: string;
  bpm: string;
  /** The loop's renders, when its audio can be dragged (a row the user may download): its own
      key (the plug-in names the file with the key it is heard in), and the key and tempo the
      audio is heard in for the drag image. */
  audio?: { urlTemplate: string; availableBpms: number[]; key?: string; heardKey?: string; bpm?: string };
}

export type DragKind = "clip" | "wav";

/** What a drag of the row gives: a row that is not downloaded its audio, a downloaded one what
    the user chose, `flip` (Alt or Shift held) giving the other; null when nothing can be dragged. */
export function dragKindFor(s: Pick<DragSource, "cached" | "audio">, gives: DragKind, flip: boolean): DragKind | null {
  if (!s.cached) return s.audio ? "wav" : null;
  if (!s.audio) return "clip";
  return (gives === "wav") !== flip ? "wav" : "clip";
}

interface Press {
  trackId: string;
  kind: DragKind;
  state: "checking" | "ready" | "failed";
  uri: string;
}

let press: Press | null = null;
let pageDragActive = false;

/** What the page does when a drag cannot go ahead (set by the views: toasts, downloads). */
export const dragFeedback = {
  notReady: (_s: DragSource) => {},
  notCached: (_s: DragSource) => {},
  ready: (_trackId: string, _kind: DragKind) => {},
  failed: (_trackId: string) => {},
  /** A page drag ended; selected: the characters of the page's text selection then. */
  ended: (_trackId: string, _kind: DragKind, _selected: number) => {},
  /** What the user chose a downloaded row's drag to give (Settings). */
  gives: (): DragKind => "clip",
};

/** Alt or Shift, as last seen: the row's label shows what a drag gives while it is held. */
let flipHeld = false;
const flipListeners = new Set<() => void>();
/** Calls fn whenever Alt or Shift is pressed or released; returns the unsubscribe. */
export function onDragFlip(fn: () => void): () => void {
  flipListeners.add(fn);
  return () => flipListeners.delete(fn);
}
export const isDragFlipHeld = () => flipHeld;
function trackFlip(e: KeyboardEvent | MouseEvent): void {
  const held = e.altKey || e.shiftKey;
  if (held === flipHeld) return;
  flipHeld = held;
  for (const fn of flipListeners) fn();
}
if (typeof document !== "undefined") {
  for (const type of ["keydown", "keyup", "mousemove"] as const) document.addEventListener(type, trackFlip, true);
  window.addEventListener("blur", () => {
    if (!flipHeld) return;
    flipHeld = false;
    for (const fn of flipListeners) fn();
  });
}

/** Kept for callers that drop what they knew about a track (a new download replaces the clip). */
export function forgetDragFile(trackId: string): void {
  if (press?.trackId === trackId) press = null;
}

export function installDragFileListener(): void {
  onPluginEvent(kDragFileEvent as never, (p) => {
    const id = String(p.trackId ?? "");
    const uri = String(p.fileUri ?? "");
    if (!press || press.trackId !== id || press.state !== "checking") return;
    if (!uri.startsWith("file://")) {
      press.state = "failed";
      return;
    }
    // The answer must be for the kind asked: a clip press is never answered with a WAV.
    if ((p.kind === "wav") !== (press.kind === "wav")) return;
    press.state = "ready";
    press.uri = uri;
    dragFeedback.ready(id, press.kind);
  });
  onPluginEvent("dragAudioWritten", (p) => {
    if (p.ok !== true && press?.trackId === String(p.trackId ?? "") && press.state === "checking") press.state = "failed";
  });
  // A failed check answers the pending press; the message itself comes from the event handlers.
  onPluginEvent("dragFailed", () => {
    if (press?.state !== "checking") return;
    press.state = "failed";
    dragFeedback.failed(press.trackId);
  });
}

export function pathFromFileUri(uri: string): string {
  const u = new URL(uri);
  return decodeURIComponent(u.pathname);
}

/** A drag image with the clip's name, key and tempo, so the user sees what they carry. */
function dragImage(s: DragSource): HTMLElement {
  const ghost = document.createElement("div");
  ghost.className = "drag-ghost";
  const name = document.createElement("span");
  name.className = "name";
  name.textContent = s.name;
  const meta = document.createElement("span");
  meta.className = "sub";
  meta.textContent = [s.key, s.bpm ? s.bpm + " BPM" : ""].filter(Boolean).join(" · ");
  ghost.append(name, meta);
  document.body.appendChild(ghost);
  setTimeout(() => ghost.remove(), 0);
  return ghost;
}

const isControl = (t: EventTarget | null) => !!(t as HTMLElement | null)?.closest?.("button, a, input, select");

/**
 * Makes the rows below `root` drag their track's clip; `sourceAt` names the track for an event
 * target (null: nothing to drag there). Listeners sit on `root` so that rows of a virtual list
 * can be recycled freely. A press on a button stays a click.
 */
export function attachClipDrag(root: HTMLElement, sourceAt: (target: EventTarget | null) => DragSource | null): void {
  root.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    press = null;
    if (isControl(e.target)) return;
    const s = sourceAt(e.target);
    const kind = s ? dragKindFor(s, dragFeedback.gives(), e.altKey || e.shiftKey) : null;
    if (!s || !kind) return;
    press = { trackId: s.trackId, kind, state: "checking", uri: "" };
    if (kind === "clip") bridge.startDragCached(s.trackId, s.fileName);
    else {
      const a = s.audio!;
      bridge.startDragAudio({ trackId: s.trackId, urlTemplate: a.urlTemplate, availableBpms: a.availableBpms, name: s.name, key: a.key ?? s.key });
    }
  });
  root.addEventListener("dragstart", (e) => {
    const s = isControl(e.target) ? null : sourceAt(e.target);
    if (!s || !e.dataTransfer) {
      e.preventDefault();
      return;
    }
    if (!s.cached && !s.audio) {
      e.preventDefault();
      dragFeedback.notCached(s);
      return;
    }
    if (!press || press.trackId !== s.trackId || press.state !== "ready") {
      e.preventDefault();
      // A failed check has its own message; a pending one gets this.
      if (press?.trackId === s.trackId && press.state === "checking") dragFeedback.notReady(s);
      return;
    }
    pageDragActive = true;
    // Rows take no text selection (style.css); one begun elsewhere must not be dragged along.
    window.getSelection()?.removeAllRanges();
    if (press.kind === "wav") bridge.writeDragAudio(press.trackId);
    e.dataTransfer.effectAllowed = "copy";
    e.dataTransfer.setData("text/uri-list", press.uri);
    e.dataTransfer.setData("text/plain", press.uri);
    const heard = press.kind === "wav" && s.audio ? { ...s, key: s.audio.heardKey ?? s.key, bpm: s.audio.bpm ?? s.bpm } : s;
    e.dataTransfer.setDragImage(dragImage(heard), 12, 12);
  });
  root.addEventListener("dragend", () => {
    // The plug-in's own drags stop the preview when they end; a page drag has to say so.
    if (pageDragActive) bridge.stopPlayback();
    if (pageDragActive && press) dragFeedback.ended(press.trackId, press.kind, window.getSelection()?.toString().length ?? 0);
    pageDragActive = false;
    press = null;
  });
}

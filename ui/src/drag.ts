// Dragging a cached clip into the host. The plug-in chooses and checks the clip; the page drags it.
//
// On pointer down over a downloaded row the page sends "startDragCached", every time: the
// plug-in looks the clip up in its cache and checks its samples on every drag, so a track whose
// folder was deleted or broken since the last drag is reported ("packIntegrityFail",
// "dragFailed") instead of being dragged as a missing file. Where the plug-in starts the
// operating-system drag itself, that is all. Where it cannot start one from inside the web view,
// it answers with "dragFileReady" and the page's own HTML5 drag carries that clip as a file://
// URI ("text/uri-list").
//
// An HTML5 drag can only be given its data in its dragstart. A dragstart that comes before this
// press's answer is therefore refused, and the user is told to drag again; the row shows when
// the clip is ready. Nothing is ever dragged with an answer from an earlier press.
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
}

interface Press {
  trackId: string;
  state: "checking" | "ready" | "failed";
  uri: string;
}

let press: Press | null = null;
let pageDragActive = false;

/** What the page does when a drag cannot go ahead (set by the views: toasts, downloads). */
export const dragFeedback = {
  notReady: (_s: DragSource) => {},
  notCached: (_s: DragSource) => {},
  ready: (_trackId: string) => {},
  failed: (_trackId: string) => {},
};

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
    press.state = "ready";
    press.uri = uri;
    dragFeedback.ready(id);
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
    if (!s || !s.cached) return;
    press = { trackId: s.trackId, state: "checking", uri: "" };
    bridge.startDragCached(s.trackId, s.fileName);
  });
  root.addEventListener("dragstart", (e) => {
    const s = isControl(e.target) ? null : sourceAt(e.target);
    if (!s || !e.dataTransfer) {
      e.preventDefault();
      return;
    }
    if (!s.cached) {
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
    e.dataTransfer.effectAllowed = "copy";
    e.dataTransfer.setData("text/uri-list", press.uri);
    e.dataTransfer.setData("text/plain", press.uri);
    e.dataTransfer.setDragImage(dragImage(s), 12, 12);
  });
  root.addEventListener("dragend", () => {
    // The plug-in's own drags stop the preview when they end; a page drag has to say so.
    if (pageDragActive) bridge.stopPlayback();
    pageDragActive = false;
    press = null;
  });
}

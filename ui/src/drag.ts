// Dragging a cached clip into the host. Two ways exist, and this module is the only place that
// knows about them:
//  - the plug-in starts an operating-system drag itself: the page calls "startDragCached" while
//    the mouse button is down and the plug-in finds the clip, checks its samples and drags it;
//  - the page's own HTML5 drag carries the clip as a file:// URI ("text/uri-list"), for web view
//    backends where the plug-in cannot start a drag from inside the web view. The plug-in hands
//    the page the URI of the clip it chose (provideDragFile, or the event named below).
import { bridge, onPluginEvent } from "./bridge";

/** Optional event through which the plug-in may hand over a clip's file:// URI. */
export const kDragFileEvent = "dragFileReady";

const fileUris = new Map<string, string>();
let pageDragActive = false;

export function provideDragFile(trackId: string, fileUri: string): void {
  if (fileUri.startsWith("file://")) fileUris.set(trackId, fileUri);
}

export function forgetDragFile(trackId: string): void {
  fileUris.delete(trackId);
}

export function installDragFileListener(): void {
  onPluginEvent(kDragFileEvent as never, (p) => provideDragFile(String(p.trackId ?? ""), String(p.fileUri ?? "")));
}

export function pathFromFileUri(uri: string): string {
  const u = new URL(uri);
  return decodeURIComponent(u.pathname);
}

type DragSource = { trackId: string; fileName: string } | null;

/**
 * Makes the draggable clip handles below `root` drag their track's clip; `sourceAt` names the
 * track for an event target (null: nothing to drag there). Listeners sit on `root` so that rows
 * of a virtual list can be recycled freely.
 */
export function attachClipDrag(root: HTMLElement, sourceAt: (target: EventTarget | null) => DragSource): void {
  root.addEventListener("mousedown", (e) => {
    if (e.button !== 0) return;
    const s = sourceAt(e.target);
    if (!s) return;
    // A clip the plug-in already chose is dragged by its path; otherwise the plug-in looks the
    // track up in its cache.
    const uri = fileUris.get(s.trackId);
    if (uri) bridge.startDrag(pathFromFileUri(uri));
    else bridge.startDragCached(s.trackId, s.fileName);
  });
  root.addEventListener("dragstart", (e) => {
    const s = sourceAt(e.target);
    const uri = s ? fileUris.get(s.trackId) : undefined;
    if (!s || !uri || !e.dataTransfer) {
      // Without a file there is nothing useful for an HTML5 drag to carry.
      e.preventDefault();
      return;
    }
    pageDragActive = true;
    e.dataTransfer.effectAllowed = "copy";
    e.dataTransfer.setData("text/uri-list", uri);
    e.dataTransfer.setData("text/plain", uri);
  });
  root.addEventListener("dragend", () => {
    // The plug-in's own drags stop the preview when they end; a page drag has to say so.
    if (pageDragActive) bridge.stopPlayback();
    pageDragActive = false;
  });
}

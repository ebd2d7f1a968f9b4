// Liked and recently played loops. They are the user's across sessions and projects (kept by the
// plug-in with the filter state), so the lists show even without the catalogue service; rows play,
// download and drag when the catalogue knows the loop.
import type { Element, Mark } from "../catalogue";
import { store } from "../store";
import type { View } from "./browse";
import { h } from "./dom";
import { ElementList } from "./elementList";

type Which = "liked" | "recent";
let shown: Which = "liked"; // for this page session: back to the same list

export function likedView(): View {
  const list = new ElementList();
  const count = h("div", { class: "count", role: "status" });
  const gone = h("div", { class: "gone" });
  const tab = (which: Which, label: string) => {
    const b = h("button", { type: "button", "data-list": which }, label);
    b.addEventListener("click", () => {
      shown = which;
      render();
    });
    return b;
  };
  const tabs = h("div", { class: "row tabs", role: "group", "aria-label": "List" }, tab("liked", "Liked"), tab("recent", "Recently played"));
  let last = "";
  const render = () => {
    for (const b of tabs.querySelectorAll<HTMLElement>("button")) b.setAttribute("aria-pressed", String(b.dataset.list === shown));
    const marks: Mark[] = store.marks[shown];
    const known: Element[] = [];
    const missing: Mark[] = [];
    for (const m of marks) {
      const el = store.elementById(m.id);
      if (el) known.push(el);
      else missing.push(m);
    }
    const key = shown + known.map((e) => e.id).join(",");
    list.setItems(known, key !== last);
    last = key;
    const what = shown === "liked" ? "liked" : "played recently";
    count.textContent = marks.length === 1 ? `1 loop ${what}` : `${marks.length} loops ${what}`;
    if (!marks.length) {
      gone.replaceChildren(
        shown === "liked" ? "Nothing liked yet: press the heart in a row (or L) to keep a loop here." : "Nothing played yet. Loops you preview appear here.",
      );
    } else if (missing.length) {
      // Offline, or gone from the catalogue: the names stay, the rows come back with the catalogue.
      gone.replaceChildren(
        h("p", {}, store.catalogue ? "Not in the catalogue now:" : "The catalogue service cannot be reached; these play again once it is back:"),
        h("ul", { "aria-label": "Loops not in the catalogue now" }, ...missing.map((m) => h("li", { "data-id": m.id }, m.name))),
      );
    } else gone.replaceChildren();
  };
  const root = h("section", { class: "view browse liked-view" }, h("h1", {}, "Liked and recent"), tabs, count, gone, list.root);
  const offs = [store.on("marks", render), store.on("catalogue", render)];
  render();
  return {
    root,
    dispose() {
      offs.forEach((o) => o());
      list.dispose();
    },
  };
}

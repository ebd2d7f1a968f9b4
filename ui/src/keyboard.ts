// The keyboard beyond the list: Tab between the page's controls, and "?" for the list of
// shortcuts. In a host, a script of the plug-in hands every key the page leaves alone to the
// host (its transport, its shortcuts); the page takes Tab only while one of its controls has the
// focus, so that Tab on an unfocused window stays the host's.
import { store } from "./store";
import { h } from "./views/dom";

const kTabbable = 'a[href], button:not([disabled]), input:not([disabled]):not([type="hidden"]), select:not([disabled]), textarea:not([disabled]), [tabindex]';

function tabbables(scope: ParentNode): HTMLElement[] {
  return [...scope.querySelectorAll<HTMLElement>(kTabbable)].filter(
    (el) => el.tabIndex >= 0 && !el.closest("[hidden], [inert]") && el.getClientRects().length > 0,
  );
}

/** The next control for Tab (or Shift+Tab) from `from`, inside an open dialog if there is one. */
export function nextControl(from: Element, back: boolean): HTMLElement | null {
  const scope = from.closest<HTMLElement>("[role=dialog]") ?? document;
  const all = tabbables(scope);
  if (!all.length) return null;
  let i = all.indexOf(from as HTMLElement);
  if (i < 0) {
    // Focus inside something that is not itself a stop (a row's canvas): the stop around it.
    i = all.findIndex((el) => el.contains(from));
  }
  const n = all.length;
  return all[i < 0 ? (back ? n - 1 : 0) : (i + (back ? n - 1 : 1)) % n];
}

const kShortcuts: [string, string][] = [
  ["/", "Search"],
  ["↓ or Enter in the search", "Go to the results"],
  ["↑ ↓", "Select the previous or next loop; while one plays, play it (Settings can turn that off)"],
  ["Home / End", "First or last loop"],
  ["Enter or Space", "Play or stop the selected loop (Space when the list has the focus)"],
  ["Esc", "Stop the preview"],
  ["D", "Download the selected loop"],
  ["L", "Like the selected loop (or unlike it)"],
  ["Tab / Shift+Tab", "Next or previous control"],
  ["?", "This list"],
];

/** The Standalone's transport keys (in a host they are the host's). */
const kClockShortcuts: [string, string][] = [
  ["Space", "Start (from bar 1) or stop the transport, unless a field or the list has the focus"],
  ["T", "Tap the tempo"],
];

/** Opens the list of shortcuts; Esc, the button or a click outside closes it and gives the focus back. */
export function showShortcuts(): void {
  if (document.querySelector(".shortcuts")) return;
  const back = document.activeElement as HTMLElement | null;
  const close = () => {
    dialog.remove();
    back?.focus?.({ preventScroll: true });
  };
  const done = h("button", { type: "button", class: "primary", onclick: close }, "Close");
  const dialog = h(
    "div",
    { class: "onboarding shortcuts", role: "dialog", "aria-modal": "true", "aria-labelledby": "shortcuts-title" },
    h(
      "div",
      { class: "card" },
      h("h2", { id: "shortcuts-title" }, "Keyboard shortcuts"),
      h("dl", { class: "shortcut-list" }, ...(store.clock ? [...kShortcuts, ...kClockShortcuts] : kShortcuts).flatMap(([k, what]) => [h("dt", {}, h("kbd", {}, k)), h("dd", {}, what)])),
      h("div", { class: "row" }, done),
    ),
  );
  dialog.addEventListener("keydown", (e) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopPropagation();
    close();
  });
  dialog.addEventListener("click", (e) => e.target === dialog && close());
  document.body.appendChild(dialog);
  done.focus();
}

const isText = (t: Element | null) =>
  !!t && (t.closest("textarea, select, [contenteditable]") !== null || (t instanceof HTMLInputElement && !["checkbox", "radio", "range", "button"].includes(t.type)));

/** `standalone`: no host around the page, so Tab with nothing focused is the page's too. */
export function installKeyboard(standalone = false): void {
  document.addEventListener("keydown", (e) => {
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    const from = document.activeElement;
    if (e.key === "Tab") {
      const nothingFocused = !from || from === document.body || from === document.documentElement;
      if (nothingFocused && !standalone) return; // the host's
      const next = nothingFocused ? nextControl(document.body, e.shiftKey) : nextControl(from!, e.shiftKey);
      if (!next) return;
      e.preventDefault();
      next.focus();
      return;
    }
    if (e.key === "?" && !isText(from)) {
      e.preventDefault();
      showShortcuts();
    }
  });
}

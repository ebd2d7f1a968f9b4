// The frame around the views: navigation rail, top bar (host tempo or the Standalone's clock,
// volume), messages and the first-start onboarding.
import { formatSemitones, isStretchAudible, keyMatchFor, stretchFor } from "../catalogue";
import type { Route } from "../router";
import { store } from "../store";
import { accountView } from "./account";
import { browseView, packsView, type View } from "./browse";
import { clockControls } from "./clock";
import { h } from "./dom";
import { showShortcuts } from "../keyboard";
import { libraryView } from "./library";
import { likedView } from "./liked";
import { diagnosticsView, settingsView } from "./settings";

const kNav: { name: Route["name"]; href: string; label: string; icon: string }[] = [
  { name: "browse", href: "/", label: "Browse", icon: "⌕" },
  { name: "packs", href: "/packs", label: "Packs", icon: "▦" },
  { name: "library", href: "/library", label: "Library (downloaded)", icon: "♫" },
  { name: "liked", href: "/liked", label: "Liked and recently played", icon: "♥" },
  { name: "account", href: "/account", label: "Account", icon: "◉" },
  { name: "settings", href: "/settings", label: "Settings", icon: "⚙" },
];

function tempoChip(): HTMLElement {
  const chip = h("div", { class: "tempo", role: "status", "aria-live": "polite" });
  const render = () => {
    chip.classList.toggle("mismatch", store.bpmMismatch);
    const out = store.outOfRangeBpm > 0 ? `Host ${Math.round(store.outOfRangeBpm)} BPM: ` : "Host tempo ";
    chip.textContent = store.bpmMismatch
      ? `${out}out of range (60–180)`
      : store.hostBpm > 0
        ? `Host ${Math.round(store.hostBpm)} BPM`
        : "Host tempo –";
    chip.title = store.bpmMismatch
      ? "Previews stop while the host tempo is outside 60–180 BPM and resume when it is back."
      : "";
  };
  store.on("tempo", render);
  render();
  return chip;
}

function volumeControl(): HTMLElement {
  const input = h("input", { type: "range", min: 0, max: 1, step: 0.01, "aria-label": "Preview volume", class: "volume" });
  const value = h("span", { class: "label volume-value" });
  const wrap = h("label", { class: "volume-wrap" }, h("span", { class: "label" }, "Vol"), input, value);
  const render = () => {
    // Without a value from the plug-in the slider says so instead of showing a made-up level.
    const v = store.volume;
    wrap.classList.toggle("unknown", v === null);
    if (v !== null && document.activeElement !== input) input.value = String(v);
    // A dash, not "?": the "?" beside it is the shortcuts button.
    value.textContent = v === null ? "–" : `${Math.round(v * 100)}%`;
    wrap.title = v === null ? "Preview volume (the plug-in has not reported its level yet; moving the slider sets it)" : "Preview volume";
  };
  if (store.volume === null) input.value = "0.5";
  let frame = 0;
  input.addEventListener("input", () => {
    if (frame) return;
    // One message per frame while the slider is dragged.
    frame = requestAnimationFrame(() => {
      frame = 0;
      store.setVolume(Number(input.value));
    });
  });
  store.on("settings", render);
  render();
  return wrap;
}

function nowPlaying(): HTMLElement {
  const el = h("div", { class: "now-playing" });
  const stop = h("button", { type: "button", class: "icon", "aria-label": "Stop preview", onclick: () => store.stop() }, "■");
  const render = () => {
    const p = store.playing;
    el.hidden = !p;
    if (!p) return el.replaceChildren();
    const item = store.elementById(p.trackId);
    const s = item ? stretchFor(item.renderBpms, store.hostBpm) : null;
    const tempo = s && store.keepPitch
      ? h("span", { class: "stretch kept", title: `The ${s.renderBpm} BPM render is stretched to the host tempo, its pitch kept` }, `${Math.round(store.hostBpm)} BPM, pitch kept`)
      : s
      ? h(
          "span",
          { class: isStretchAudible(s) ? "stretch warn" : "stretch", title: `The ${s.renderBpm} BPM render plays at ${s.ratio.toFixed(2)}× speed` },
          `${s.renderBpm}→${Math.round(store.hostBpm)} ${formatSemitones(s.semitones)}`,
        )
      : "";
    const match = item ? keyMatchFor(item.key, store.projectKey) : null;
    const key = match
      ? h("span", { class: "keymatch" + (match.shift ? " shifted" : ""), title: `Transposed into the project's key, ${store.projectKey}` }, match.text)
      : "";
    el.replaceChildren(stop, h("span", { class: "np-name" }, (p.state === "loading" ? "Loading " : "") + store.elementName(p.trackId)), tempo, key);
  };
  store.on("playback", render);
  store.on("tempo", render);
  store.on("settings", render);
  render();
  return el;
}

function offlineChip(): HTMLElement {
  const retry = h("button", { type: "button", class: "link", onclick: () => store.retryService() }, "Retry now");
  const el = h(
    "div",
    { class: "offline-chip", role: "status", title: "The catalogue service cannot be reached. The page tries again by itself; your Library still works." },
    h("span", {}, "Offline"),
    retry,
  );
  const render = () => (el.hidden = store.serviceOnline);
  store.on("service", render);
  render();
  return el;
}

/** While a sign-in waits for the browser, every view shows it (and leads back to its code). */
function signInChip(): HTMLElement {
  const el = h("a", { class: "signin-chip", href: "/account", "data-link": true });
  const render = () => {
    const s = store.signIn;
    el.hidden = !s || s.state !== "waiting";
    el.textContent = s?.grant ? `Signing in: ${s.grant.userCode}` : "";
  };
  store.on("signin", render);
  render();
  return el;
}

function toasts(): HTMLElement {
  const box = h("div", { class: "toasts", "aria-live": "polite" });
  store.on("toast", () =>
    box.replaceChildren(
      ...store.toasts.map((t) =>
        h(
          "div",
          { class: `toast ${t.kind}`, role: t.kind === "error" ? "alert" : "status" },
          h("span", {}, t.text),
          t.action
            ? h("button", { type: "button", class: "link", onclick: () => (store.dismissToast(t.id), t.action!.run()) }, t.action.label)
            : null,
          h("button", { class: "icon", "aria-label": "Dismiss", onclick: () => store.dismissToast(t.id) }, "×"),
        ),
      ),
    ),
  );
  return box;
}

export function showOnboarding(): void {
  // Only what the user can see at each point; no particular host is named.
  const steps = [
    ["Preview in time", "Press ▶ on any element: it plays in time with your project, from the render nearest your tempo."],
    ["Download", "Press ↓ to keep an element, with its samples, in your library on this computer."],
    ["Drag into your set", "Once it is downloaded, drag its row onto a track of your project. Everything downloaded is in the Library."],
  ];
  let i = 0;
  const count = h("div", { class: "sub step-count" });
  const title = h("h2", { id: "onboarding-title" });
  const text = h("p", {});
  const next = h("button", { type: "button", class: "primary" });
  const finish = () => {
    store.completeOnboarding();
    dialog.remove();
  };
  const skip = h("button", { type: "button", class: "link", onclick: finish }, "Skip");
  const dialog = h(
    "div",
    { class: "onboarding", role: "dialog", "aria-modal": "true", "aria-labelledby": "onboarding-title" },
    h("div", { class: "card" }, count, title, text, h("div", { class: "row" }, next, skip)),
  );
  const show = () => {
    count.textContent = `Step ${i + 1} of ${steps.length}`;
    title.textContent = steps[i][0];
    text.textContent = steps[i][1];
    next.textContent = i === steps.length - 1 ? "Start" : "Next";
    skip.hidden = i === steps.length - 1;
  };
  next.addEventListener("click", () => {
    if (++i < steps.length) return show();
    finish();
  });
  dialog.addEventListener("keydown", (e) => {
    if (e.key === "Escape") finish();
  });
  document.querySelector(".onboarding")?.remove();
  show();
  document.body.appendChild(dialog);
  next.focus();
}

export class Shell {
  readonly root: HTMLElement;
  private content: HTMLElement;
  private nav: HTMLElement;
  private view: View | null = null;

  constructor() {
    this.nav = h(
      "nav",
      { class: "rail", "aria-label": "Main" },
      ...kNav.map((n) => h("a", { href: n.href, "data-link": true, "data-nav": n.name, title: n.label, "aria-label": n.label }, n.icon)),
    );
    this.content = h("main", { class: "content" });
    const help = h("button", { type: "button", class: "icon help", "aria-label": "Keyboard shortcuts", title: "Keyboard shortcuts (?)", onclick: () => showShortcuts() }, "?");
    // The Standalone has a clock of its own; in a host the bar names the host's tempo.
    const tempo = store.clock ? clockControls() : tempoChip();
    const top = h("header", { class: "topbar" }, tempo, offlineChip(), nowPlaying(), signInChip(), volumeControl(), help);
    // Messages sit in the column's flow below the content: the list gets shorter while they show,
    // so they never cover a row, and the rows do not move under the pointer.
    this.root = h("div", { class: "shell" }, this.nav, h("div", { class: "column" }, top, this.content, toasts()));
    store.on("settings", () => this.applySettings());
  }

  applySettings(): void {
    document.documentElement.dataset.theme = store.theme;
    this.root.dataset.side = store.sidebarSide;
  }

  show(route: Route): void {
    this.view?.dispose();
    if (!store.catalogue && (route.name === "browse" || route.name === "packs" || route.name === "pack")) {
      this.view = this.catalogueMissing();
    } else if (route.name === "pack") this.view = browseView(route.packId);
    else if (route.name === "packs") this.view = packsView();
    else if (route.name === "account") this.view = accountView();
    else if (route.name === "library") this.view = libraryView();
    else if (route.name === "liked") this.view = likedView();
    else if (route.name === "settings") this.view = settingsView();
    else if (route.name === "diagnostics") this.view = diagnosticsView();
    else this.view = browseView();
    this.content.replaceChildren(this.view.root);
    const active = route.name === "pack" ? "packs" : route.name === "diagnostics" ? "settings" : route.name;
    for (const a of this.nav.querySelectorAll<HTMLElement>("a")) {
      if (a.dataset.nav === active) a.setAttribute("aria-current", "page");
      else a.removeAttribute("aria-current");
    }
  }

  onRetry: () => void = () => {};

  private catalogueMissing(): View {
    const root = h(
      "section",
      { class: "view empty-state" },
      h("h1", {}, "Catalogue unavailable"),
      h("p", { class: "error", role: "alert" }, store.catalogueError || "The catalogue could not be loaded."),
      h("button", { type: "button", class: "primary", onclick: () => this.onRetry() }, "Try again"),
      h(
        "p",
        { class: "sub" },
        "What you downloaded is still in your ",
        h("a", { href: "/library", "data-link": true }, "Library"),
        ". ",
        h("a", { href: "/diagnostics", "data-link": true }, "Diagnostics"),
      ),
    );
    return { root, dispose() {} };
  }
}

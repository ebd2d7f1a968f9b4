// The Standalone's own clock in the top bar: a play/stop button, a tempo field (typed, ↑/↓,
// tap) and Space for the transport. A host's tempo and transport rule inside a DAW, so there the
// bar only names the host's tempo (shell.ts).
import { store } from "../store";
import { TapTempo, clampTempo, kClockMaxBpm, kClockMinBpm, parseTempo } from "../tempo";
import { h } from "./dom";

/**
 * The keys no host takes in the Standalone: Space starts and stops the transport and T taps the
 * tempo, wherever a field or the list does not use them (the list keeps Space while it has the
 * focus; buttons and check boxes never take Space on this page, in a host it is the host's key).
 */
function installTransportKeys(onTap: () => void): void {
  document.addEventListener("keydown", (e) => {
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey || e.repeat || !store.clock) return;
    if (e.key !== " " && e.key !== "t" && e.key !== "T") return;
    const t = e.target as HTMLElement;
    const onPage = t === document.body || t === document.documentElement;
    if (!onPage && !t.matches("button, a, input[type=checkbox], input[type=radio], input[type=range]")) return;
    if (t.closest("[role=dialog]")) return;
    e.preventDefault();
    if (e.key === " ") store.setClockPlaying(!store.clock.playing);
    else onTap();
  });
}

export function clockControls(): HTMLElement {
  const play = h("button", { type: "button", class: "icon transport", "aria-pressed": "false" });
  const field = h("input", {
    type: "text",
    inputmode: "numeric",
    class: "clock-bpm",
    "aria-label": "Tempo (BPM)",
    title: "Tempo, 60–180 BPM: type it, or ↑ ↓ (Shift: 10)",
    maxlength: 6,
    autocomplete: "off",
    spellcheck: "false",
  });
  const tapper = new TapTempo();
  const tap = h("button", { type: "button", class: "tap", title: "Tap the beat to set the tempo (T)" }, "Tap");
  const el = h("div", { class: "clock", role: "group", "aria-label": "Standalone clock" }, play, field, h("span", { class: "label" }, "BPM"), tap);

  const render = () => {
    const c = store.clock;
    if (!c) return;
    play.textContent = c.playing ? "■" : "▶";
    play.setAttribute("aria-pressed", String(c.playing));
    play.setAttribute("aria-label", c.playing ? "Stop the transport" : "Play the transport from bar 1");
    play.title = c.playing ? "Stop (Space)" : "Play from bar 1 (Space)";
    el.classList.toggle("running", c.playing);
    // The text being typed is left alone; it is checked when it is entered.
    if (document.activeElement !== field || field.getAttribute("aria-invalid") !== "true") field.value = String(c.bpm);
  };

  const invalid = (on: boolean) => {
    if (on) field.setAttribute("aria-invalid", "true");
    else field.removeAttribute("aria-invalid");
  };
  const commit = () => {
    const bpm = parseTempo(field.value);
    if (bpm === null) {
      invalid(true);
      store.toast("error", `The tempo must be a number from ${kClockMinBpm} to ${kClockMaxBpm} BPM.`);
      return false;
    }
    invalid(false);
    store.setClockTempo(bpm);
    field.value = String(bpm);
    return true;
  };
  const revert = () => {
    invalid(false);
    if (store.clock) field.value = String(store.clock.bpm);
  };

  play.addEventListener("click", () => store.clock && store.setClockPlaying(!store.clock.playing));
  field.addEventListener("keydown", (e) => {
    if (e.key === "Enter") {
      e.preventDefault();
      commit();
    } else if (e.key === "Escape") {
      // The field's own: Esc elsewhere stops the preview.
      e.preventDefault();
      e.stopPropagation();
      revert();
    } else if ((e.key === "ArrowUp" || e.key === "ArrowDown") && store.clock) {
      e.preventDefault();
      const from = parseTempo(field.value) ?? store.clock.bpm;
      const step = (e.shiftKey ? 10 : 1) * (e.key === "ArrowUp" ? 1 : -1);
      invalid(false);
      store.setClockTempo(clampTempo(from + step));
      field.value = String(store.clock.bpm);
      field.select();
    }
  });
  field.addEventListener("input", () => invalid(false));
  // Leaving the field enters what it holds, or gives back the tempo that plays.
  field.addEventListener("blur", () => {
    if (field.getAttribute("aria-invalid") === "true") return revert(); // already said
    if (store.clock && field.value.trim() !== String(store.clock.bpm) && !commit()) revert();
  });
  field.addEventListener("focus", () => field.select());
  const onTap = () => {
    const bpm = tapper.tap(performance.now());
    if (bpm !== null) store.setClockTempo(bpm);
  };
  tap.addEventListener("click", onTap);

  store.on("tempo", render);
  render();
  installTransportKeys(onTap);
  return el;
}

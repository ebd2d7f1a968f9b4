// Tooltips drawn by the page inside its own window. The web view's native tooltips may open
// beyond the plug-in window's edge (or behind the host); these are clamped to the viewport.
// Elements keep their title attribute (for accessibility and tests); it is lifted while the
// pointer rests on them so that the native tooltip does not show as well.

const kDelayMs = 450;
const kMargin = 6;

export function installTooltips(): void {
  const tip = document.createElement("div");
  tip.className = "tooltip";
  tip.setAttribute("role", "tooltip");
  tip.hidden = true;
  document.body.appendChild(tip);
  let owner: HTMLElement | null = null;
  let timer = 0;

  const hide = () => {
    clearTimeout(timer);
    tip.hidden = true;
    if (owner?.dataset.tip !== undefined) {
      owner.setAttribute("title", owner.dataset.tip);
      delete owner.dataset.tip;
    }
    owner = null;
  };

  const show = (el: HTMLElement, x: number, y: number) => {
    tip.textContent = el.dataset.tip ?? "";
    if (!tip.textContent) return;
    tip.hidden = false;
    const w = tip.offsetWidth;
    const h = tip.offsetHeight;
    const vw = document.documentElement.clientWidth;
    const vh = document.documentElement.clientHeight;
    const left = Math.min(Math.max(kMargin, x - w / 2), vw - w - kMargin);
    const below = y + 18;
    const top = below + h + kMargin <= vh ? below : Math.max(kMargin, y - h - 10);
    tip.style.left = `${left}px`;
    tip.style.top = `${top}px`;
  };

  document.addEventListener("mouseover", (e) => {
    const el = (e.target as HTMLElement | null)?.closest?.<HTMLElement>("[title]");
    if (!el || el === owner) return;
    hide();
    const text = el.getAttribute("title") ?? "";
    if (!text) return;
    owner = el;
    el.dataset.tip = text;
    el.removeAttribute("title");
    const { clientX, clientY } = e;
    timer = window.setTimeout(() => owner === el && show(el, clientX, clientY), kDelayMs);
  });
  document.addEventListener("mouseout", (e) => {
    if (owner && !owner.contains(e.relatedTarget as Node | null)) hide();
  });
  for (const ev of ["mousedown", "keydown", "scroll", "dragstart"]) document.addEventListener(ev, hide, true);
}

// Client-side routes. Paths have no dot, so a reload of any route is answered with index.html by
// the plug-in's resource provider.

export type Route =
  | { name: "browse" }
  | { name: "packs" }
  | { name: "pack"; packId: string }
  | { name: "library" }
  | { name: "liked" }
  | { name: "account" }
  | { name: "settings" }
  | { name: "diagnostics" };

export function parseRoute(path: string): Route {
  const parts = path.split("?")[0].split("/").filter(Boolean);
  if (parts.length === 0 || parts[0] === "browse") return { name: "browse" };
  if (parts[0] === "packs" && parts.length === 1) return { name: "packs" };
  if (parts[0] === "pack" && parts.length === 2 && /^[A-Za-z0-9_-]+$/.test(parts[1])) {
    return { name: "pack", packId: parts[1] };
  }
  if (parts.length === 1 && ["account", "settings", "diagnostics", "library", "liked"].includes(parts[0])) {
    return { name: parts[0] as "account" | "settings" | "diagnostics" | "library" | "liked" };
  }
  return { name: "browse" };
}

export function routePath(r: Route): string {
  return r.name === "browse" ? "/" : r.name === "pack" ? `/pack/${r.packId}` : `/${r.name}`;
}

type Listener = (r: Route) => void;
let listener: Listener = () => {};

export function startRouter(fn: Listener): void {
  listener = fn;
  window.addEventListener("popstate", () => listener(parseRoute(location.pathname)));
  // Links marked data-link navigate inside the page.
  document.addEventListener("click", (e) => {
    const a = (e.target as HTMLElement).closest?.("a[data-link]") as HTMLAnchorElement | null;
    if (!a || e.button !== 0 || e.metaKey || e.ctrlKey) return;
    e.preventDefault();
    navigate(a.getAttribute("href") ?? "/");
  });
  listener(parseRoute(location.pathname));
}

export function navigate(path: string): void {
  if (path !== location.pathname) history.pushState(null, "", path);
  listener(parseRoute(path));
}

// Start-up: read what the plug-in knows, load the catalogue, then end the splash. The plug-in
// removes its loading overlay when it reads "T8 splash_dismissed".
import "./style.css";
import * as api from "./api";
import { bridge, readInitialState } from "./bridge";
import { parseCatalogue, parseCatalogueSteps } from "./catalogue";
import { installDragFileListener } from "./drag";
import { installPluginEventHandlers, installTextFocusReporting } from "./events";
import { type Route, parseRoute, startRouter } from "./router";
import { ServiceClient, pause } from "./service";
import { installKeyboard } from "./keyboard";
import { installTooltips } from "./tooltip";
import { store } from "./store";
import { Shell, showOnboarding } from "./views/shell";

const t0 = performance.now();
const ms = () => (performance.now() - t0).toFixed(0);

// While the service cannot be reached the page retries on its own: soon at first (a restart of
// the service or a network blip), less often the longer it lasts.
const kRetryMs = [500, 1000, 2000, 4000, 8000, 15000, 30000];
let retryTimer = 0;
let retries = 0;

function scheduleRetry(): void {
  if (retryTimer) return;
  retryTimer = window.setTimeout(() => {
    retryTimer = 0;
    void loadCatalogue();
  }, kRetryMs[Math.min(retries++, kRetryMs.length - 1)]);
}
let onCatalogueBack: () => void = () => {};
/** The catalogue in view changed under a view that does not follow it (the first screen was shown). */
let onCatalogueReplaced: () => void = () => {};

/** onFirstScreen: called once the packs and the first elements of a large catalogue are shown. */
async function loadCatalogue(onFirstScreen?: () => void): Promise<void> {
  if (!store.service) return;
  clearTimeout(retryTimer);
  retryTimer = 0;
  const before = store.catalogue;
  let early = false;
  const base = store.service.base;
  const first = onFirstScreen
    ? (doc: unknown) => {
        // The rest follows in the same answer; until then the page shows what has arrived.
        store.showFirstScreen(parseCatalogue(doc, base).catalogue);
        early = true;
        onFirstScreen();
      }
    : undefined;
  try {
    const doc = await store.service.getCatalogue(first);
    // Once the first screen shows, the page stays responsive while the rest is read.
    const steps = parseCatalogueSteps(doc, base);
    let step = steps.next();
    while (!step.done) {
      if (early) await pause();
      step = steps.next();
    }
    const { catalogue, dropped } = step.value;
    const wasOffline = !store.serviceOnline;
    store.catalogueLoaded(catalogue);
    retries = 0;
    bridge.uiLog(`T7 catalogue_loaded elements=${catalogue.elements.length} dropped=${dropped} ms=${ms()}`);
    if (wasOffline) {
      void store.loadAccount();
      onCatalogueBack();
    } else if (early) onCatalogueReplaced();
  } catch (e) {
    // Part of a catalogue is not the catalogue: what was there before comes back.
    store.catalogueFailed((e as Error).message, early ? before : undefined);
    if (early) onCatalogueReplaced();
    bridge.uiLog(`catalogue_failed reason=${(e as Error).message}`);
    scheduleRetry();
  }
  store.catalogueSettled();
}

async function boot(): Promise<void> {
  const init = readInitialState();
  installPluginEventHandlers();
  installDragFileListener();
  installTextFocusReporting();
  installTooltips();
  installKeyboard(init.standalone);
  bridge.uiLog(`T6 ui_boot hostBpm=${init.currentHostBpm}`);

  const [config, settings, persisted] = await Promise.allSettled([api.loadConfig(), api.loadSettings(), api.loadPersistedState()]);
  const state = persisted.status === "fulfilled" ? persisted.value : null;
  if (config.status !== "fulfilled") bridge.uiLog(`config_failed reason=${config.reason}`);
  const service = config.status === "fulfilled" ? new ServiceClient(config.value.serviceBaseUrl) : null;
  const lost = store.restore(init, settings.status === "fulfilled" ? settings.value : null, state, service);

  const shell = new Shell();
  shell.applySettings();
  document.getElementById("app")!.replaceChildren(shell.root);
  let route: Route = parseRoute(location.pathname);
  shell.onRetry = () => void loadCatalogue().then(() => shell.show(route));
  onCatalogueBack = () => shell.show(route);
  // Browse follows the catalogue by itself and keeps its scroll position and focus.
  onCatalogueReplaced = () => route.name !== "browse" && shell.show(route);
  store.setRetry(() => void loadCatalogue());
  // Whichever request found the service gone, the page looks for it again by itself.
  store.on("service", () => !store.serviceOnline && scheduleRetry());

  // A large catalogue ends the splash with its first screen of rows; the rest follows.
  const catalogueShown = new Promise<void>((shown) => void loadCatalogue(shown).then(shown));
  await Promise.all([catalogueShown, store.refreshCache(), store.loadAccount()]);
  startRouter((r) => {
    route = r;
    shell.show(r);
  });
  if (store.playing) void store.refreshPeaks();

  document.getElementById("splash")?.remove();
  bridge.uiLog(`T8 splash_dismissed ms=${ms()}`);
  if (lost) {
    store.toast("error", "Your sign-in was not kept.", { label: "Sign in", run: () => store.beginSignIn() });
  }
  if (store.settings && !store.settings.onboardingCompleted) showOnboarding();
}

boot().catch((e) => {
  // Whatever went wrong, the user must not be left behind the plug-in's overlay.
  document.getElementById("splash")?.remove();
  document.getElementById("app")!.textContent = `The interface failed to start: ${(e as Error).message}`;
  bridge.uiLog(`boot_failed reason=${(e as Error).message}`);
  bridge.uiLog(`T8 splash_dismissed ms=${ms()} (after failure)`);
});

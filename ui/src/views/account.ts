// Sign-in with a device code: the page shows a short code, opens the service's verification page
// in the user's browser (openUrl) and polls until the sign-in is approved, denied or expired.
import { bridge } from "../bridge";
import { type DeviceGrant, ServiceError } from "../service";
import { store } from "../store";
import type { View } from "./browse";
import { h } from "./dom";

export function accountView(): View {
  const root = h("section", { class: "view account" }, h("h1", {}, "Account"));
  const body = h("div", { class: "account-body" });
  root.append(body);
  let pollTimer = 0;
  let disposed = false;

  const stopPolling = () => clearTimeout(pollTimer);

  const showSignedIn = () => {
    const a = store.account;
    body.replaceChildren(
      h("p", {}, "Signed in as ", h("strong", {}, a?.name || a?.email || "your account")),
      a?.email ? h("p", { class: "sub" }, a.email) : "",
      h("button", { type: "button", onclick: () => store.signOut() }, "Sign out"),
    );
  };

  const showSignedOut = (message = "") => {
    body.replaceChildren(
      h("p", {}, "Sign in to download every pack. Free packs work without an account."),
      message ? h("p", { class: "error", role: "alert" }, message) : "",
      h("button", { type: "button", class: "primary", onclick: () => void begin() }, "Sign in"),
    );
  };

  const showCode = (grant: DeviceGrant) => {
    body.replaceChildren(
      h("p", {}, "Confirm this code in your browser:"),
      h("div", { class: "user-code", "aria-label": "Sign-in code" }, grant.userCode),
      h("p", { class: "sub" }, "Waiting for confirmation…"),
      h(
        "div",
        { class: "row" },
        h("button", { type: "button", onclick: () => bridge.openUrl(grant.verificationUriComplete) }, "Open browser again"),
        h("button", { type: "button", class: "link", onclick: () => (stopPolling(), render()) }, "Cancel"),
      ),
    );
  };

  const begin = async () => {
    const svc = store.service;
    if (!svc) return showSignedOut("The catalogue service is not configured.");
    let grant: DeviceGrant;
    try {
      grant = await svc.startDeviceSignIn();
    } catch (e) {
      return showSignedOut(`Sign-in could not start: ${(e as Error).message}.`);
    }
    if (disposed) return;
    if (!grant.verificationUriComplete || !grant.userCode) return showSignedOut("The service sent no sign-in page.");
    showCode(grant);
    bridge.openUrl(grant.verificationUriComplete);
    const deadline = Date.now() + grant.expiresInS * 1000;
    let interval = grant.intervalS * 1000;
    const poll = async () => {
      if (disposed) return;
      if (Date.now() > deadline) return showSignedOut("The sign-in code expired. Start again.");
      try {
        const tokens = await svc.pollDeviceSignIn(grant.deviceCode);
        if (tokens) {
          await store.loadAccount();
          return render();
        }
      } catch (e) {
        const err = e as ServiceError;
        if (err.code === "slow_down") interval += 5000;
        else if (err.code === "expired_token") return showSignedOut("The sign-in code expired. Start again.");
        else if (err.code === "access_denied") return showSignedOut("The sign-in was declined.");
        else if (err.code !== "network") return showSignedOut(`Sign-in failed: ${err.message}.`);
      }
      pollTimer = window.setTimeout(poll, interval);
    };
    pollTimer = window.setTimeout(poll, interval);
  };

  const render = () => (store.account ? showSignedIn() : showSignedOut());
  const off = store.on("auth", render);
  render();
  return {
    root,
    dispose() {
      disposed = true;
      stopPolling();
      off();
    },
  };
}

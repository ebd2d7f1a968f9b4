// Sign-in with a device code: the page shows a short code and the address where to confirm it,
// opens that address in the user's browser (openUrl) and polls until the sign-in is approved,
// denied or expired. The polling belongs to the store, so leaving this view loses nothing.
import { bridge } from "../bridge";
import { store } from "../store";
import type { View } from "./browse";
import { copyText, h } from "./dom";

export function accountView(): View {
  const root = h("section", { class: "view account" }, h("h1", {}, "Account"));
  const body = h("div", { class: "account-body" });
  root.append(body);

  const showSignedIn = () => {
    const a = store.account;
    body.replaceChildren(
      a
        ? h("p", {}, "Signed in as ", h("strong", {}, a.name || a.email || "your account"))
        : h("p", { class: "unconfirmed" }, "Signed in. Your account's details show once the catalogue service can be reached again."),
      a?.email ? h("p", { class: "sub" }, a.email) : "",
      store.tokensMemoryOnly
        ? h(
            "p",
            { class: "notice memory-only", role: "alert" },
            "For this session only: your computer's keyring (such as GNOME Keyring or KWallet) could not keep your sign-in, so you will need to sign in again next time. To stay signed in, start your desktop's keyring.",
          )
        : "",
      h("button", { type: "button", onclick: () => store.signOut() }, "Sign out"),
    );
  };

  const showSignedOut = (message = "") => {
    body.replaceChildren(
      store.authNotice ? h("p", { class: "notice", role: "alert" }, store.authNotice) : "",
      h("p", {}, "Sign in to download every pack. Free packs work without an account."),
      message ? h("p", { class: "error", role: "alert" }, message) : "",
      h("button", { type: "button", class: "primary", onclick: () => void store.startSignIn() }, "Sign in"),
    );
  };

  const showCode = () => {
    const grant = store.signIn!.grant!;
    const address = grant.verificationUri || grant.verificationUriComplete;
    const copied = h("span", { class: "sub", role: "status" });
    const copy = h("button", { type: "button", "aria-label": "Copy the address" }, "Copy");
    copy.addEventListener("click", async () => {
      copied.textContent = (await copyText(grant.verificationUriComplete || address)) ? "Copied." : "Select the address and copy it.";
    });
    const failed = store.signIn!.browserFailed === true;
    body.replaceChildren(
      failed
        ? h("p", { class: "error", role: "alert" }, "Your browser could not be opened. Open a browser yourself, go to this address and enter the code:")
        : h("p", {}, "Your browser should open the sign-in page. Confirm this code there:"),
      h("div", { class: "user-code", "aria-label": "Sign-in code" }, grant.userCode),
      failed ? "" : h("p", { class: "sub" }, "If no browser opened, go to this address and enter the code:"),
      h("div", { class: "row address" }, h("code", { class: "verify-address" }, address), copy, copied),
      h("p", { class: "sub" }, "Waiting for confirmation… You can keep browsing; the sign-in completes in the background."),
      h(
        "div",
        { class: "row" },
        h("button", { type: "button", onclick: () => bridge.openUrl(grant.verificationUriComplete) }, "Open browser again"),
        h("button", { type: "button", class: "link", onclick: () => store.cancelSignIn() }, "Cancel"),
      ),
    );
  };

  const render = () => {
    const s = store.signIn;
    if (store.signedIn) showSignedIn();
    else if (s?.state === "waiting" && s.grant) showCode();
    else if (s?.state === "starting") body.replaceChildren(h("p", { class: "sub" }, "Starting sign-in…"));
    else showSignedOut(s?.state === "failed" ? s.message : "");
  };
  const offs = [store.on("auth", render), store.on("signin", render)];
  render();
  return {
    root,
    dispose() {
      offs.forEach((o) => o());
    },
  };
}

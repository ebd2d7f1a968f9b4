#pragma once

namespace alc
{
/** The page script that keeps hover highlighting honest inside a host window.

    It rewrites every top-level `:hover` style rule to the class selector ".quilo-hover" (same
    index, so cascade order and specificity are kept), moves that class along the element chain
    under the reported cursor (`window.__quilo_hover(x, y)`) and drops it while the wheel turns
    (`window.__quilo_scroll(x, y)`), landing again 120 ms after the last wheel event.

    The text also carries the feeder that calls those two functions. On Linux the cursor and the
    wheel reach the web view's own (embedded) window, never the plug-in's, so the feeder lives in
    the page: pointer and wheel listeners throttled like the native bridge (one call per 8 ms
    shared by hover and scroll, positions with one decimal). Without a feeder, rewritten rules
    would never match again, so the two are only ever handed out together.

    Constant, null-terminated; install as a user script so that it runs in every page load.
    Any thread. */
const char* getHoverPolyfillJavaScript() noexcept;
} // namespace alc

/*
 * Holds, as one constant string, a page script that imitates hover with a class, and hands out a
 * pointer to it. In the page, a mousemove stores its position and asks for a hover call: if 8 ms
 * have passed, __quilo_hover runs at once, else one trailing timer delivers the newest position.
 * That call compares the element chain under the point with the previous one and touches only the
 * elements that entered or left. A wheel event clears the class through __quilo_scroll, and until
 * its settle timer fires, __quilo_hover just records positions. Both event paths share lastEvalMs.
 */
#include "platform/HoverPolyfill.h"

namespace alc
{
namespace
{
// Kept in ES5 so that older WebKitGTK builds parse it. Installed once per page: a second
// injection into the same document finds __quilo_hover and stops.
constexpr const char* kHoverScript = R"JS((function () {
  'use strict';
  if (window.__quilo_hover) return;

  var HOVER_CLASS = 'quilo-hover';
  var HOVER_SELECTOR = '.quilo-hover';
  var SCROLL_SETTLE_MS = 120;

  // ---- rule rewriting ---------------------------------------------------------------------
  function rewriteSheet(sheet) {
    var rules;
    try { rules = sheet.cssRules; } catch (e) { return; }  // cross-origin: unreadable
    if (!rules) return;

    var found = [];
    for (var i = 0; i < rules.length; i++) {
      var selector = rules[i].selectorText;
      if (typeof selector !== 'string') continue;  // grouping rules are not looked at
      if (selector.indexOf(':hover') === -1) continue;
      if (selector.indexOf(HOVER_SELECTOR) !== -1) continue;
      found.push({ index: i, text: rules[i].cssText.split(':hover').join(HOVER_SELECTOR) });
    }

    // Last to first, so the indices of the rules still to do stay valid.
    for (var k = found.length - 1; k >= 0; k--) {
      try { sheet.insertRule(found[k].text, found[k].index); } catch (e) { continue; }
      try { sheet.deleteRule(found[k].index + 1); } catch (e) { /* old rule stays */ }
    }
  }

  function rewriteAll() {
    var sheets = document.styleSheets;
    for (var s = 0; s < sheets.length; s++) rewriteSheet(sheets[s]);
  }

  var rewritePending = false;
  function requestRewrite() {
    if (rewritePending) return;
    rewritePending = true;
    window.requestAnimationFrame(function () {
      rewritePending = false;
      rewriteAll();
    });
  }

  if (document.readyState === 'loading')
    document.addEventListener('DOMContentLoaded', requestRewrite);
  else
    requestRewrite();

  // At document start there may be no root element yet; the document itself sees the same
  // subtree changes.
  new MutationObserver(requestRewrite)
    .observe(document.documentElement || document, { childList: true, subtree: true });

  // ---- hover state ------------------------------------------------------------------------
  var hovered = [];
  var lastX = -1, lastY = -1;
  var settleTimer = null;

  function chainAt(x, y) {
    var chain = [];
    var root = document.documentElement;
    var node = document.elementFromPoint(x, y);
    while (node && node !== root) {
      if (node.nodeType === 1) chain.push(node);
      node = node.parentNode;
    }
    return chain;
  }

  window.__quilo_hover = function (x, y) {
    lastX = x; lastY = y;
    if (settleTimer !== null) return;
    var chain = chainAt(x, y);
    var i;
    for (i = 0; i < hovered.length; i++)
      if (chain.indexOf(hovered[i]) === -1) hovered[i].classList.remove(HOVER_CLASS);
    for (i = 0; i < chain.length; i++)
      if (hovered.indexOf(chain[i]) === -1) chain[i].classList.add(HOVER_CLASS);
    hovered = chain;
  };

  window.__quilo_scroll = function (x, y) {
    lastX = x; lastY = y;
    for (var i = 0; i < hovered.length; i++) hovered[i].classList.remove(HOVER_CLASS);
    hovered = [];
    if (settleTimer !== null) clearTimeout(settleTimer);
    settleTimer = setTimeout(function () {
      settleTimer = null;
      window.__quilo_hover(lastX, lastY);
    }, SCROLL_SETTLE_MS);
  };

  // ---- feeder -----------------------------------------------------------------------------
  // The page's own pointer and wheel events, throttled like the native bridge: one call per
  // 8 ms shared by hover and scroll; skipped moves still update the position, and the last
  // skipped one is delivered when the 8 ms are up, so a cursor that comes to rest is never left
  // with the hover of where it was a moment before. clientX/clientY are in the viewport space
  // that elementFromPoint takes, with or without CSS page zoom.
  var EVAL_INTERVAL_MS = 8;
  var lastEvalMs = -1e9;
  var feedX = -1, feedY = -1;
  var evalCount = 0;
  var trailingTimer = null;

  function oneDecimal(v) { return Math.round(v * 10) / 10; }

  function pageZoom() {
    var root = document.documentElement;
    var z = root ? parseFloat(root.style.zoom) : NaN;
    return z > 0 ? z : 1;
  }

  function report(text) {
    var juce = window.__JUCE__;
    if (juce && juce.backend && juce.backend.emitEvent)
      juce.backend.emitEvent('uiLog', { msg: text });
  }

  function hoverWhenAllowed() {
    var wait = EVAL_INTERVAL_MS - (performance.now() - lastEvalMs);
    if (wait > 0) {
      if (trailingTimer === null)
        trailingTimer = setTimeout(function () {
          trailingTimer = null;
          hoverWhenAllowed();
        }, Math.max(1, Math.ceil(wait)));
      return;
    }
    if (trailingTimer !== null) { clearTimeout(trailingTimer); trailingTimer = null; }
    lastEvalMs = performance.now();
    window.__quilo_hover(feedX, feedY);
    var n = evalCount++;
    if (n < 5 || (n + 1) % 200 === 0)
      report('[HOVER] bridge eval #' + (n + 1) + ' zoom=' + pageZoom().toFixed(2) +
             ' css=(' + feedX.toFixed(1) + ',' + feedY.toFixed(1) + ')');
  }

  window.addEventListener('mousemove', function (e) {
    feedX = oneDecimal(e.clientX);
    feedY = oneDecimal(e.clientY);
    hoverWhenAllowed();
  }, { capture: true, passive: true });

  window.addEventListener('wheel', function () {
    if (feedX < 0) return;
    var now = performance.now();
    if (now - lastEvalMs < EVAL_INTERVAL_MS) return;
    lastEvalMs = now;
    // The scroll's settle brings hover back at the latest position; no separate trailing move.
    if (trailingTimer !== null) { clearTimeout(trailingTimer); trailingTimer = null; }
    window.__quilo_scroll(feedX, feedY);
  }, { capture: true, passive: true });
})();
)JS";
} // namespace

// The rewriting half of the script can run again and again: a rule that already holds the hover
// class is skipped, and requests made before the next animation frame collapse into one pass. The
// observer watches added and removed nodes, not attributes, so moving the class around does not
// trigger it. A new rule goes in before the old one is removed, so a rejected insert leaves the
// old rule in place: for a match at index 3, the copy lands at 3, the original shifts to 4 and 4
// is deleted.
const char* getHoverPolyfillJavaScript() noexcept
{
    // The literal has static storage, so the pointer stays valid for the whole program and the
    // caller must not free it. Timing as an example: a move evaluated at 100 ms and a next one at
    // 103 leave a wait of 5, so a timer is set; a move at 105 only replaces the stored position,
    // and the timer sends that one at about 108. A wheel event at 105 would be dropped without
    // cancelling that timer, and one that comes before any move is ignored because feedX is still
    // -1.
    return kHoverScript;
}
} // namespace alc

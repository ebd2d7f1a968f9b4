/*
 * Gives the canvas behind a page a chosen colour through a style rule that a script adds to the
 * page. The same script text serves for installing ahead of page loads and for running in the page
 * that is loaded now, which needs a native window.
 */
#include "platform/WindowChrome.h"

#include "core/DiagnosticLog.h"

namespace alc
{
juce::String getUnderPageBackgroundJavaScript(juce::Colour colour)
{
    // Alpha is forced to opaque and left out of the text, so the rule gets six digits, such as
    // #1a2b3c. In the script, update() disables the rule before reading the computed backgrounds;
    // otherwise it would take its own colour for the page's and switch itself off. The pending
    // flag folds a burst of mutations into one check per animation frame. If there is no element
    // to hold the style yet, installing waits for DOMContentLoaded.
    const auto hex = "#" + colour.withAlpha(1.0f).toDisplayString(false).toLowerCase();
    // The rule colours the root element, and a root background stops the body's background
    // from reaching the canvas: so it is switched off whenever the page's own html or body
    // paint a background, and looked at again when the page changes its styles or classes.
    return R"JS((function () {
  if (window.__quilo_underPage) return;
  window.__quilo_underPage = true;
  var css = ':where(html){background-color:)JS" +
           hex + R"JS(}';
  var style = null, pending = false;
  function transparent(c) { return !c || c === 'transparent' || /^rgba\(.*,\s*0\)$/.test(c); }
  function update() {
    pending = false;
    if (!style) return;
    var root = document.documentElement, body = document.body;
    style.disabled = true;
    var own = (root && !transparent(getComputedStyle(root).backgroundColor)) ||
              (body && !transparent(getComputedStyle(body).backgroundColor));
    style.disabled = !!own;
  }
  function later() { if (!pending) { pending = true; requestAnimationFrame(update); } }
  function install() {
    var parent = document.head || document.documentElement;
    if (!parent) return false;
    style = document.createElement('style');
    style.id = 'quilo-under-page';
    style.textContent = css;
    parent.insertBefore(style, parent.firstChild);
    new MutationObserver(later).observe(document, { childList: true, subtree: true });
    return true;
  }
  function watchRootAndBody() {
    var watch = new MutationObserver(later);
    if (document.documentElement) watch.observe(document.documentElement, { attributes: true });
    if (document.body) watch.observe(document.body, { attributes: true });
    update();
  }
  if (!install()) document.addEventListener('DOMContentLoaded', function () { install(); update(); });
  if (document.readyState === 'loading') document.addEventListener('DOMContentLoaded', watchRootAndBody);
  else watchRootAndBody();
  window.addEventListener('load', update);
})();
)JS";
}

void tintWebViewUnderPageBackground(PageScriptTarget& target, juce::Colour colour)
{
    if (!target.hasNativeWindow())
        return;
    // The script returns early where its window flag is already set, so a page that has run it
    // keeps its first rule and colour.
    target.evaluateScript(getUnderPageBackgroundJavaScript(colour));
    diagLogf("[STARTUP] setUnderPageBackgroundColor applied (linux, page style)");
}

void tintWebViewUnderPageBackground(juce::WebBrowserComponent& webView, juce::Colour colour)
{
    WebViewScriptTarget target(webView);
    tintWebViewUnderPageBackground(target, colour);
}
} // namespace alc

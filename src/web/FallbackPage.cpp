// The page served for "index.html" when the interface folder has none: our own markup, style
// and script, no external references. It asks for the settings endpoint to show that the
// plug-in answers.
#include "web/FallbackPage.h"

namespace alc
{
// Returns a pointer to a string literal, which lives as long as the module and is never freed by
// the caller. ResourceProvider::loadUiFile falls back to it for "index.html", and so also for a
// dotless route such as "library/crates" that matches no file.
const char* getFallbackPageHtml() noexcept
{
    // The raw string ends only at its closing delimiter, so the quotes and backslashes of the page
    // need no escaping. The text holds non-ASCII dashes: this source must stay UTF-8 to match the
    // meta charset and the fromUTF8 call in loadUiFile. The script's fetch path starts with a
    // slash, so it reaches the endpoint even when the page is served for a nested route. A failed
    // request or a body that is not JSON ends in the catch handler, which shows the error's
    // message instead of the settings.
    return R"QUILOPAGE(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>Cratewell</title>
<style>
  html, body { height: 100%; margin: 0; }
  body {
    background: #151517;
    color: #EDECEC;
    font-family: Inter, -apple-system, BlinkMacSystemFont, "Segoe UI", system-ui, sans-serif;
    display: flex;
    align-items: center;
    justify-content: center;
  }
  main {
    display: flex;
    flex-direction: column;
    align-items: center;
    gap: 10px;
    padding: 24px;
    width: 100%;
    box-sizing: border-box;
  }
  h1 { font-size: 18px; font-weight: 650; margin: 0; line-height: 1.2; }
  .sub { font-size: 13px; color: #828293; margin: 0; text-align: center; }
  #status { font-size: 12px; color: #9DDDF0; margin: 4px 0 0 0; }
  #preview {
    font-family: ui-monospace, SFMono-Regular, Menlo, Consolas, monospace;
    font-size: 11px;
    color: #B7B7C0;
    background: #222224;
    border: 1px solid #303032;
    border-radius: 8px;
    padding: 16px;
    width: 100%;
    max-width: 380px;
    max-height: 400px;
    overflow: auto;
    white-space: pre-wrap;
    word-break: break-word;
    box-sizing: border-box;
    margin: 0;
  }
</style>
</head>
<body>
<main>
  <h1>Cratewell</h1>
  <p class="sub">Angular UI not built yet — showing library index</p>
  <p id="status">Loading library...</p>
  <pre id="preview"></pre>
</main>
<script>
(function () {
  var statusLine = document.getElementById("status");
  var preview = document.getElementById("preview");
  function show(status, text) {
    statusLine.textContent = status;
    preview.textContent = text;
  }
  fetch("/api/global-settings.json")
    .then(function (response) { return response.text(); })
    .then(function (body) {
      var settings = JSON.parse(body);
      show("Plugin running — build vst-ui to see the library",
           JSON.stringify(settings, null, 2));
    })
    .catch(function (error) {
      show("Plugin running", String(error && error.message ? error.message : error));
    });
})();
</script>
</body>
</html>
)QUILOPAGE";
}
} // namespace alc

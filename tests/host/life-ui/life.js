// The page of the editor-life tests: a solid colour the test finds on the screen, and requests
// to the loopback server that say which page is up and that it still runs (the server records
// every request; the plug-in's log may drop lines under a burst), and a key handed on to the
// host with each tick.
(function () {
  "use strict";
  var page = Math.random().toString(36).slice(2, 10);
  var backend = window.__JUCE__.backend;
  // Ends the editor's loading overlay, as the real page does when its splash has gone.
  backend.emitEvent("uiLog", { msg: "T8 splash_dismissed" });
  function ping(path) { new Image().src = server + path + "?page=" + page; }

  var server = "";
  fetch("life-config.json").then(function (r) { return r.json(); }).then(function (config) {
    server = config.server;
    ping("/life/up");
    setInterval(function () {
      ping("/life/tick");
      // A key the page does not use, as the page's key script hands it on: the host's window
      // must get it.
      backend.emitEvent("hostKey", { type: "down", code: "Space" });
      backend.emitEvent("hostKey", { type: "up", code: "Space" });
    }, 100);
  });
})();

// The page each instance's editor shows during the host soak. On every load it puts the
// plug-in to work (a loop to play, renders to prefetch, a track to download) and then tells the
// test it is up by requesting the loopback server's /soak/up (the server records every request;
// the plug-in's log may drop lines under a burst, so it is not the channel to count on).
(function () {
  "use strict";
  var backend = window.__JUCE__.backend;
  function emit(name, payload) { backend.emitEvent(name, payload === undefined ? {} : payload); }
  function ping(path) { new Image().src = server + path; }

  var server = "";
  fetch("soak-config.json").then(function (r) { return r.json(); }).then(function (config) {
    server = config.server;
    var n = Math.floor(Math.random() * config.tracks);
    emit("uiLog", { msg: "SOAK page track=" + n });
    emit("setWorkingSet", { urls: [server + "/prefetch/a.ogg", server + "/prefetch/b.ogg"], currentUrl: "" });
    emit("playElement", { urlTemplate: server + "/renders/loop_{bpm}.ogg", availableBpms: [120, 125], trackId: "soak-loop" });
    emit("downloadTrackToCache", { url: server + "/tracks/t" + n + ".zip", fileName: "t" + n + ".zip", trackId: "t" + n });
    ping("/soak/up");
  }).catch(function (e) { emit("uiLog", { msg: "SOAK error " + e }); });
})();

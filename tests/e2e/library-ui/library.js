// The library's offline preview, run by a page inside the plug-in's web view with no catalogue
// service: the page lists the track cache from the plug-in's own endpoint, plays a free track
// from its files, and, once the host's tempo has moved, deletes it. Findings go back as uiLog
// messages starting with "E2E library ", which the test reads from the diagnostics log.
(function () {
  "use strict";
  var backend = window.__JUCE__.backend;
  function emit(name, payload) { backend.emitEvent(name, payload === undefined ? {} : payload); }
  function report(text) {
    document.getElementById("log").textContent += text + "\n";
    emit("uiLog", { msg: "E2E library " + text });
  }

  var nextResultId = 1;
  var pending = {};
  backend.addEventListener("__juce__complete", function (e) {
    var resolve = pending[e.promiseId];
    delete pending[e.promiseId];
    if (resolve) resolve(e.result);
  });
  function call(name, params) {
    return new Promise(function (resolve) {
      var id = nextResultId++;
      pending[id] = resolve;
      emit("__juce__invoke", { name: name, params: params, resultId: id });
    });
  }

  var track = null;
  ["playbackStarted", "playbackStopped", "audioLoadFailed"].forEach(function (name) {
    backend.addEventListener(name, function (p) { report("event " + name + " " + JSON.stringify(p === undefined ? null : p)); });
  });
  var deleting = false;
  backend.addEventListener("bpmChanged", function (p) {
    report("event bpmChanged " + JSON.stringify(p));
    if (deleting || !track) return;
    deleting = true;
    call("deleteCachedTrack", [track.id]).then(function (r) { report("deleted " + JSON.stringify(r)); });
  });

  function list() {
    fetch("/api/cached-tracks.json", { cache: "no-store" })
      .then(function (r) { return r.json(); })
      .then(function (tracks) {
        track = tracks.filter(function (t) { return t.id === "quilo-free-dusk-pad"; })[0] || null;
        var element = track && track.elements.filter(function (e) { return e.playable; })[0];
        if (!element) return void setTimeout(list, 100); // the seeder has not got there yet
        report("listed " + JSON.stringify({ pack: track.pack, bpm: element.bpm, bpmSource: element.bpmSource, key: element.key, clip: element.clip }));
        emit("playCachedElement", { trackId: track.id, clip: element.clip });
      })
      .catch(function (e) { report("error " + e); });
  }
  emit("uiLog", { msg: "page T8 splash_dismissed" });
  list();
})();

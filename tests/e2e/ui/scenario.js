// The end-to-end scenario, run by the page inside the plug-in's web view. Every finding goes
// back through the bridge as a uiLog message starting with "E2E ", which the test reads from
// the plug-in's diagnostics log. Steps that need the host (tempo changes, the drag) wait for
// events; the test drives the host and the mouse.
(function () {
  "use strict";
  var backend = window.__JUCE__.backend;

  function emit(name, payload) { backend.emitEvent(name, payload === undefined ? {} : payload); }
  function report(text) {
    document.getElementById("log").textContent += text + "\n";
    emit("uiLog", { msg: "E2E " + text });
  }

  // Native functions: "__juce__invoke" out, "__juce__complete" back.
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

  // Every plug-in event is reported once per occurrence (progress only the first time), and
  // waiters can wait for the next occurrence of a name.
  var waiters = {};
  var progressSeen = false;
  var startedSeen = false;
  var events = ["seedingComplete", "playbackProgress", "playbackStopped", "playbackStarted", "trackPlayLatency",
                "audioLoadFailed", "bpmChanged", "bpmMismatch", "trackCached", "trackCacheFailed", "dragFailed",
                "packIntegrityFail", "dragFileReady"];
  events.forEach(function (name) {
    backend.addEventListener(name, function (payload) {
      // Progress is reported once, the first time after a start (the poll that sees the first
      // block already sends a progress before its "playbackStarted").
      if (name === "playbackStarted") startedSeen = true;
      var isProgress = name === "playbackProgress";
      if (!isProgress || (startedSeen && !progressSeen))
        report("event " + name + " " + JSON.stringify(payload === undefined ? null : payload));
      if (isProgress && startedSeen) progressSeen = true;
      var list = waiters[name] || [];
      waiters[name] = [];
      list.forEach(function (w) { w(payload); });
    });
  });
  function next(name) { return new Promise(function (resolve) { (waiters[name] = waiters[name] || []).push(resolve); }); }
  function sleep(ms) { return new Promise(function (r) { setTimeout(r, ms); }); }

  async function fetchText(path) {
    var r = await fetch(path);
    return { status: r.status, type: r.headers.get("Content-Type"), text: await r.text() };
  }

  // The drag: the plug-in picks the file on pointer down; the page's own drag carries it.
  var dragUri = "";
  backend.addEventListener("dragFileReady", function (p) { dragUri = p.fileUri; });
  var dragEl = document.getElementById("drag");
  dragEl.addEventListener("mousedown", function () { emit("startDragCached", { trackId: "t1", fileName: "" }); });
  dragEl.addEventListener("dragstart", function (e) {
    if (!dragUri) { e.preventDefault(); report("dragstart without file"); return; }
    e.dataTransfer.effectAllowed = "copy";
    e.dataTransfer.setData("text/uri-list", dragUri);
    report("dragstart " + dragUri);
  });
  dragEl.addEventListener("dragend", function (e) {
    emit("stopPlayback");
    report("dragend effect=" + e.dataTransfer.dropEffect);
  });

  async function run() {
    var config = JSON.parse((await fetchText("e2e-config.json")).text);
    var server = config.server;

    var init = window.__JUCE__.initialisationData.__quilo__initialState;
    report("init " + JSON.stringify(init));

    var paths = ["api/persisted-state.json", "api/global-settings.json", "api/system-info.json",
                 "api/cached-track-ids", "api/cached-tracks-tonalities.json", "api/waveform-peaks",
                 "api/diagnostics-log", "library/some/route", "missing.png"];
    for (var i = 0; i < paths.length; ++i) {
      var r = await fetchText(paths[i]);
      var summary = paths[i] === "api/diagnostics-log" ? "hasCtorLine=" + r.text.includes("T0 editor_ctor")
                  : paths[i] === "library/some/route" ? "isThisPage=" + r.text.includes("scenario.js")
                  : r.text.replace(/\s+/g, "");
      report("endpoint " + paths[i] + " status=" + r.status + " type=" + r.type + " " + summary.substring(0, 300));
    }

    var seeded = next("seedingComplete");
    emit("uiLog", { msg: "page T8 splash_dismissed" });
    await seeded;

    // A call whose params is not an array once crashed the host (JUCE dereferenced it): it is
    // refused, and the next call is answered as usual.
    emit("__juce__invoke", { name: "posTestFetch", params: 0, resultId: 1000000 });
    // A message nested 200,000 levels deep (400 KB) once overflowed the host's stack in the
    // parser that reads every page message before the bridge: it is dropped, and the next call
    // is answered as usual.
    window.__JUCE__.postMessage("[".repeat(200000));
    report("deep message sent");
    report("peaksBefore " + JSON.stringify(await call("getWaveformPeaks", [])));
    emit("setWorkingSet", { urls: [server + "/prefetch/a.ogg", "", server + "/prefetch/b.ogg"], currentUrl: "" });
    var fetched = await call("posTestFetch", [server + "/fetch/body", "ns"]);
    report("posTestFetch ok=" + fetched.ok + " fetcher=" + fetched.fetcher + " bytes=" + fetched.bytes);

    // Preview against the loopback render server; the test changes the host tempo on cue.
    var started = next("playbackStarted");
    emit("playElement", { urlTemplate: server + "/renders/loop_{bpm}.ogg", availableBpms: [120, 125], trackId: "e2e-track" });
    await started;
    if (!progressSeen) await next("playbackProgress");
    report("cue tempo-change");
    await next("bpmChanged");
    report("cue tempo-out-of-range");
    await Promise.race([next("playbackStopped"), sleep(8000)]);
    var peaks = await call("getWaveformPeaks", []);
    report("peaksAfter count=" + peaks.length + " max=" + Math.max.apply(null, peaks.concat([0])).toFixed(3));

    emit("setVolume", { volume: 0.33 });
    emit("saveTokens", { at: "tok-a", rt: "tok-r" });
    emit("saveFilterState", { state: "{\"key\":\"Am\"}" });
    emit("completeOnboarding");
    await sleep(200);
    report("persisted " + (await fetchText("api/persisted-state.json")).text.replace(/\s+/g, ""));
    emit("setEditorSize", { factor: 1.25 });
    await sleep(300);
    emit("setEditorSize", { factor: 1.0 });
    await sleep(300);
    report("cue settings-done");

    var tracks = ["slip", "symlink", "notzip", "audio", "t1"];
    for (var t = 0; t < tracks.length; ++t) {
      var done = Promise.race([next("trackCached"), next("trackCacheFailed")]);
      emit("downloadTrackToCache", { url: server + "/tracks/" + tracks[t] + ".zip", fileName: tracks[t] + ".zip", trackId: tracks[t] });
      await done;
    }
    report("ids " + (await fetchText("api/cached-track-ids")).text.replace(/\s+/g, ""));

    var again = next("playbackStarted");
    emit("playElement", { urlTemplate: server + "/renders/loop_{bpm}.ogg", availableBpms: [120, 125], trackId: "e2e-track" });
    await again;
    report("cue drag");
  }

  run().catch(function (e) { report("error " + e); });
})();

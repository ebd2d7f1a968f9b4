// The page for real inside the plug-in: the built VST3 in our test host's editor window on a
// private Xvfb display (run under tests/e2e/with-xvfb.sh), against the stand-in service with the
// demo content. Browse → play → download → drag (the clip, and a WAV of a loop not downloaded), checked in the plug-in's diagnostics log and the
// host's output report; prints the start-up and play-latency figures.
import { type ChildProcess, execFileSync, spawn } from "node:child_process";
import { appendFileSync, cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterAll, beforeAll, expect, it } from "vitest";
import { type RunningService, repoRoot, startService } from "../support/service";

const bundle = process.env.QUILO_TEST_BUNDLE ?? "";
const testhost = process.env.QUILO_TESTHOST ?? "";
const democontent = process.env.QUILO_DEMOCONTENT ?? "";
const ready = !!(bundle && testhost && democontent && process.env.DISPLAY);

// Where the 410x700 editor at the screen's top-left puts the first row's controls.
const kFirstRow = { play: [27, 191], action: [338, 191] };
const kSecondRowPlay = [27, 243];
const kClearFilters = [336, 129];
const kRailLibrary = [388, 106];

let dir = "";
let home = "";
let svc: RunningService;
let host: ChildProcess;

const logFile = () => join(home, "Music/Cratewell/diagnostics.log");
const log = () => (existsSync(logFile()) ? readFileSync(logFile(), "utf8") : "");
const click = ([x, y]: number[], how = ["click", "1"]) => execFileSync("xdotool", ["mousemove", String(x), String(y), ...how]);

async function waitForLog(re: RegExp, timeoutMs = 20000): Promise<RegExpMatchArray> {
  const deadline = Date.now() + timeoutMs;
  for (;;) {
    const m = log().match(re);
    if (m) return m;
    if (Date.now() > deadline) throw new Error(`log has no ${re} after ${timeoutMs} ms:\n${log().slice(-3000)}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function report(): Promise<Record<string, string>> {
  const file = join(dir, "report");
  writeFileSync(file, "");
  appendFileSync(join(dir, "control"), "report\n");
  const deadline = Date.now() + 5000;
  while (!readFileSync(file, "utf8").trim() && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
  return Object.fromEntries(readFileSync(file, "utf8").trim().split(/\s+/).map((kv) => kv.split("=")));
}

beforeAll(async () => {
  if (!ready) return;
  dir = mkdtempSync(join(tmpdir(), "quilo-inplugin-"));
  home = join(dir, "home");
  // Onboarding has its own page test; here the first start is already behind the user, who
  // left a search for "beat" in place: only the two beats are in view, and prefetched.
  mkdirSync(join(home, ".config/QuiloPlugin"), { recursive: true });
  writeFileSync(
    join(home, ".config/QuiloPlugin/settings.json"),
    JSON.stringify({ onboardingCompleted: true, filterStateJson: JSON.stringify({ v: 1, q: "beat" }) }),
  );
  execFileSync(democontent, ["--out", join(dir, "content"), "--quick"], { stdio: "ignore" });
  svc = await startService(["--content", join(dir, "content")]);
  // The page finds the service through the config file the build wrote; point a copy of the
  // bundle at this run's service.
  const copy = join(dir, "Quilo Plugin.vst3");
  cpSync(bundle, copy, { recursive: true });
  writeFileSync(join(copy, "Contents/Resources/ui/config.json"), JSON.stringify({ serviceBaseUrl: svc.base }));
  writeFileSync(join(dir, "control"), "");
  host = spawn(testhost, ["editor", copy, "--seconds", "120", "--control", join(dir, "control"), "--report", join(dir, "report"), "--playing", "--tempo", "100"], {
    env: { ...process.env, HOME: home },
    stdio: "ignore",
  });
}, 120000);

afterAll(async () => {
  if (host && host.exitCode === null) {
    appendFileSync(join(dir, "control"), "quit\n");
    await new Promise((r) => {
      const t = setTimeout(() => (host.kill("SIGKILL"), r(null)), 10000);
      host.once("exit", () => (clearTimeout(t), r(null)));
    });
  }
  await svc?.stop();
});

it.skipIf(!ready)("browse, play, download and drag in the plug-in's editor", async () => {
  const splash = await waitForLog(/\[UI\] T8 splash_dismissed ms=(\d+) c_rel_ms=([\d.]+)/, 60000);
  expect(log()).toMatch(/T7 catalogue_loaded elements=4 dropped=0/);
  await new Promise((r) => setTimeout(r, 1500)); // let the working set prefetch

  click(kFirstRow.play);
  await waitForLog(/handlePlayElement: hostBpm=100 rendersCount=2 templateHead=http:\/\/127\.0\.0\.1:\d+\/renders\/night-drive-beat\/\{bpm\}\.ogg range=90\.\.100/);
  const first = await waitForLog(/play_latency trackId=night-drive-beat loadMs=(\d+) cacheHit=(\w+) prefetchHit=(\w+)/);
  await new Promise((r) => setTimeout(r, 500));
  expect(Number((await report()).peak)).toBeGreaterThan(0.05);

  // Clearing the search brings the basslines into view; playing one at once beats the
  // prefetcher, which hears of them only once the list has rested.
  click(kClearFilters);
  click(kSecondRowPlay);
  const second = await waitForLog(/play_latency trackId=night-drive-bassline loadMs=(\d+) cacheHit=(\w+) prefetchHit=(\w+)/);

  click(kFirstRow.action);
  await waitForLog(/\[CACHE\] download ok: night-drive-beat/);
  expect(log()).toMatch(/\[CACHE\] extracted zip for: night-drive-beat/);
  expect(existsSync(join(home, ".config/QuiloPlugin/track-cache/night-drive-beat/Night Drive Beat/Samples"))).toBe(true);

  await new Promise((r) => setTimeout(r, 1000)); // the row turns into a drag handle
  click(kFirstRow.action, ["mousedown", "1"]);
  await waitForLog(/\[DRAG\] startCached: night-drive-beat/);
  execFileSync("xdotool", ["mouseup", "1"]);
  expect(log()).toMatch(/\[DRAG\] element file: .*night-drive-beat\/Night Drive Beat\/NightDrive_Beat_100\.alc/);

  // A real drag of the row onto a GTK drop target, the way a user drags into the host: the
  // plug-in checks the clip again on this second press too, and the drop receives the clip.
  const dropped = join(dir, "dropped.txt");
  const target = spawn("/usr/bin/python3", [join(repoRoot, "tests/e2e/drop_target.py"), "600", "100", "300", "300", dropped], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    await new Promise<void>((ok, fail) => {
      target.stdout!.on("data", (d) => String(d).includes("drop-target-ready") && ok());
      target.once("exit", () => fail(new Error("drop target exited")));
    });
    execFileSync("xdotool", ["mousemove", "200", String(kFirstRow.action[1]), "mousedown", "1"]);
    await waitForLog(/(\[DRAG\] startCached: night-drive-beat[\s\S]*){2}/);
    await waitForLog(/(\[UI\] drag_ready trackId=night-drive-beat[\s\S]*){2}/);
    // The pointer travels like a hand would (pacing of the gesture, not a wait for a result).
    for (let step = 1; step <= 12; step++) {
      execFileSync("xdotool", ["mousemove", String(200 + step * 45), String(191 + step * 5)]);
      await new Promise((r) => setTimeout(r, 60));
    }
    for (let wiggle = 0; wiggle < 5; wiggle++) {
      execFileSync("xdotool", ["mousemove", String(740 + wiggle * 4), String(250 + wiggle * 2)]);
      await new Promise((r) => setTimeout(r, 80));
    }
    execFileSync("xdotool", ["mouseup", "1"]);
    const deadline = Date.now() + 10000;
    while (!(existsSync(dropped) && readFileSync(dropped, "utf8").trim()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    expect(existsSync(dropped) ? readFileSync(dropped, "utf8").trim() : "").toMatch(/^file:\/\/.*\/night-drive-beat\/Night%20Drive%20Beat\/NightDrive_Beat_100\.alc$/);
  } finally {
    target.kill();
  }

  // The row below was never downloaded: its first drag carries a WAV of its loop as heard
  // (32 beats at the host's 100 BPM, at its 48 kHz) that the drop target can read; no download,
  // no second drag, and no text left selected in the page.
  // For the documentation: the editor inside the host, each row saying what its drag gives.
  if (process.env.QUILO_SCREENSHOTS)
    execFileSync("import", ["-window", "root", "-crop", "410x700+0+0", join(process.env.QUILO_SCREENSHOTS, "in-plugin-drag-labels.png")]);
  const droppedWav = join(dir, "dropped-wav.txt");
  const wavTarget = spawn("/usr/bin/python3", [join(repoRoot, "tests/e2e/drop_target.py"), "600", "100", "300", "300", droppedWav], { stdio: ["ignore", "pipe", "inherit"] });
  try {
    await new Promise<void>((ok, fail) => {
      wavTarget.stdout!.on("data", (d) => String(d).includes("drop-target-ready") && ok());
      wavTarget.once("exit", () => fail(new Error("drop target exited")));
    });
    execFileSync("xdotool", ["mousemove", "200", String(kSecondRowPlay[1]), "mousedown", "1"]);
    await waitForLog(/\[DRAG\] audio named: night-drive-bassline -> Night Drive Bassline - 100 BPM/);
    await waitForLog(/\[UI\] drag_ready trackId=night-drive-bassline kind=wav/);
    for (let step = 1; step <= 12; step++) {
      execFileSync("xdotool", ["mousemove", String(200 + step * 45), String(kSecondRowPlay[1] + step * 3)]);
      await new Promise((r) => setTimeout(r, 60));
    }
    for (let wiggle = 0; wiggle < 5; wiggle++) {
      execFileSync("xdotool", ["mousemove", String(740 + wiggle * 4), String(250 + wiggle * 2)]);
      await new Promise((r) => setTimeout(r, 80));
    }
    execFileSync("xdotool", ["mouseup", "1"]);
    await waitForLog(/\[DRAG\] audio written: night-drive-bassline file=Night Drive Bassline - 100 BPM[^\n]*\.wav/);
    const deadline = Date.now() + 10000;
    while (!(existsSync(droppedWav) && readFileSync(droppedWav, "utf8").trim()) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    const uri = existsSync(droppedWav) ? readFileSync(droppedWav, "utf8").trim() : "";
    expect(uri).toMatch(/^file:\/\/.*\/QuiloPlugin\/drag-audio\/Night%20Drive%20Bassline%20-%20100%20BPM.*\.wav$/);
    // Read back as any program would: Python's own WAV reader.
    const info = execFileSync("/usr/bin/python3", [
      "-c",
      "import sys, wave, urllib.parse\nw = wave.open(urllib.parse.unquote(urllib.parse.urlparse(sys.argv[1]).path))\nprint(w.getnchannels(), w.getsampwidth(), w.getframerate(), w.getnframes())",
      uri,
    ]).toString().trim();
    expect(info).toBe(`2 3 48000 ${(48000 * 1920) / 100}`);
    await waitForLog(/\[UI\] drag_end trackId=night-drive-bassline kind=wav selected=0/);
    expect(log()).not.toMatch(/\[CACHE\] download ok: night-drive-bassline/);
  } finally {
    wavTarget.kill();
  }

  // The Library lists the free tracks the seeder installed and the download.
  click(kRailLibrary);
  await waitForLog(/\[UI\] library_view tracks=3 /);

  console.log(
    `[BENCH] in plug-in: page start to T8 splash_dismissed=${splash[1]}ms (editor ctor to T8 c_rel_ms=${splash[2]}) | ` +
      `play to playbackStarted: in view for 1.5 s ${first[1]}ms (prefetchHit=${first[3]} cacheHit=${first[2]}), ` +
      `just shown ${second[1]}ms (prefetchHit=${second[3]} cacheHit=${second[2]})`,
  );
}, 180000);

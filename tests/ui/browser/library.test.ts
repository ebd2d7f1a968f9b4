// The local library: what the plug-in's track cache holds, with or without the catalogue service.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { screenshot, useHarness } from "../support/page";

const t = useHarness({ beforeAll, afterAll, beforeEach, afterEach }, ["--synthetic", "5000"]);

describe("library", () => {
  it("lists seeded and downloaded tracks with names, keys and tempos, and drags them", async () => {
    t.state.cachedIds = ["quilo-free-tide-pluck", "el-00002", "quilo-free-dusk-pad"];
    t.state.tonalities = { "quilo-free-tide-pluck": [5], "el-00002": [3], "quilo-free-dusk-pad": [1] };
    const page = await t.h.open("/library");
    const rows = page.locator(".lib-row");
    await expect.poll(() => rows.count()).toBe(3);
    const text = await rows.evaluateAll((rs) =>
      rs.map((r) => [r.querySelector(".name")!.textContent, r.querySelector(".sub")!.textContent, r.querySelector(".badge.key")!.textContent, r.querySelector(".badge.bpm")!.textContent]),
    );
    expect(text).toEqual([
      ["Dusk Pad", "Free track", "Am", "–"],
      ["House Keys 3", "House Pack 1", "Bm", "128"],
      ["Tide Pluck", "Free track", "C#m", "–"],
    ]);
    expect(await page.locator(".count").textContent()).toBe("3 of 3 downloaded");
    await screenshot(page, "library");

    await rows.nth(2).locator(".name").dispatchEvent("mousedown", { button: 0 });
    expect(await t.h.waitForCall("startDragCached")).toEqual({ trackId: "quilo-free-tide-pluck", fileName: "" });
    // A catalogue element plays from the library too.
    await rows.nth(1).locator("[data-act=play]").click();
    expect((await t.h.waitForCall("playElement")).trackId).toBe("el-00002");

    await page.getByRole("searchbox", { name: "Search the library" }).fill("pluck");
    await expect.poll(() => rows.count()).toBe(1);
  });

  it("works with the catalogue service unreachable", async () => {
    t.state.serviceBase = "http://127.0.0.1:9";
    t.state.cachedIds = ["quilo-free-dusk-pad"];
    const page = await t.h.open();
    await page.getByRole("link", { name: "Library" }).first().click();
    expect(new URL(page.url()).pathname).toBe("/library");
    await expect.poll(() => page.locator(".lib-row .name").textContent()).toBe("Dusk Pad");
    await screenshot(page, "library-offline");
  });

  // What the plug-in reads from the cached files: the two free tracks and a downloaded one.
  const freeTracks = [
    {
      id: "quilo-free-dusk-pad",
      pack: "Dusk Pad",
      elements: [{ name: "Dusk_Pad_Am_120", clip: "Dusk Pad/Dusk_Pad_Am_120.alc", sample: "Dusk Pad/Samples/Dusk Pad Am 120.wav", bpm: 120, bpmSource: "clip", key: "Am", playable: true }],
    },
    {
      id: "quilo-free-tide-pluck",
      pack: "Tide Pluck",
      elements: [{ name: "Tide_Pluck_C#m_124", clip: "Tide Pluck/Tide_Pluck_C#m_124.alc", sample: "Tide Pluck/Samples/Tide Pluck C#m 124.wav", bpm: 124, bpmSource: "clip", key: "C#m", playable: true }],
    },
    {
      id: "el-00002",
      pack: "House Pack",
      elements: [{ name: "Keys_Bm_128", clip: "House Pack/Keys_Bm_128.alc", sample: "House Pack/Samples/keys.wav", bpm: 128, bpmSource: "name", key: "Bm", playable: true }],
    },
  ];

  it("plays every cached track from its own files, with the service unreachable too", async () => {
    t.state.serviceBase = "http://127.0.0.1:9";
    t.state.cachedIds = freeTracks.map((f) => f.id);
    t.state.cachedTracks = freeTracks;
    const page = await t.h.open("/library");
    const rows = page.locator(".lib-row");
    await expect.poll(() => rows.count()).toBe(3);
    const text = await rows.evaluateAll((rs) =>
      rs.map((r) => [r.querySelector(".name")!.textContent, r.querySelector(".sub")!.textContent, r.querySelector(".badge.bpm")!.textContent, !!r.querySelector("[data-act=play]")]),
    );
    // Name, pack and tempo from the files; a play button on each, the downloaded one included.
    expect(text).toEqual([
      ["Dusk Pad", "Free track", "120", true],
      ["Keys", "House Pack", "128", true],
      ["Tide Pluck", "Free track", "124", true],
    ]);
    await rows.nth(2).locator("[data-act=play]").click();
    expect(await t.h.waitForCall("playCachedElement")).toEqual({ trackId: "quilo-free-tide-pluck", clip: "Tide Pluck/Tide_Pluck_C#m_124.alc" });
    await expect.poll(() => rows.nth(2).locator("[data-act=play]").textContent()).toBe("■");
    expect(await t.h.callsNamed("playElement")).toEqual([]);
    await screenshot(page, "library-offline-play");

    // The host leaves the synced range and comes back: the same cached clip plays again.
    await t.h.clearCalls();
    await t.h.emit("bpmMismatch", { bpm: 200 });
    await expect.poll(() => rows.nth(2).locator("[data-act=play]").textContent()).toBe("▶");
    await t.h.emit("bpmChanged", { bpm: 124 });
    expect(await t.h.waitForCall("playCachedElement")).toEqual({ trackId: "quilo-free-tide-pluck", clip: "Tide Pluck/Tide_Pluck_C#m_124.alc" });
  });

  it("previews the cached files even where the catalogue knows the track", async () => {
    t.state.cachedIds = ["el-00002"];
    t.state.cachedTracks = [freeTracks[2]];
    const page = await t.h.open("/library");
    await page.locator(".lib-row [data-act=play]").click();
    expect((await t.h.waitForCall("playCachedElement")).clip).toBe("House Pack/Keys_Bm_128.alc");
    expect(await t.h.callsNamed("playElement")).toEqual([]);
    // Files that cannot be played are not blamed on the connection.
    await t.h.emit("audioLoadFailed", { trackId: "el-00002" });
    await expect.poll(() => page.locator(".toast").first().textContent()).toContain("could not be played from its files");
  });

  it("gives a track of several clips a line per clip, each playing its own", async () => {
    t.state.serviceBase = "http://127.0.0.1:9";
    t.state.cachedIds = ["el-7"];
    t.state.cachedTracks = [
      {
        id: "el-7",
        pack: "Night Pack",
        elements: [
          { name: "Bass_Dm_100", clip: "Night Pack/Bass_Dm_100.alc", sample: "Night Pack/Samples/bass.wav", bpm: 100, bpmSource: "name", key: "Dm", playable: true },
          { name: "Lead_Am_100", clip: "Night Pack/Lead_Am_100.alc", sample: "Night Pack/Samples/lead.wav", bpm: 100, bpmSource: "clip", key: "Am", playable: true },
          { name: "Notes", clip: "Night Pack/Notes.alc", sample: "", bpm: 0, bpmSource: "", key: "", playable: false },
        ],
      },
    ];
    const page = await t.h.open("/library");
    const clips = page.locator(".lib-clip");
    await expect.poll(() => clips.count()).toBe(2);
    expect(await clips.locator(".name").allTextContents()).toEqual(["Bass", "Lead"]);
    expect(await page.locator(".lib-row .name").textContent()).toBe("Night Pack");
    await clips.nth(1).getByRole("button", { name: "Play Lead" }).click();
    expect(await t.h.waitForCall("playCachedElement")).toEqual({ trackId: "el-7", clip: "Night Pack/Lead_Am_100.alc" });
    await expect.poll(() => clips.nth(1).locator("button").textContent()).toBe("■");
    await screenshot(page, "library-clips");
    // The track's own button stops whichever of its clips plays.
    await page.locator(".lib-row [data-act=play]").click();
    await t.h.waitForCall("stopPlayback");
    await expect.poll(() => clips.nth(1).locator("button").textContent()).toBe("▶");
  });

  it("shows a track in its folder, and deletes it only once confirmed", async () => {
    t.state.cachedIds = ["quilo-free-dusk-pad", "quilo-free-tide-pluck"];
    t.state.cachedTracks = freeTracks.slice(0, 2);
    const page = await t.h.open("/library", undefined, { revealCachedTrack: { ok: true }, deleteCachedTrack: { ok: true } });
    const rows = page.locator(".lib-row");
    await expect.poll(() => rows.count()).toBe(2);

    await rows.nth(0).getByRole("button", { name: "Show Dusk Pad in its folder" }).click();
    expect((await t.h.waitForCall("revealCachedTrack")).args).toEqual(["quilo-free-dusk-pad"]);

    // Kept: nothing is asked of the plug-in.
    await rows.nth(1).getByRole("button", { name: "Delete Tide Pluck" }).click();
    const dialog = page.getByRole("dialog");
    await expect.poll(() => dialog.textContent()).toContain("nothing else is removed");
    await screenshot(page, "library-delete-confirm");
    await dialog.getByRole("button", { name: "Keep" }).click();
    expect(await t.h.callsNamed("deleteCachedTrack")).toEqual([]);
    expect(await rows.count()).toBe(2);

    await rows.nth(1).getByRole("button", { name: "Delete Tide Pluck" }).click();
    t.state.cachedIds = ["quilo-free-dusk-pad"];
    t.state.cachedTracks = freeTracks.slice(0, 1);
    await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
    expect((await t.h.waitForCall("deleteCachedTrack")).args).toEqual(["quilo-free-tide-pluck"]);
    await expect.poll(() => rows.count()).toBe(1);
    expect(await rows.locator(".name").textContent()).toBe("Dusk Pad");
  });

  it("keeps the track and says why when the plug-in refuses the delete", async () => {
    t.state.cachedIds = ["quilo-free-dusk-pad"];
    t.state.cachedTracks = freeTracks.slice(0, 1);
    const page = await t.h.open("/library", undefined, { deleteCachedTrack: { ok: false, error: "busy" } });
    await page.getByRole("button", { name: "Delete Dusk Pad" }).click();
    await page.getByRole("dialog").getByRole("button", { name: "Delete" }).click();
    await expect.poll(() => page.locator(".toast").first().textContent()).toContain("being downloaded");
    expect(await page.locator(".lib-row").count()).toBe(1);
  });

  it("says so when nothing is downloaded yet", async () => {
    const page = await t.h.open("/library");
    await expect.poll(() => page.locator(".library-list .empty").textContent()).toContain("Nothing downloaded yet");
  });
});

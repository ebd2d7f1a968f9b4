import { describe, expect, it } from "vitest";
import {
  type Element,
  defaultFilters,
  filterElements,
  formatSemitones,
  isStretchAudible,
  keyMatchFor,
  nameInPack,
  markFirst,
  restoreCollections,
  restorePrefs,
  shiftKey,
  stretchFor,
  nearestRender,
  parseCatalogue,
  renderUrl,
  restoreFilters,
  serializeFilters,
  tonalityName,
} from "../../../ui/src/catalogue";
import { parseRoute, routePath } from "../../../ui/src/router";

const base = "http://127.0.0.1:8787";

function doc(elements: object[], packs: object[] = [{ id: "p1", name: "Pack One", genre: "House", free: true }]) {
  return { format: "quilo-catalogue", version: 1, packs, elements };
}

const good = (over: object = {}) => ({
  id: "e1",
  packId: "p1",
  name: "Deep Chords",
  category: "Keys",
  key: "Am",
  bpm: 122,
  renders: { urlTemplate: "renders/e1/{bpm}.ogg", bpms: [126, 118, 122] },
  download: { fileName: "e1.zip" },
  ...over,
});

describe("parseCatalogue", () => {
  it("builds absolute render templates, sorted tempos and pack membership", () => {
    const { catalogue, dropped } = parseCatalogue(doc([good()]), base + "/");
    expect(dropped).toBe(0);
    const el = catalogue.elements[0];
    expect(el.renderTemplate).toBe(base + "/renders/e1/{bpm}.ogg");
    expect(el.renderBpms).toEqual([118, 122, 126]);
    expect(catalogue.packById.get("p1")!.elementIds).toEqual(["e1"]);
    expect(renderUrl(el, 118)).toBe(base + "/renders/e1/118.ogg");
  });

  it.each([
    ["an id with a dot (it would not survive as a route or cache folder)", { id: "a.b" }],
    ["an id with a slash", { id: "a/b" }],
    ["an unknown pack", { packId: "nope" }],
    ["a template without {bpm}", { renders: { urlTemplate: "renders/e1/x.ogg", bpms: [120] } }],
    ["no usable tempos", { renders: { urlTemplate: "r/{bpm}.ogg", bpms: [0, -3, 1.5, "x"] } }],
  ])("drops an element with %s and keeps the rest", (_why, over) => {
    const { catalogue, dropped } = parseCatalogue(doc([good(over), good({ id: "ok" })]), base);
    expect(dropped).toBe(1);
    expect(catalogue.elements.map((e) => e.id)).toEqual(["ok"]);
  });

  it("keeps absolute render URLs, spells keys the cache's way and ignores unknown ones", () => {
    const { catalogue } = parseCatalogue(
      doc(
        ["Bbm", "F#", "Ebmaj", "Cmin", "H", "Am7", 5].map((key, i) =>
          good({ id: "e" + i, key, renders: { urlTemplate: "https://cdn.example/x/{bpm}.ogg", bpms: [90] } }),
        ),
      ),
      base,
    );
    expect(catalogue.elements[0].renderTemplate).toBe("https://cdn.example/x/{bpm}.ogg");
    expect(catalogue.elements.map((e) => e.key)).toEqual(["A#m", "F#", "D#", "Cm", null, null, null]);
  });

  it("rejects a document that is not a catalogue", () => {
    expect(() => parseCatalogue({ packs: [] }, base)).toThrow(/not a catalogue/);
    expect(() => parseCatalogue(null, base)).toThrow();
  });
});

describe("nearestRender", () => {
  // The same choice as the plug-in's loader makes, so prefetching fetches what will be played.
  it.each([
    [[90, 100], 95, 90],
    [[90, 100], 96, 100],
    [[90, 100], 120, 100],
    [[90, 100], 80, 90],
    [[90, 100], 99.5, 100],
    [[90, 100], 0, 90],
    [[], 120, null],
  ])("renders %j at host %d → %s", (bpms, host, want) => {
    expect(nearestRender(bpms as number[], host)).toBe(want);
  });
});

describe("filters", () => {
  const { catalogue } = parseCatalogue(
    doc(
      [
        good({ id: "a", name: "Warm Pad", category: "Pad", key: "Am", bpm: 120 }),
        good({ id: "b", packId: "p2", name: "Dark Bass", category: "Bass", key: "Dm", bpm: 128 }),
        good({ id: "c", name: "Beat", category: "Drums", key: null, bpm: 90 }),
        good({ id: "d", packId: "p3", name: "Rolling Chords", category: "Keys", key: "C", bpm: 174 }),
        good({ id: "e", packId: "p3", name: "Sub Bassline", category: "Bass", key: "Em", bpm: 170 }),
      ],
      [
        { id: "p1", name: "Sunday", genre: "House" },
        { id: "p2", name: "Warehouse", genre: "Techno" },
        { id: "p3", name: "Hills", genre: "Drum & Bass" },
      ],
    ),
    base,
  );
  const ids = (patch: object, cached: string[] = [], packId?: string) =>
    filterElements(catalogue, { ...defaultFilters(), ...patch }, (id) => cached.includes(id), packId).map((e: Element) => e.id);

  it.each([
    [{}, ["a", "b", "c", "d", "e"]],
    [{ key: "Am" }, ["a", "c"]], // keyless elements fit any key
    [{ key: "Am", compatible: true }, ["a", "b", "c", "d", "e"]], // C: relative major; Em, Dm: its fifths
    [{ key: "C", compatible: true }, ["a", "c", "d"]],
    [{ genre: "Techno" }, ["b"]],
    [{ category: "Drums" }, ["c"]],
    [{ bpmMin: 100 }, ["a", "b", "d", "e"]],
    [{ bpmMin: 100, bpmMax: 125 }, ["a"]],
    [{ q: "warehouse" }, ["b"]], // pack names are searched too
    [{ q: "WARM pad" }, ["a"]], // every word must match, case-insensitive
    [{ q: "warm bass" }, []],
    [{ q: "bass" }, ["b", "e"]], // not every element of the "Drum & Bass" pack
    [{ q: "drum & bass" }, ["d", "e"]],
    [{ q: "drum bass chords" }, ["d"]],
    [{ q: "techno 128" }, ["b"]], // tempos in the search
    [{ q: "174" }, ["d"]],
    [{ q: "roll" }, ["d"]], // words match from their start
    [{ q: "olling" }, []],
    [{ sort: "bpm" }, ["c", "a", "b", "e", "d"]],
    [{ sort: "name" }, ["c", "b", "d", "e", "a"]],
    [{ sort: "key" }, ["d", "b", "e", "a", "c"]], // from C: C, Dm, Em, Am, keyless last
    [{ sort: "newest" }, ["e", "d", "c", "b", "a"]],
  ])("%j → %j", (patch, want) => {
    expect(ids(patch)).toEqual(want);
  });

  it("filters to cached elements and to one pack", () => {
    expect(ids({ cachedOnly: true }, ["c"])).toEqual(["c"]);
    expect(ids({}, [], "p2")).toEqual(["b"]);
    expect(ids({ q: "bass" }, [], "p3")).toEqual(["e"]);
  });

  it("round-trips through the stored text and survives junk", () => {
    const f = { ...defaultFilters(), q: "pad", key: "C#m", compatible: true, bpmMin: 90, cachedOnly: true, sort: "bpm" as const };
    expect(restoreFilters(serializeFilters(f))).toEqual(f);
    for (const junk of ["", "{", "null", "42", '{"key":"H#m","bpmMin":-4,"bpmMax":"x","q":7}', undefined]) {
      expect(restoreFilters(junk)).toEqual(defaultFilters());
    }
  });
});

describe("tempo and names", () => {
  it.each([
    // renders, host → render, speed, pitch, heard key of Gm
    [[165, 170, 174], 120, 165, "0.73", "−5.5 st", "C#m"],
    [[60, 70, 80, 90, 100, 110, 120, 130, 140, 150, 160, 170, 180], 124, 120, "1.03", "+0.6 st", "G#m"], // nearest semitone; the page names it only when audible
    [[90], 90, 90, "1.00", "±0.0 st", "Gm"],
  ])("renders %j at host %d play the %d render at %s× (%s, Gm sounds %s)", (bpms, host, render, speed, st, heard) => {
    const s = stretchFor(bpms, host)!;
    expect([s.renderBpm, s.ratio.toFixed(2), formatSemitones(s.semitones), shiftKey("Gm", s.semitones)]).toEqual([render, speed, st, heard]);
  });

  it("warns only above a few percent and drops a pack's name only inside its pack", () => {
    expect(isStretchAudible(stretchFor([120], 126))).toBe(false); // 5 %
    expect(isStretchAudible(stretchFor([120], 128))).toBe(true);
    expect(isStretchAudible(stretchFor([120], 0))).toBe(false);
    expect(nameInPack("Warehouse Tools Beat", "Warehouse Tools")).toBe("Beat");
    expect(nameInPack("Warehouse Tools", "Warehouse Tools")).toBe("Warehouse Tools");
    expect(nameInPack("Toolbox Beat", "Tool")).toBe("Toolbox Beat");
  });

  it("reads the page's preferences from the filter state and survives junk", () => {
    const prefs = { theme: "light", side: "left", signedIn: true, arrowsPlay: false, dragGives: "wav" } as const;
    expect(restorePrefs(serializeFilters(defaultFilters(), prefs))).toEqual(prefs);
    for (const junk of ["", "{", '{"prefs":3}', '{"prefs":{"theme":"pink","side":1}}', undefined]) {
      expect(restorePrefs(junk)).toEqual({ theme: "", side: "", signedIn: false, arrowsPlay: true, dragGives: "clip" });
    }
  });
});

describe("key match", () => {
  it("shifts by the smallest step, relative keys counting as one, keyless elements untouched", () => {
    const cases: [string | null, string, string | null][] = [
      ["Dm", "Em", "Dm → Em, +2 st"],
      ["Am", "C", "Am, 0 st"], // relative major: the same key
      ["C", "F#", "C → F#, −6 st"], // a tritone goes down: shifts are −6…+5
      ["C", "F", "C → F, +5 st"],
      ["G#m", "Am", "G#m → Am, +1 st"],
      ["F#m", "Em", "F#m → Em, −2 st"],
      [null, "Em", null], // drums have no key
      ["Dm", "", null], // key match off
    ];
    for (const [key, project, text] of cases) expect(keyMatchFor(key, project)?.text ?? null).toBe(text);
  });
});

describe("liked and recent", () => {
  it("round-trips, keeps plain ids only, once each, and bounds the lists", () => {
    const marks = { liked: [{ id: "a", name: "A" }], recent: [{ id: "b", name: "B" }] };
    expect(restoreCollections(serializeFilters(defaultFilters(), undefined, marks))).toEqual(marks);
    const many = Array.from({ length: 900 }, (_, i) => ({ id: "e" + i, name: "x".repeat(500) }));
    const text = JSON.stringify({ liked: [{ id: "../x" }, { id: "a" }, { id: "a", name: 5 }, null, 7, ...many], recent: many });
    const got = restoreCollections(text);
    expect(got.liked.slice(0, 2)).toEqual([{ id: "a", name: "a" }, { id: "e0", name: "x".repeat(120) }]);
    expect([got.liked.length, got.recent.length]).toEqual([500, 50]);
    for (const junk of ["", "{", "null", '{"liked":{}}', undefined]) expect(restoreCollections(junk)).toEqual({ liked: [], recent: [] });
    expect(markFirst([{ id: "a", name: "A" }, { id: "b", name: "B" }], { id: "b", name: "B" }, 2).map((m) => m.id)).toEqual(["b", "a"]);
  });
});

describe("tonality and routes", () => {
  it("names the cache's tonality numbers", () => {
    expect([1, 2, 5, 12].map(tonalityName)).toEqual(["Am", "A#m", "C#m", "G#m"]);
    expect([0, 13, 1.5].map(tonalityName)).toEqual([null, null, null]);
  });

  it.each([
    ["/", { name: "browse" }],
    ["/packs", { name: "packs" }],
    ["/pack/night-drive", { name: "pack", packId: "night-drive" }],
    ["/pack/a.b", { name: "browse" }],
    ["/diagnostics", { name: "diagnostics" }],
    ["/library", { name: "library" }],
    ["/nowhere/else", { name: "browse" }],
  ])("%s", (path, route) => {
    expect(parseRoute(path)).toEqual(route);
    if (route.name !== "browse" || path === "/") expect(routePath(route as never)).toBe(path);
  });
});

describe("search spellings", () => {
  const { catalogue } = parseCatalogue(
    doc(
      [
        good({ id: "dnb", packId: "p1", name: "Amen Roller", category: "Drums", key: null }),
        good({ id: "hh", packId: "p2", name: "Boom Bap Keys", category: "Keys" }),
        good({ id: "lofi", packId: "p3", name: "Dusty Hi-Hat", category: "Drums", key: null }),
        good({ id: "cafe", packId: "p4", name: "Café Night", category: "Pad" }),
        good({ id: "rnb", packId: "p4", name: "R&B Chords of the Night", category: "Keys" }),
      ],
      [
        { id: "p1", name: "Jungle Pressure", genre: "Drum & Bass" },
        { id: "p2", name: "Crates", genre: "Hip Hop" },
        { id: "p3", name: "Tape Days", genre: "Lo-Fi" },
        { id: "p4", name: "Late", genre: "Soul" },
      ],
    ),
    base,
  );
  const ids = (q: string) => filterElements(catalogue, { ...defaultFilters(), q }, () => false).map((e: Element) => e.id);

  it.each([
    [["dnb", "DnB", "d&b", "D & B", "drum and bass", "drum & bass", "drum'n'bass", "drum n bass", "drumandbass"], ["dnb"]],
    [["hip hop", "hiphop", "Hip-Hop", "boom bap hip hop keys"], ["hh"]],
    [["lofi", "lo-fi", "Lo Fi", "LOFI hihat", "lofi hi-hat", "lofi hi hat"], ["lofi"]],
    [["cafe", "café", "CAFE night"], ["cafe"]],
    [["night", "the night", "a night"], ["cafe", "rnb"]],
    [["rnb", "r&b", "r and b chords of the night"], ["rnb"]],
    [["the", "of the"], ["rnb"]], // a search of stop words only looks for them
    [["bass", "hop"], []], // one word of a genre is not the genre
  ])("%j → %j", (queries, want) => {
    for (const q of queries) expect(ids(q), q).toEqual(want);
  });
});

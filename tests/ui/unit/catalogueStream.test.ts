import { describe, expect, it } from "vitest";
import { isDeepStrictEqual } from "node:util";
import { CatalogueReader, kMaxDepth } from "../../../ui/src/catalogueStream";

const el = (id: string, name = id) => ({ id, packId: "p", name, renders: { urlTemplate: "r/{bpm}.ogg", bpms: [120] } });
const head = { format: "quilo-catalogue", version: 1, packs: [{ id: "p", name: "Pack [x]", genre: "House" }] };
// Names with brackets, braces, quotes and the word "elements" must not end or start anything.
const tricky = [el("a", 'x"},{"elements":['), el("b", "back\\slash }]"), ...Array.from({ length: 150 }, (_, i) => el("e" + i))];

/** Feeds the pieces in order; the first document of `count` elements as soon as it is there. */
function readPieces(pieces: string[], count = 2) {
  const r = new CatalogueReader();
  let first: Record<string, unknown> | null = null;
  for (const p of pieces) {
    r.push(p);
    first ??= r.firstDocument(count);
  }
  return { first, whole: r.finish() };
}

function split(text: string, size: number): string[] {
  const pieces: string[] = [];
  for (let i = 0; i < text.length; i += size) pieces.push(text.slice(i, i + size));
  return pieces;
}

/** Feeds the text in pieces of `size` characters. */
const read = (text: string, size: number, count = 2) => readPieces(split(text, size), count);

/** The outcome of JSON.parse, or of the reader, as something two of can be compared. */
function outcome(f: () => unknown): { ok: true; value: unknown } | { ok: false } {
  try {
    return { ok: true, value: f() };
  } catch (e) {
    if (!(e instanceof SyntaxError)) throw e;
    return { ok: false };
  }
}

function sameAsParse(text: string, pieces: string[]): string | null {
  const want = outcome(() => JSON.parse(text));
  const got = outcome(() => readPieces(pieces).whole);
  if (want.ok !== got.ok) return want.ok ? "refused a document JSON.parse reads" : "read a document JSON.parse refuses";
  if (want.ok && got.ok && (!isDeepStrictEqual(got.value, want.value) || JSON.stringify(got.value) !== JSON.stringify(want.value)))
    return "read a different value";
  return null;
}

describe("catalogue read while it arrives", () => {
  it.each([1, 7, 100, 1 << 20])("gives the whole document and the first elements early, in pieces of %i characters", (size) => {
    const doc = { ...head, elements: tricky };
    const { first, whole } = read(JSON.stringify(doc, null, size === 7 ? 1 : 0), size);
    expect(whole).toEqual(doc);
    expect(first).toEqual({ ...head, elements: tricky.slice(0, 2) });
  });

  const els = (n: number) => Array.from({ length: n }, (_, i) => JSON.stringify(el("e" + i)));
  const noComma = (at: number) => {
    const e = els(130);
    return `{"packs":[],"elements":[${e.slice(0, at).join(",")}${e.slice(at).join(",")}]}`;
  };
  it.each([
    ["keys after the elements", JSON.stringify({ ...head, elements: [el("a")], extra: [{ x: 1 }] })],
    ["elements before the packs", JSON.stringify({ elements: [el("a"), el("b"), el("c")], ...head })],
    ["items that are not objects", JSON.stringify({ ...head, elements: [1, el("a"), [2], null, el("b"), "c"] })],
    ["no elements", JSON.stringify({ ...head, elements: [] })],
    ["elements twice, the last not an array", `{"elements":[${JSON.stringify(el("a"))}],"packs":[],"elements":5}`],
    ["elements twice, both arrays", `{"elements":[{"id":"a"}],"packs":[],"elements":[{"id":"b"}]}`],
    ["a key that ends in elements", `{"x\\"elements":[{"id":"a"}],"packs":[]}`],
    ["elements written with an escape", `{"packs":[],"el\\u0065ments":[{"id":"a"}]}`],
    ["a __proto__ key", `{"__proto__":{"x":1},"elements":[{"__proto__":[1]}]}`],
    ["a document that is not an object", ` [ {"elements":[1]} , 2e3 ] `],
    ["a missing comma where a batch of elements ends", noComma(64)],
    ["a missing comma elsewhere", noComma(3)],
    ["a comma after the last element", `{"packs":[],"elements":[{"id":"a"},]}`],
    ["garbage between elements", `{"packs":[],"elements":[{"id":"a"} x {"id":"b"}]}`],
    ["a cut-off document", `{"packs":[],"elements":[{"id":"a"},{"id":"b"}`],
    ["text after the document", `{"elements":[]} {}`],
    ["a number with a leading zero", `{"elements":[01]}`],
    ["a control character in a string", `{"elements":["a\tb"]}`],
  ])("reads a document with %s as JSON.parse does", (_, text) => {
    for (const size of [1, 3, 5, 64, 1 << 20]) expect(sameAsParse(text, split(text, size))).toBeNull();
  });

  it("shows the first screen whatever white space comes before the elements", () => {
    const text = `{"packs":[]${" ".repeat(70)},${"\n".repeat(70)}"elements"${"\t".repeat(70)}:${" ".repeat(200)}[${els(3).join(" , ")}]}`;
    for (const size of [1, 9, 1 << 20]) {
      const r = new CatalogueReader();
      for (const p of split(text.slice(0, -2), size)) r.push(p); // all but the array's end
      r.push("");
      expect(r.firstDocument(3), `pieces of ${size}`).toEqual({ packs: [], elements: [el("e0"), el("e1"), el("e2")] });
    }
  });

  it(`refuses containers nested deeper than ${kMaxDepth} levels and reads the rest`, () => {
    const nest = (n: number) => `{"elements":[${"[".repeat(n - 2)}1${"]".repeat(n - 2)}]}`;
    expect(read(nest(kMaxDepth), 7).whole).toEqual(JSON.parse(nest(kMaxDepth)));
    expect(() => read(nest(kMaxDepth + 1), 7)).toThrow(SyntaxError);
    expect(() => read(nest(100000), 1 << 20)).toThrow(/nesting/);
  });
});

/** A small seeded generator, so that a failing case can be run again. */
function random(seed: number) {
  let s = seed >>> 0;
  const next = () => {
    s = (s + 0x6d2b79f5) >>> 0;
    let t = s;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const int = (n: number) => Math.floor(next() * n);
  const pick = <T,>(xs: readonly T[]): T => xs[int(xs.length)];
  return { next, int, pick };
}
type Random = ReturnType<typeof random>;

const kNumbers = ["0", "-0", "7", "-12", "3.25", "1e3", "2E-2", "-0.5e+7", "1e400", "120", "0.0", "9007199254740993"];
const kStringBits = ["a", "é", "😀", "}", "]", "{", "[", ",", ":", " ", "elements", '\\"', "\\\\", "\\/", "\\n", "\\u00e9", "\\uD83D", "\\u0065"];
const kKeys = ['"elements"', '"elements"', '"packs"', '"format"', '"x\\"elements"', '"el\\u0065ments"', '"__proto__"', '"id"', '""'];

/** White space, now and then a long run of it. */
const space = (r: Random) => (r.next() < 0.7 ? "" : r.next() < 0.8 ? " " : r.pick([" ", "\n", "\t", "\r"]).repeat(r.int(90)));

function str(r: Random): string {
  let s = '"';
  for (let n = r.int(6); n > 0; n--) s += r.pick(kStringBits);
  return s + '"';
}

function value(r: Random, depth: number): string {
  const k = r.int(depth > 4 ? 4 : 7);
  if (k === 0) return r.pick(kNumbers);
  if (k === 1) return str(r);
  if (k === 2) return r.pick(["true", "false", "null"]);
  if (k === 3) return r.int(2) ? str(r) : r.pick(kNumbers);
  if (k === 4) return "[" + Array.from({ length: r.int(4) }, () => space(r) + value(r, depth + 1) + space(r)).join(",") + "]";
  const members = Array.from({ length: r.int(4) }, () => space(r) + (r.int(3) ? str(r) : r.pick(kKeys)) + space(r) + ":" + space(r) + value(r, depth + 1));
  return "{" + members.join(",") + space(r) + "}";
}

/** A catalogue-like document: members of which some are "elements" arrays of many small values. */
function catalogue(r: Random): { text: string; members: { key: string; value: string }[] } {
  const members = Array.from({ length: 1 + r.int(5) }, () => {
    const key = r.pick(kKeys);
    const elements = Array.from({ length: r.int(r.next() < 0.2 ? 200 : 12) }, () => space(r) + value(r, 2) + space(r));
    return { key, value: r.next() < 0.7 ? "[" + elements.join(",") + "]" : value(r, 1) };
  });
  const text = space(r) + "{" + members.map((m) => space(r) + m.key + space(r) + ":" + space(r) + m.value).join(",") + space(r) + "}" + space(r);
  return { text, members };
}

function mutate(r: Random, text: string): string {
  for (let n = 1 + r.int(3); n > 0 && text.length; n--) {
    const at = r.int(text.length);
    const k = r.int(5);
    if (k === 0) text = text.slice(0, at) + text.slice(at + 1);
    else if (k === 1) text = text.slice(0, at) + r.pick([",", ":", "[", "]", "{", "}", '"', "\\", "0", "-", ".", "e", "t", " ", "\u0001", "\ufeff"]) + text.slice(at);
    else if (k === 2) {
      const comma = text.indexOf(",", at);
      if (comma >= 0) text = text.slice(0, comma) + text.slice(comma + 1);
    } else if (k === 3) text = text.slice(0, at) + text.slice(at, at + r.int(40)) + text.slice(at);
    else text = text.slice(0, at);
  }
  return text;
}

/** Cuts the text where a network might: anywhere, in pieces of one character to a few thousand. */
function pieces(r: Random, text: string): string[] {
  const most = r.pick([1, 2, 16, 300, 5000]);
  const out: string[] = [];
  for (let i = 0; i < text.length; ) {
    const n = 1 + r.int(most);
    out.push(text.slice(i, i + n));
    i += n;
  }
  return out;
}

describe("catalogue reader against JSON.parse", () => {
  const seed = Number(process.env.QUILO_STREAM_SEED ?? 22);
  const cases = Number(process.env.QUILO_STREAM_CASES ?? 3000);

  it(`reads and refuses as JSON.parse does (${cases} documents, seed ${seed})`, async () => {
    const r = random(seed);
    let valid = 0;
    for (let n = 0; n < cases; n++) {
      // A long run lets the test runner's worker answer its own messages now and then.
      if (n % 20000 === 19999) await new Promise((go) => setImmediate(go));
      const doc = catalogue(r);
      const text = r.next() < 0.5 ? doc.text : mutate(r, doc.text);
      const fault = sameAsParse(text, pieces(r, text));
      if (fault) throw new Error(`case ${n}: ${fault}: ${JSON.stringify(text.slice(0, 2000))}`);
      if (outcome(() => JSON.parse(text)).ok) valid++;
    }
    expect(valid).toBeGreaterThan(cases / 3); // the comparison saw many documents that are JSON
  }, 10000 + cases); // long runs: QUILO_STREAM_CASES=1000000

  it("shows the members before the first elements array and its first elements", () => {
    const r = random(seed + 1);
    let shown = 0;
    for (let n = 0; n < cases / 4; n++) {
      const { text, members } = catalogue(r);
      const at = members.findIndex((m) => JSON.parse(m.key) === "elements" && m.value.startsWith("["));
      const count = 1 + r.int(4);
      const { first } = readPieces(pieces(r, text), count);
      if (at < 0) {
        expect(first).toBeNull();
        continue;
      }
      const want = JSON.parse("{" + members.slice(0, at).map((m) => m.key + ":" + m.value).join(",") + "}");
      want.elements = (JSON.parse(members[at].value) as unknown[]).slice(0, count);
      expect(isDeepStrictEqual(first, want), text).toBe(true);
      shown++;
    }
    expect(shown).toBeGreaterThan(0);
  }, 10000 + cases);
});

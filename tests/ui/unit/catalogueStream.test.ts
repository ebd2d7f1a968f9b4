import { describe, expect, it } from "vitest";
import { CatalogueReader } from "../../../ui/src/catalogueStream";

const el = (id: string, name = id) => ({ id, packId: "p", name, renders: { urlTemplate: "r/{bpm}.ogg", bpms: [120] } });
const head = { format: "quilo-catalogue", version: 1, packs: [{ id: "p", name: "Pack [x]", genre: "House" }] };
// Names with brackets, braces, quotes and the word "elements" must not end or start anything.
const tricky = [el("a", 'x"},{"elements":['), el("b", "back\\slash }]"), ...Array.from({ length: 150 }, (_, i) => el("e" + i))];

/** Feeds the text in pieces of `size` characters; the first document of `count` elements as soon as it is there. */
function read(text: string, size: number, count = 2) {
  const r = new CatalogueReader();
  let first: Record<string, unknown> | null = null;
  for (let i = 0; i < text.length; i += size) {
    r.push(text.slice(i, i + size));
    first ??= r.firstDocument(count);
  }
  return { first, whole: r.finish() };
}

describe("catalogue read while it arrives", () => {
  it.each([1, 7, 100, 1 << 20])("gives the whole document and the first elements early, in pieces of %i characters", (size) => {
    const doc = { ...head, elements: tricky };
    const { first, whole } = read(JSON.stringify(doc, null, size === 7 ? 1 : 0), size);
    expect(whole).toEqual(doc);
    expect(first).toEqual({ ...head, elements: tricky.slice(0, 2) });
  });

  it.each([
    ["keys after the elements", JSON.stringify({ ...head, elements: [el("a")], extra: [{ x: 1 }] })],
    ["elements before the packs", JSON.stringify({ elements: [el("a"), el("b"), el("c")], ...head })],
    ["items that are not objects", JSON.stringify({ ...head, elements: [1, el("a"), [2], null, el("b"), "c"] })],
    ["no elements", JSON.stringify({ ...head, elements: [] })],
    ["elements twice", `{"elements":[${JSON.stringify(el("a"))}],"packs":[],"elements":5}`],
  ])("reads a document with %s as JSON does", (_, text) => {
    expect(read(text, 5).whole).toEqual(JSON.parse(text));
  });

  it.each([
    ["a comma after the last element", `{"packs":[],"elements":[{"id":"a"},]}`],
    ["garbage between elements", `{"packs":[],"elements":[{"id":"a"} x {"id":"b"}]}`],
    ["a cut-off document", `{"packs":[],"elements":[{"id":"a"},{"id":"b"}`],
  ])("refuses %s", (_, text) => {
    expect(() => read(text, 3)).toThrow(SyntaxError);
  });
});

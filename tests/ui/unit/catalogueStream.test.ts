import { describe, expect, it } from "vitest";
import { CataloguePrefix } from "../../../ui/src/catalogueStream";

const el = (id: string, name = id) => ({ id, packId: "p", name, renders: { urlTemplate: "r/{bpm}.ogg", bpms: [120] } });
const doc = (elements: object[], extra: object = {}) =>
  JSON.stringify({ format: "quilo-catalogue", version: 1, packs: [{ id: "p", name: "Pack [x]", genre: "House" }], ...extra, elements });

/** Feeds the text in pieces of `size` characters; returns the first document it cuts out. */
function cut(text: string, count: number, size: number): unknown {
  const prefix = new CataloguePrefix(count);
  let first: string | null = null;
  for (let i = 0; i < text.length; i += size) {
    const got = prefix.push(text.slice(i, i + size));
    if (got !== null) {
      expect(first).toBeNull(); // once only
      first = got;
    }
  }
  return first === null ? null : JSON.parse(first);
}

describe("first document of a catalogue that is still arriving", () => {
  // Names with brackets, braces, quotes and the word "elements" must not end or start anything.
  const tricky = [el("a", 'x"},{"elements":['), el("b", "back\\slash }]"), el("c"), el("d")];
  it.each([1, 3, 7, 1 << 20])("cuts the packs and the first elements, in pieces of %i characters", (size) => {
    const got = cut(doc(tricky), 2, size) as { format: string; packs: unknown[]; elements: { name: string }[] };
    expect(got.format).toBe("quilo-catalogue");
    expect(got.packs).toHaveLength(1);
    expect(got.elements.map((e) => e.name)).toEqual(['x"},{"elements":[', "back\\slash }]"]);
  });

  it("gives the whole array when it holds fewer elements than asked for, and nothing when it is empty of them", () => {
    expect((cut(doc(tricky), 10, 5) as { elements: unknown[] }).elements).toHaveLength(4);
    expect((cut(doc([]), 10, 5) as { elements: unknown[] }).elements).toEqual([]);
  });

  it("leaves out what follows the elements and does not mistake another array for them", () => {
    const text = JSON.stringify({ elementsNot: [{ id: "z" }], elements: [el("a"), el("b")], packs: [] });
    expect(cut(text, 1, 4)).toEqual({ elementsNot: [{ id: "z" }], elements: [el("a")] });
    expect(cut(JSON.stringify({ format: "quilo-catalogue", packs: [] }), 1, 4)).toBeNull();
  });
});

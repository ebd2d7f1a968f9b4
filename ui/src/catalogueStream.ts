// Reads a catalogue document piece by piece while it arrives. Its "elements" array is parsed a
// piece at a time, so that no single step holds the page for long, and the part before the array
// (format, packs) with the first elements can be shown before the rest has arrived.

const kQuote = 34;
const kBackslash = 92;
const kOpenBrace = 123;
const kCloseBrace = 125;
const kOpenBracket = 91;
const kCloseBracket = 93;

export class CatalogueReader {
  /** The elements parsed so far, in document order. */
  readonly elements: unknown[] = [];
  private all: string[] = [];
  private head = ""; // the document up to and including the elements array's "["
  private tail: string[] = []; // what follows the array's "]"
  private pending: string[] = []; // element text since the last complete element
  private depth = 0;
  private inString = false;
  private escaped = false;
  private state: "head" | "elements" | "tail" = "head";
  private recent = ""; // the last characters scanned, to recognise the "elements" key
  private flushed = false;

  /** Feeds the next piece of the text; throws when the elements it completes are not JSON. */
  push(chunk: string): void {
    this.all.push(chunk);
    if (this.state === "tail") {
      this.tail.push(chunk);
      return;
    }
    let from = 0; // start of the part of this chunk not yet handed on
    for (let i = 0; i < chunk.length; i++) {
      const c = chunk.charCodeAt(i);
      if (this.inString) {
        if (this.escaped) this.escaped = false;
        else if (c === kBackslash) this.escaped = true;
        else if (c === kQuote) this.inString = false;
        continue;
      }
      if (c === kQuote) this.inString = true;
      else if (c === kOpenBrace || c === kOpenBracket) {
        this.depth++;
        if (this.state === "head" && this.depth === 2 && c === kOpenBracket) {
          const before = (this.recent + chunk.slice(0, i)).slice(-64);
          if (/"elements"\s*:\s*$/.test(before)) {
            this.head = this.all.slice(0, -1).join("") + chunk.slice(0, i + 1);
            this.state = "elements";
            from = i + 1;
          }
        }
      } else if (c === kCloseBrace || c === kCloseBracket) {
        this.depth--;
        if (this.state !== "elements") continue;
        if (this.depth === 2 && c === kCloseBrace) {
          this.pending.push(chunk.slice(from, i + 1));
          from = i + 1;
          this.flush(false);
        } else if (this.depth === 1) {
          this.pending.push(chunk.slice(from, i));
          this.flush(true);
          this.state = "tail";
          this.tail.push(chunk.slice(i));
          this.recent = "";
          return;
        }
      }
    }
    if (this.state === "elements") this.pending.push(chunk.slice(from));
    this.recent = (this.recent + chunk).slice(-64);
  }

  /** The document of the packs and the first `count` elements; null until they have arrived. */
  firstDocument(count: number): Record<string, unknown> | null {
    if (this.state === "head" || (this.state === "elements" && this.elements.length < count)) return null;
    const doc = JSON.parse(this.head + "]}") as Record<string, unknown>;
    return { ...doc, elements: this.elements.slice(0, count) };
  }

  /** The whole document, once all of it has been pushed; throws when it is not JSON. */
  finish(): unknown {
    if (this.state === "tail") {
      const doc = JSON.parse(this.head + this.tail.join("")) as Record<string, unknown> | null;
      // The array was left empty here; another "elements" after it would have replaced it.
      if (doc && Array.isArray(doc.elements) && doc.elements.length === 0) {
        doc.elements = this.elements;
        return doc;
      }
    }
    return JSON.parse(this.all.join(""));
  }

  /** Parses the elements completed since the last time. `last`: the array ends here. */
  private flush(last: boolean): void {
    if (!last && this.pending.length < 64) return; // a few hundred at once, not one by one
    let text = this.pending.join("");
    this.pending = [];
    // Each piece after the first starts with the comma that separates it from the one before.
    const comma = /^\s*,/.exec(text);
    if (comma && this.flushed) text = text.slice(comma[0].length);
    if (!text.trim()) {
      if (comma && last) throw new SyntaxError("a comma ends the catalogue's elements");
      return;
    }
    this.flushed = true;
    for (const e of JSON.parse("[" + text + "]") as unknown[]) this.elements.push(e);
  }
}

// Reads the start of a catalogue document while it still arrives: everything before its
// "elements" array (format, packs) and the array's first entries, cut out as a document of its
// own. A large catalogue takes a while to download; its first screen of rows need not wait.

const kQuote = 34;
const kBackslash = 92;
const kOpenBrace = 123;
const kCloseBrace = 125;
const kOpenBracket = 91;
const kCloseBracket = 93;

export class CataloguePrefix {
  private parts: string[] = [];
  private depth = 0;
  private inString = false;
  private escaped = false;
  private inElements = false;
  private items = 0;
  private tail = ""; // the last characters scanned, to recognise the "elements" key
  private done = false;

  /** count: how many elements the first document holds. */
  constructor(private readonly count: number) {}

  /**
   * Feeds the next piece of the text. Returns the first document once `count` elements (or the
   * whole array) have arrived, once; null before and after. The document is not checked here:
   * its parser decides, as for the whole one.
   */
  push(chunk: string): string | null {
    if (this.done) return null;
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
        if (this.depth === 2 && c === kOpenBracket && !this.inElements) {
          const before = (this.tail + chunk.slice(Math.max(0, i - 64), i)).slice(-64);
          this.inElements = /"elements"\s*:\s*$/.test(before);
        }
      } else if (c === kCloseBrace || c === kCloseBracket) {
        this.depth--;
        const itemEnd = this.inElements && this.depth === 2 && c === kCloseBrace;
        const arrayEnd = this.inElements && this.depth === 1;
        if (itemEnd && ++this.items < this.count) continue;
        if (itemEnd || arrayEnd) {
          this.done = true;
          const text = this.parts.join("") + chunk.slice(0, i + 1) + (arrayEnd ? "}" : "]}");
          this.parts = [];
          return text;
        }
      }
    }
    this.parts.push(chunk);
    this.tail = (this.tail + chunk).slice(-64);
    return null;
  }
}

// Reads a catalogue document piece by piece while it arrives. Every character is checked against
// the JSON grammar as it comes, so a document is refused exactly where one JSON.parse of the whole
// text would refuse it (plus one bound: containers nested deeper than kMaxDepth). The top-level
// "elements" array is parsed a few dozen elements at a time, so that no single step holds the page
// for long, and the members before it with the first elements can be shown before the rest has
// arrived. What finish() returns is what JSON.parse returns for the same text: the last of
// duplicated keys wins and keys are compared after their escapes are decoded.

/** Containers nested deeper than this are refused; a catalogue needs a handful of levels. */
export const kMaxDepth = 256;
/** Elements handed to JSON.parse at once: a few hundred microseconds of work. */
const kBatch = 64;

const kQuote = 34;
const kBackslash = 92;
const kOpenBrace = 123;
const kCloseBrace = 125;
const kOpenBracket = 91;
const kCloseBracket = 93;
const kComma = 44;
const kColon = 58;
const kMinus = 45;
const kPlus = 43;
const kDot = 46;
const kZero = 48;
const kNine = 57;

// What the next character may be.
const sValue = 0; // any value (after ":" or "," in an array, or at the start)
const sValueOrClose = 1; // a value or "]" (just after "[")
const sKeyOrClose = 2; // a key or "}" (just after "{")
const sKey = 3; // a key (after "," in an object)
const sColon = 4;
const sAfter = 5; // "," or the container's close, or the end of the text
const sString = 6;
const sEscape = 7; // after a backslash in a string
const sHex = 8; // inside \uXXXX
const sNumber = 9;
const sLiteral = 10; // inside true, false, null
const sEnd = 11; // after the top-level value: white space only

// Where a number is: what may follow.
const nMinus = 0; // "-": a digit
const nZero = 1; // a leading 0: ".", "e" or the end
const nInt = 2;
const nDot = 3; // ".": a digit
const nFrac = 4;
const nExp = 5; // "e": a sign or a digit
const nExpSign = 6; // a digit
const nExpDigits = 7;

// The containers open, innermost last.
const cObject = 1;
const cArray = 2;
const cElements = 3; // the top-level object's "elements" array, read element by element

// What the text being kept is.
const kNone = 0;
const kKey = 1; // a key of the top-level object
const kMember = 2; // a value of the top-level object (not a streamed "elements" array)
const kElement = 3; // an element of a streamed "elements" array

interface Member {
  key: string; // decoded
  raw: string; // as written, with its quotes
  text?: string; // the value as written, unless it was streamed
  streamed?: unknown[];
}

function isSpace(c: number): boolean {
  return c === 32 || c === 10 || c === 13 || c === 9;
}

function isHex(c: number): boolean {
  return (c >= kZero && c <= kNine) || (c >= 65 && c <= 70) || (c >= 97 && c <= 102);
}

export class CatalogueReader {
  /** The elements of the top-level "elements" array being read (or last read), in order. */
  elements: unknown[] = [];

  private state = sValue;
  private stack: number[] = [];
  private numberAt = nMinus;
  private literal = "";
  private literalAt = 0;
  private hexLeft = 0;
  private stringIsKey = false;
  private offset = 0; // characters pushed before the current piece
  private failure: SyntaxError | null = null;

  private whole: string[] | null = []; // the text, kept only when the document is not an object
  private keep = kNone;
  private keepDepth = 0;
  private kept: string[] = [];
  private keepFrom = 0;
  private key: Member | null = null; // the member whose key was read last
  private members: Member[] = [];
  private pending: string[] = []; // element texts not yet parsed

  private first: unknown[] | null = null; // the first "elements" array streamed
  private firstDone = false;
  private membersBeforeFirst = 0;

  /** Feeds the next piece of the text; throws a SyntaxError where the text stops being JSON. */
  push(chunk: string): void {
    if (this.failure) throw this.failure;
    try {
      this.scan(chunk);
    } catch (e) {
      this.failure = e instanceof SyntaxError ? e : new SyntaxError(String(e));
      throw this.failure;
    }
    this.offset += chunk.length;
  }

  /** The document of the members before "elements" and its first `count` elements; null until they have arrived. */
  firstDocument(count: number): Record<string, unknown> | null {
    if (this.failure || !this.first) return null;
    if (!this.firstDone && this.first.length < count) {
      if (this.elements === this.first) this.flush();
      if (this.first.length < count) return null;
    }
    const doc = this.compose(this.members.slice(0, this.membersBeforeFirst));
    doc.elements = this.first.slice(0, count);
    return doc;
  }

  /** The whole document, once all of it has been pushed; throws when it is not JSON. */
  finish(): unknown {
    if (this.failure) throw this.failure;
    if (this.state === sNumber && this.stack.length === 0 && this.numberEnds()) this.state = sEnd;
    if (this.state !== sEnd) {
      this.failure = new SyntaxError(`the catalogue ends early (after ${this.offset} characters)`);
      throw this.failure;
    }
    if (this.whole) return JSON.parse(this.whole.join(""));
    const doc = this.compose(this.members);
    for (let i = this.members.length - 1; i >= 0; i--) {
      const m = this.members[i];
      if (m.key !== "elements") continue;
      if (m.streamed) doc.elements = m.streamed;
      break;
    }
    return doc;
  }

  /** The top-level object of these members, streamed arrays left empty. */
  private compose(members: Member[]): Record<string, unknown> {
    const text = members.map((m) => m.raw + ":" + (m.text ?? "[]")).join(",");
    return JSON.parse("{" + text + "}") as Record<string, unknown>;
  }

  private fail(at: number, what: string): never {
    throw new SyntaxError(`the catalogue is not valid JSON at character ${this.offset + at}: ${what}`);
  }

  private numberEnds(): boolean {
    const n = this.numberAt;
    return n === nZero || n === nInt || n === nFrac || n === nExpDigits;
  }

  private scan(chunk: string): void {
    if (this.whole) this.whole.push(chunk);
    const n = chunk.length;
    let i = 0;
    while (i < n) {
      const c = chunk.charCodeAt(i);
      switch (this.state) {
        case sString: {
          // Most of a catalogue is inside strings: skip plain characters in one tight loop.
          let j = i;
          let d = c;
          while (d !== kQuote && d !== kBackslash && d >= 32) {
            if (++j === n) break;
            d = chunk.charCodeAt(j);
          }
          if (j === n) return this.endOfPiece(chunk);
          i = j;
          if (d === kBackslash) this.state = sEscape;
          else if (d === kQuote) this.stringEnds(chunk, i);
          else this.fail(i, "a control character inside a string");
          i++;
          continue;
        }
        case sEscape:
          if (c === 117 /* u */) {
            this.state = sHex;
            this.hexLeft = 4;
          } else if (c === kQuote || c === kBackslash || c === 47 || c === 98 || c === 102 || c === 110 || c === 114 || c === 116) {
            this.state = sString;
          } else this.fail(i, "an unknown escape in a string");
          i++;
          continue;
        case sHex:
          if (!isHex(c)) this.fail(i, "a \\u escape without four hex digits");
          if (--this.hexLeft === 0) this.state = sString;
          i++;
          continue;
        case sNumber:
          if (this.numberStep(c)) {
            i++;
            continue;
          }
          if (!this.numberEnds()) this.fail(i, "an unfinished number");
          this.valueEnds(chunk, i); // the character after the number is read again below
          continue;
        case sLiteral:
          if (c !== this.literal.charCodeAt(this.literalAt)) this.fail(i, "an unknown word");
          if (++this.literalAt === this.literal.length) this.valueEnds(chunk, i + 1);
          i++;
          continue;
      }
      if (isSpace(c)) {
        i++;
        continue;
      }
      switch (this.state) {
        case sValueOrClose:
          if (c === kCloseBracket) {
            this.close(chunk, i, cArray);
            break;
          }
        // fall through: a value
        case sValue:
          this.valueStarts(i, c);
          break;
        case sKeyOrClose:
          if (c === kCloseBrace) {
            this.close(chunk, i, cObject);
            break;
          }
        // fall through: a key
        case sKey:
          if (c !== kQuote) this.fail(i, "a key must be a string");
          this.stringIsKey = true;
          if (this.stack.length === 1) this.startKeeping(i, kKey);
          this.state = sString;
          break;
        case sColon:
          if (c !== kColon) this.fail(i, "a \":\" must follow a key");
          this.state = sValue;
          break;
        case sAfter: {
          const top = this.stack[this.stack.length - 1];
          if (c === kComma) this.state = top === cObject ? sKey : sValue;
          else if (c === kCloseBrace) this.close(chunk, i, cObject);
          else if (c === kCloseBracket) this.close(chunk, i, cArray);
          else this.fail(i, top === cObject ? "a \",\" or \"}\" must follow a member" : "a \",\" or \"]\" must follow an element");
          break;
        }
        case sEnd:
          this.fail(i, "text after the end of the document");
      }
      i++;
    }
    this.endOfPiece(chunk);
  }

  /** Keeps what is being kept of a piece that ends before the text it belongs to. */
  private endOfPiece(chunk: string): void {
    if (this.keep !== kNone) {
      this.kept.push(chunk.slice(this.keepFrom));
      this.keepFrom = 0;
    }
  }

  private startKeeping(at: number, what: number): void {
    this.keep = what;
    this.keepDepth = this.stack.length;
    this.keepFrom = at;
    this.kept = [];
  }

  private takeKept(chunk: string, end: number): string {
    const text = this.kept.length ? this.kept.join("") + chunk.slice(0, end) : chunk.slice(this.keepFrom, end);
    this.kept = [];
    this.keep = kNone;
    return text;
  }

  private valueStarts(i: number, c: number): void {
    const depth = this.stack.length;
    if (depth === 0) {
      // Only an object is read member by member; any other text is kept and parsed at the end.
      if (c === kOpenBrace) this.whole = null;
    } else if (depth === 1 && this.stack[0] === cObject) {
      if (c === kOpenBracket && this.key?.key === "elements") {
        this.open(i, cElements);
        this.elements = [];
        if (!this.first) {
          this.first = this.elements;
          this.membersBeforeFirst = this.members.length;
        }
        return;
      }
      this.startKeeping(i, kMember);
    } else if (this.stack[depth - 1] === cElements) {
      this.startKeeping(i, kElement);
    }
    if (c === kOpenBrace) this.open(i, cObject);
    else if (c === kOpenBracket) this.open(i, cArray);
    else if (c === kQuote) {
      this.stringIsKey = false;
      this.state = sString;
    } else if (c === kMinus || (c >= kZero && c <= kNine)) {
      this.state = sNumber;
      this.numberAt = c === kMinus ? nMinus : c === kZero ? nZero : nInt;
    } else if (c === 116 || c === 102 || c === 110) {
      this.literal = c === 116 ? "true" : c === 102 ? "false" : "null";
      this.literalAt = 1;
      this.state = sLiteral;
    } else this.fail(i, "a value was expected");
  }

  private open(i: number, kind: number): void {
    if (this.stack.length >= kMaxDepth) this.fail(i, `more than ${kMaxDepth} levels of nesting`);
    this.stack.push(kind);
    this.state = kind === cObject ? sKeyOrClose : sValueOrClose;
  }

  private close(chunk: string, i: number, kind: number): void {
    const top = this.stack.pop();
    if (top !== kind && !(kind === cArray && top === cElements)) this.fail(i, "a bracket that does not match");
    if (top === cElements) {
      this.flush();
      if (this.elements === this.first) this.firstDone = true;
      this.members.push({ ...this.key!, streamed: this.elements });
    }
    this.valueEnds(chunk, i + 1);
  }

  private stringEnds(chunk: string, i: number): void {
    if (!this.stringIsKey) return this.valueEnds(chunk, i + 1);
    this.state = sColon;
    if (this.keep === kKey) {
      const raw = this.takeKept(chunk, i + 1);
      this.key = { key: JSON.parse(raw) as string, raw };
    }
  }

  /** A value ends before `end`; the stack holds the containers around it. */
  private valueEnds(chunk: string, end: number): void {
    this.state = this.stack.length === 0 ? sEnd : sAfter;
    if (this.keep === kNone || this.stack.length !== this.keepDepth) return;
    const what = this.keep;
    const text = this.takeKept(chunk, end);
    if (what === kMember) this.members.push({ ...this.key!, text });
    else if (what === kElement) {
      this.pending.push(text);
      if (this.pending.length >= kBatch) this.flush();
    }
  }

  /** Parses the elements completed since the last time; the grammar has been checked already. */
  private flush(): void {
    if (!this.pending.length) return;
    const text = "[" + this.pending.join(",") + "]";
    this.pending = [];
    for (const e of JSON.parse(text) as unknown[]) this.elements.push(e);
  }

  /** Takes one more character of a number; false when the number does not go on with it. */
  private numberStep(c: number): boolean {
    const digit = c >= kZero && c <= kNine;
    switch (this.numberAt) {
      case nMinus:
        if (!digit) return false;
        this.numberAt = c === kZero ? nZero : nInt;
        return true;
      case nZero:
      case nInt:
        if (digit && this.numberAt === nInt) return true;
        if (c === kDot) this.numberAt = nDot;
        else if (c === 101 || c === 69) this.numberAt = nExp;
        else return false;
        return true;
      case nDot:
        if (!digit) return false;
        this.numberAt = nFrac;
        return true;
      case nFrac:
        if (digit) return true;
        if (c !== 101 && c !== 69) return false;
        this.numberAt = nExp;
        return true;
      case nExp:
        if (c === kPlus || c === kMinus) this.numberAt = nExpSign;
        else if (digit) this.numberAt = nExpDigits;
        else return false;
        return true;
      case nExpSign:
        if (!digit) return false;
        this.numberAt = nExpDigits;
        return true;
      default:
        return digit;
    }
  }
}

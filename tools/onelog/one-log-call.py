#!/usr/bin/env python3
"""Rewrites every line the code puts into the diagnostics log as a diagLogf call.

    tools/onelog/one-log-call.py [--check] [paths...]   (default: src bench fuzz tools tests,
                                                        from the repository root)

diagLogf is the one way to log. This rewrites the two older forms wherever they appear:

  diagLog(<juce::String expression>)
      The expression's top-level "+" chain becomes a printf format and its arguments:
      plain ASCII literals (and UTF-8 literals given through juce::CharPointer_UTF8 or
      juce::String::fromUTF8) join the format as they are ("%" doubled); every other term
      becomes "%s" with juce::String(<term>).toRawUTF8() as its argument. The term is turned
      into text by the same juce::String constructor the concatenation used, so each line keeps
      its exact bytes: numbers stay formatted as juce::String formats them (juce::String(double)
      is not any printf conversion), and a non-ASCII plain literal stays read as juce::String
      reads it.
  DiagnosticLog::getInstance().enqueue(<const char*>)
      An ASCII literal becomes the format ("%" doubled); anything else is passed to "%s".

Calls on a log instance of a test's own (log.enqueue(...)) are left alone: such tests use
the log's test-only door, enqueueForTesting. Running the script twice changes nothing; with
--check it changes nothing and exits 1 when some call would be rewritten.
"""

import pathlib
import re
import sys

SUFFIXES = {".cpp", ".h", ".hpp", ".mm"}
DEFAULT_ROOTS = ["src", "bench", "fuzz", "tools", "tests"]
# The log's own definitions are written by hand.
SKIP = {pathlib.Path("src/core/DiagnosticLog.h"), pathlib.Path("src/core/DiagnosticLog.cpp")}

DIAGLOG = re.compile(r"(?<![A-Za-z0-9_])diagLog\s*\(")
ENQUEUE = re.compile(r"(?<![A-Za-z0-9_:])((?:alc::)?)DiagnosticLog::getInstance\(\)\s*\.\s*enqueue\s*\(")


def skip_literal(text, i):
    """Index just past the string or character literal that starts at text[i]."""
    quote = text[i]
    i += 1
    while text[i] != quote:
        i += 2 if text[i] == "\\" else 1
    return i + 1


def skip_comment(text, i):
    if text.startswith("//", i):
        end = text.find("\n", i)
        return len(text) if end < 0 else end
    return text.index("*/", i + 2) + 2


def closing_paren(text, open_index):
    """Index of the parenthesis that closes the one at open_index."""
    depth, i = 0, open_index
    while True:
        c = text[i]
        if c in "\"'":
            i = skip_literal(text, i)
            continue
        if text.startswith("//", i) or text.startswith("/*", i):
            i = skip_comment(text, i)
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
            if depth == 0:
                return i
        i += 1


def split_top_level(expr):
    """The terms of expr's top-level "+" chain, or [expr] when expr is anything else
    (a conditional or comma expression at its top level)."""
    terms, depth, start, i = [], 0, 0, 0
    while i < len(expr):
        c = expr[i]
        if c in "\"'":
            i = skip_literal(expr, i)
            continue
        if expr.startswith("//", i) or expr.startswith("/*", i):
            i = skip_comment(expr, i)
            continue
        if c in "([{":
            depth += 1
        elif c in ")]}":
            depth -= 1
        elif depth == 0 and c in "?,":
            return [expr.strip()]
        elif depth == 0 and c == "+" and not expr.startswith("++", i) and not expr.startswith("+=", i):
            terms.append(expr[start:i].strip())
            start = i + 1
        i += 1
    terms.append(expr[start:].strip())
    if any(t == "" for t in terms):  # a unary plus: not a chain we understand
        return [expr.strip()]
    return terms


LITERALS = re.compile(r'^(?:"(?:[^"\\\n]|\\.)*"\s*)+$')


def literal_pieces(term):
    """The bodies (as written, escapes kept) of a term made only of adjacent plain string
    literals, else None."""
    if not LITERALS.match(term):
        return None
    return re.findall(r'"((?:[^"\\\n]|\\.)*)"', term)


def is_ascii_body(body):
    """Whether a literal body as written stands for ASCII bytes only (no escapes above 127)."""
    if any(ord(c) > 126 for c in body):
        return False
    for m in re.finditer(r"\\(x[0-9A-Fa-f]+|[0-7]{1,3}|.)", body):
        e = m.group(1)
        if e.startswith("x") and int(e[1:], 16) > 127:
            return False
        if e[0] in "01234567" and int(e, 8) > 127:
            return False
    return True


def unwrap(term, prefix):
    """The inside of term when it is exactly prefix( ... ), else None."""
    m = re.match(prefix + r"\s*\(", term)
    if not m:
        return None
    close = closing_paren(term, m.end() - 1)
    if close != len(term) - 1:
        return None
    return term[m.end() : close].strip()


def utf8_literal_pieces(term):
    """Bodies of a term that is a literal taken as UTF-8: juce::CharPointer_UTF8("..."),
    juce::String(juce::CharPointer_UTF8("...")), juce::String::fromUTF8("...")."""
    inner = unwrap(term, r"juce::String")
    if inner is not None and unwrap(inner, r"juce::CharPointer_UTF8") is not None:
        term = inner
    for prefix in (r"juce::CharPointer_UTF8", r"juce::String::fromUTF8"):
        inside = unwrap(term, prefix)
        if inside is not None:
            return literal_pieces(inside)
    return None


def ascii_literal_pieces(term):
    """Bodies of "..." or juce::String("...") when they are ASCII."""
    inside = unwrap(term, r"juce::String")
    pieces = literal_pieces(inside if inside is not None else term)
    if pieces is not None and all(is_ascii_body(p) for p in pieces):
        return pieces
    return None


def ends_in_numeric_escape(body):
    return re.search(r"\\(x[0-9A-Fa-f]+|[0-7]{1,3})$", body) is not None


def format_literal(pieces):
    """One C++ literal (adjacent literals where an escape must not run into the next piece)."""
    out = []
    for p in pieces:
        if out and not ends_in_numeric_escape(out[-1]):
            out[-1] += p
        else:
            out.append(p)
    return " ".join('"' + p + '"' for p in out)


def escape_percent(body):
    return body.replace("%", "%%")


def as_text_argument(term):
    # Already a juce::String: a construction or one of its named constructors.
    if unwrap(term, r"juce::String(?:::\w+)?") is not None:
        return term + ".toRawUTF8()"
    inside = unwrap(term, "")
    if inside is not None:  # (a ? b : c): the parentheses are the constructor's own now
        term = inside
    return "juce::String(" + term + ").toRawUTF8()"


def rewrite_diaglog(argument):
    pieces, args = [], []
    for term in split_top_level(argument):
        literal = ascii_literal_pieces(term)
        if literal is None:
            literal = utf8_literal_pieces(term)
        if literal is not None:
            pieces.extend(escape_percent(p) for p in literal)
        else:
            pieces.append("%s")
            args.append(as_text_argument(term))
    return ", ".join([format_literal(pieces)] + args)


def rewrite_enqueue(argument):
    literal = literal_pieces(argument)
    if literal is not None and all(is_ascii_body(p) for p in literal):
        return format_literal([escape_percent(p) for p in literal])
    return '"%s", ' + argument


def in_code(text, pos):
    """Whether pos lies in code, not in a comment or a literal."""
    i = 0
    while i < pos:
        c = text[i]
        if c in "\"'":
            end = skip_literal(text, i)
        elif text.startswith("//", i) or text.startswith("/*", i):
            end = skip_comment(text, i)
        else:
            i += 1
            continue
        if end > pos:
            return False
        i = end
    return True


def rewrite(text):
    changed = False
    for pattern, kind in ((ENQUEUE, "enqueue"), (DIAGLOG, "diagLog")):
        pos = 0
        while True:
            m = pattern.search(text, pos)
            if not m:
                break
            if not in_code(text, m.start()):
                pos = m.end()
                continue
            open_index = m.end() - 1
            close = closing_paren(text, open_index)
            argument = text[open_index + 1 : close].strip()
            if kind == "diagLog":
                head, body = "diagLogf(", rewrite_diaglog(argument)
            else:
                head, body = m.group(1) + "diagLogf(", rewrite_enqueue(argument)
            replacement = head + body + ")"
            text = text[: m.start()] + replacement + text[close + 1 :]
            pos = m.start() + len(replacement)
            changed = True
    return text, changed


def main(argv):
    check = "--check" in argv
    roots = [a for a in argv if a != "--check"] or DEFAULT_ROOTS
    files = []
    for root in map(pathlib.Path, roots):
        files.extend(sorted(p for p in root.rglob("*") if p.suffix in SUFFIXES) if root.is_dir() else [root])
    pending = []
    for path in files:
        if path in SKIP or not path.exists():
            continue
        text = path.read_text(encoding="utf-8")
        new_text, changed = rewrite(text)
        if changed:
            pending.append(str(path))
            if not check:
                path.write_text(new_text, encoding="utf-8")
    for p in pending:
        print(("would rewrite " if check else "rewrote ") + p)
    return 1 if check and pending else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

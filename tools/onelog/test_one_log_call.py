#!/usr/bin/env python3
"""The log-call rewriter on a table of calls, and on the tree: nothing left to rewrite."""

import importlib.util
import pathlib
import subprocess
import sys
import unittest

HERE = pathlib.Path(__file__).resolve().parent
SPEC = importlib.util.spec_from_file_location("one_log_call", HERE / "one-log-call.py")
tool = importlib.util.module_from_spec(SPEC)
SPEC.loader.exec_module(tool)


class Rewrite(unittest.TestCase):
    CASES = [
        # A chain: literals join the format, every other term goes through juce::String.
        ('diagLog("[A] x=" + juce::String(rate) + " y=" + name);',
         'diagLogf("[A] x=%s y=%s", juce::String(rate).toRawUTF8(), juce::String(name).toRawUTF8());'),
        # Percent signs of literals are doubled; those of values are left to %s.
        ('diagLog("[A] 100% of " + what);',
         'diagLogf("[A] 100%% of %s", juce::String(what).toRawUTF8());'),
        # UTF-8 literals join the format as written; an escape never runs into the next piece.
        ('diagLog(juce::String(juce::CharPointer_UTF8("[A] \\xe2\\x80\\x94")) + "ab" + x);',
         'diagLogf("[A] \\xe2\\x80\\x94" "ab%s", juce::String(x).toRawUTF8());'),
        # A plain literal that is not ASCII is read by juce::String as before.
        ('diagLog("[A] \\xe9t\\xe9 " + x);',
         'diagLogf("%s%s", juce::String("[A] \\xe9t\\xe9 ").toRawUTF8(), juce::String(x).toRawUTF8());'),
        # A conditional term loses its own parentheses; a two-argument juce::String keeps its.
        ('diagLog("[A] " + (ok ? "yes" : "no") + juce::String(r, 8));',
         'diagLogf("[A] %s%s", juce::String(ok ? "yes" : "no").toRawUTF8(), juce::String(r, 8).toRawUTF8());'),
        # A whole conditional, a named constructor, a qualified call, a lone value.
        ('alc::diagLog(ok ? a : b);', 'alc::diagLogf("%s", juce::String(ok ? a : b).toRawUTF8());'),
        ('diagLog(juce::String::fromUTF8(u) + "!");', 'diagLogf("%s!", juce::String::fromUTF8(u).toRawUTF8());'),
        ('diagLog(line);', 'diagLogf("%s", juce::String(line).toRawUTF8());'),
        # Raw enqueues: an ASCII literal becomes the format, anything else goes to %s.
        ('DiagnosticLog::getInstance().enqueue("[B] 5% done");', 'diagLogf("[B] 5%% done");'),
        ('alc::DiagnosticLog::getInstance().enqueue(line.c_str());', 'alc::diagLogf("%s", line.c_str());'),
        # Left alone: a test's own log, comments and strings that name the calls, diagLogf.
        ('log.enqueue("x");', 'log.enqueue("x");'),
        ('// diagLog("x" + y)\nauto s = "diagLog(a)";', '// diagLog("x" + y)\nauto s = "diagLog(a)";'),
        ('diagLogf("[C] %d", n);', 'diagLogf("[C] %d", n);'),
    ]

    def test_table(self):
        for before, after in self.CASES:
            with self.subTest(before):
                text, changed = tool.rewrite(before)
                self.assertEqual(text, after)
                self.assertEqual(changed, before != after)
                self.assertEqual(tool.rewrite(text), (text, False))  # a second run changes nothing

    def test_a_call_over_several_lines(self):
        text, _ = tool.rewrite('diagLog("[D] a=" + juce::String(a) +\n        ", b=" + b);')
        self.assertEqual(text, 'diagLogf("[D] a=%s, b=%s", juce::String(a).toRawUTF8(), juce::String(b).toRawUTF8());')


class Tree(unittest.TestCase):
    def test_nothing_left_to_rewrite(self):
        root = HERE.parent.parent
        run = subprocess.run([sys.executable, str(HERE / "one-log-call.py"), "--check"], cwd=root,
                             capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stdout + run.stderr)


if __name__ == "__main__":
    unittest.main()

#!/usr/bin/env bash
# A stripped artefact with its debug info beside it: the module holds no debug info and only its
# exported symbols, names its debug file by a GNU debuglink, the debug file holds the debug info,
# and gdb, given the stripped module alone, finds the plug-in's entry point and its source file
# through the link (what symbolises a crash report from an installed copy).
#
#   tests/host/split-debug.sh <module>
set -euo pipefail
module="$1"
fail() { echo "FAIL: $*" >&2; exit 1; }

sections="$(readelf -S --wide "$module")" || fail "readelf cannot read $module"
grep -q '\.debug_info' <<<"$sections" && fail "$module still holds .debug_info"
grep -q '\.symtab' <<<"$sections" && fail "$module still holds its full symbol table"
link="$(readelf --string-dump=.gnu_debuglink "$module" 2>/dev/null | sed -n 's/^ *\[ *0\]  //p')"
[ -n "$link" ] || fail "$module has no GNU debuglink"
debug="$(dirname "$module")/$link"
[ -f "$debug" ] || fail "the debug file $link is not beside $module"
# (readelf complains about a debug-only executable's missing interpreter: only its list counts.)
debug_sections="$(readelf -S --wide "$debug" 2>/dev/null || true)"
grep -q '\.debug_info' <<<"$debug_sections" || fail "$debug holds no .debug_info"

# gdb checks the link's checksum: a stale debug file is not used. The entry point is not
# exported, so only the debug info can name it and its source file.
where="$(gdb -nx -batch -ex 'info functions ^createPluginFilter' "$module" 2>&1)"
grep -q 'PluginEntry\.cpp' <<<"$where" ||
  fail "gdb did not find createPluginFilter's source through the link:"$'\n'"$where"
echo "ok: $(basename "$module") is stripped; gdb reads its debug info through $link"

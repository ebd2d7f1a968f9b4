#!/usr/bin/env bash
# Fails when a plug-in artefact carries another format's wrapper: each format's binary must
# export its own entry points and hold none of the other formats' wrapper code (a build that
# hands one format's switches to another compiles every wrapper into every artefact).
#
#   tests/host/format-symbols.sh VST3|LV2|Standalone <artefact> [<debug file>]
#
# The artefact's dynamic symbols name its exports; its full symbol table (or, for a stripped
# artefact, that of its debug file) names the code inside.
set -euo pipefail
format="$1" artefact="$2" debug="${3:-$2}"

# Each wrapper's own code, by symbols only that wrapper defines.
declare -A inside=(
  [VST3]='JuceVST3Component|JuceVST3EditController'
  [LV2]='juce::lv2_client::'
  [Standalone]='StandaloneFilterWindow|StandalonePluginHolder|juce_CreateApplication'
)
# Each format's exported entry points.
declare -A exports=(
  [VST3]='GetPluginFactory ModuleEntry ModuleExit'
  [LV2]='lv2_descriptor lv2ui_descriptor'
  [Standalone]=''
)
[ -n "${inside[$format]+x}" ] || { echo "unknown format: $format" >&2; exit 2; }

all=$(nm -C "$debug" 2>/dev/null || true)
if [ -z "$all" ]; then
  echo "FAIL: $debug has no symbol table to read" >&2
  exit 1
fi
exported=$(nm -D --defined-only "$artefact" | awk '{print $NF}')

failed=0
for f in "${!inside[@]}"; do
  count=$(grep -cE "${inside[$f]}" <<<"$all" || true)
  if [ "$f" = "$format" ]; then
    if [ "$count" -eq 0 ]; then
      echo "FAIL: $format artefact holds no $format wrapper code (${inside[$f]})"
      failed=1
    fi
  elif [ "$count" -ne 0 ]; then
    echo "FAIL: $format artefact holds $count symbols of the $f wrapper, e.g.:"
    grep -E "${inside[$f]}" <<<"$all" | awk 'NR <= 3 { print "    " $0 }'
    failed=1
  fi
  for sym in ${exports[$f]}; do
    if grep -qx "$sym" <<<"$exported"; then
      [ "$f" = "$format" ] || { echo "FAIL: $format artefact exports $f's $sym"; failed=1; }
    elif [ "$f" = "$format" ]; then
      echo "FAIL: $format artefact does not export $sym"
      failed=1
    fi
  done
done
[ "$failed" -eq 0 ] && echo "ok: $format artefact holds only its own wrapper"
exit "$failed"

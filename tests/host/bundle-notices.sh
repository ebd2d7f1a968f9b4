#!/usr/bin/env bash
# Fails when a plug-in artefact links SoundTouch (LGPL-2.1+) without shipping its notice and
# the licence's text beside it, or links it statically (which the notice's terms do not cover).
#
#   tests/host/bundle-notices.sh <artefact> <licenses folder> <source licenses folder>
set -euo pipefail
artefact="$1" folder="$2" source="$3"

failed=0
for f in THIRD-PARTY-NOTICES.txt LGPL-2.1.txt; do
  if [ ! -f "$folder/$f" ]; then
    echo "FAIL: $folder/$f is missing"
    failed=1
  elif ! cmp -s "$folder/$f" "$source/$f"; then
    echo "FAIL: $folder/$f differs from $source/$f"
    failed=1
  fi
done
if [ "$failed" -eq 0 ]; then
  grep -q "SoundTouch" "$folder/THIRD-PARTY-NOTICES.txt" || { echo "FAIL: the notice does not name SoundTouch"; failed=1; }
  grep -qi "source code offer" "$folder/THIRD-PARTY-NOTICES.txt" || { echo "FAIL: the notice has no source offer"; failed=1; }
  grep -q "GNU LESSER GENERAL PUBLIC LICENSE" "$folder/LGPL-2.1.txt" || { echo "FAIL: LGPL-2.1.txt is not the licence"; failed=1; }
fi

# The library must be a shared one the user can replace: needed, and none of its code inside.
if ! readelf -d "$artefact" | grep -q 'NEEDED.*libSoundTouch\.so'; then
  echo "FAIL: $artefact does not link libSoundTouch.so dynamically"
  failed=1
fi
if nm -C --defined-only "$artefact" 2>/dev/null | grep -q ' soundtouch::SoundTouch::'; then
  echo "FAIL: $artefact holds SoundTouch's own code (a static copy)"
  failed=1
fi
[ "$failed" -eq 0 ] && echo "OK: $artefact ships the SoundTouch notice and licence in $folder"
exit "$failed"

#!/usr/bin/env bash
# Makes the patched JUCE tree the build uses: a copy of the pristine tree (scripts/fetch-juce.sh)
# with patches/juce/*.patch applied in name order. The copy's folder is named after a hash of the
# JUCE version and the patch set, so a changed patch set makes a new copy and the pristine tree
# (which other checkouts may be building against) is never modified. Safe to run again and from
# several processes at once: a finished copy is reused, a new one is built aside and renamed.
#
# Usage: scripts/patch-juce.sh [--hash] [PRISTINE]
#   prints the patched tree's path (or, with --hash, only the patch set's hash) on stdout.
#   PRISTINE defaults to $QUILO_DEPS_DIR/juce (~/.cache/quilo-deps/juce).
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
patch_dir="$here/../patches/juce"

hash_only=0
if [ "${1:-}" = "--hash" ]; then
  hash_only=1
  shift
fi

DEPS_DIR="${QUILO_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quilo-deps}"
pristine="${1:-$DEPS_DIR/juce}"

mapfile -t patches < <(find "$patch_dir" -maxdepth 1 -name '*.patch' -printf '%f\n' | LC_ALL=C sort)

# The hash covers the pristine tree's version and each patch's name and bytes.
patch_set_hash() {
  {
    cat "$pristine/.quilo-juce-version" 2>/dev/null || true
    for p in "${patches[@]}"; do
      printf '%s\n' "$p"
      cat "$patch_dir/$p"
    done
  } | sha256sum | cut -c1-16
}
hash="$(patch_set_hash)"

if [ "$hash_only" = 1 ]; then
  echo "$hash"
  exit 0
fi

if [ ! -f "$pristine/CMakeLists.txt" ]; then
  echo "patch-juce: no JUCE tree at $pristine (run scripts/fetch-juce.sh)" >&2
  exit 1
fi

dest="$(dirname "$pristine")/juce-patched-$hash"
marker="$dest/.quilo-juce-patches"
if [ -f "$marker" ] && [ "$(head -n1 "$marker")" = "$hash" ]; then
  echo "$dest"
  exit 0
fi

work="$(mktemp -d "$(dirname "$pristine")/.juce-patching-XXXXXX")"
trap 'rm -rf "$work"' EXIT
cp -a "$pristine/." "$work/"
for p in "${patches[@]}"; do
  if ! patch -d "$work" -p1 --forward --batch --quiet <"$patch_dir/$p" >&2; then
    echo "patch-juce: $p does not apply to $pristine" >&2
    exit 1
  fi
done
find "$work" -name '*.orig' -delete
{
  echo "$hash"
  printf '%s\n' "${patches[@]}"
} >"$work/.quilo-juce-patches"

# Another process may have finished the same copy meanwhile: keep whichever came first.
if ! mv -T "$work" "$dest" 2>/dev/null; then
  if [ ! -f "$marker" ]; then
    echo "patch-juce: cannot create $dest" >&2
    exit 1
  fi
fi
trap - EXIT
rm -rf "$work"
echo "patch-juce: ${#patches[@]} patches applied in $dest" >&2
echo "$dest"

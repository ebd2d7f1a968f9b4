#!/usr/bin/env bash
# Fetches the JUCE 8 source tree from Debian 13's source package (Debian 12 ships only
# JUCE 7, which lacks the web-view bridge). Uses a private apt state so the machine's own
# apt configuration is never touched. The mirror is taken from the machine's sources.
#
# Then makes the patched copy the build uses (scripts/patch-juce.sh).
#
# Usage: scripts/fetch-juce.sh [DEST]   (default: $QUILO_DEPS_DIR/juce, ~/.cache/quilo-deps/juce)
set -euo pipefail

JUCE_DEB_VERSION="8.0.6+ds-2"
DEPS_DIR="${QUILO_DEPS_DIR:-${XDG_CACHE_HOME:-$HOME/.cache}/quilo-deps}"
DEST="${1:-$DEPS_DIR/juce}"

here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

# The build uses a patched copy of the tree (scripts/patch-juce.sh); the tree itself stays pristine.
patch_copy() {
  echo "JUCE with the project's patches: $("$here/patch-juce.sh" "$DEST")"
}

if [ -f "$DEST/.quilo-juce-version" ] && [ "$(cat "$DEST/.quilo-juce-version")" = "$JUCE_DEB_VERSION" ]; then
  echo "JUCE $JUCE_DEB_VERSION already present in $DEST"
  patch_copy
  exit 0
fi

mirror=""
for f in /etc/apt/sources.list.d/debian.sources /etc/apt/sources.list; do
  [ -f "$f" ] || continue
  if [[ "$f" == *.sources ]]; then
    mirror=$(awk '/^URIs:/ {print $2}' "$f" | grep -v -- '-security' | head -n1 || true)
  else
    mirror=$(awk '$1=="deb" && $0 !~ /security/ {for(i=2;i<=NF;i++) if ($i ~ /^(https?|file):/) {print $i; exit}}' "$f" || true)
  fi
  [ -n "$mirror" ] && break
done
if [ -z "$mirror" ]; then
  echo "fetch-juce: cannot find a Debian mirror in the machine's apt sources" >&2
  exit 1
fi

work="$DEPS_DIR/apt-private"
rm -rf "$work"
mkdir -p "$work/lists/partial" "$work/cache/archives/partial" "$work/parts" "$work/src"
printf 'deb-src %s trixie main\n' "$mirror" > "$work/sources.list"
: > "$work/status"

apt_opts=(
  -o "Dir::Etc::SourceList=$work/sources.list"
  -o "Dir::Etc::SourceParts=$work/parts"
  -o "Dir::State::Lists=$work/lists"
  -o "Dir::State::status=$work/status"
  -o "Dir::Cache=$work/cache"
  -o "APT::Get::List-Cleanup=0"
)

apt-get "${apt_opts[@]}" -qq update
(cd "$work/src" && apt-get "${apt_opts[@]}" -qq source "juce=$JUCE_DEB_VERSION")

tree=$(find "$work/src" -maxdepth 1 -mindepth 1 -type d -name 'juce-*' | head -n1)
if [ -z "$tree" ] || [ ! -f "$tree/CMakeLists.txt" ]; then
  echo "fetch-juce: the source package did not unpack into a JUCE tree" >&2
  exit 1
fi

rm -rf "$DEST"
mkdir -p "$(dirname "$DEST")"
mv "$tree" "$DEST"
echo "$JUCE_DEB_VERSION" > "$DEST/.quilo-juce-version"
rm -rf "$work"
echo "JUCE $JUCE_DEB_VERSION unpacked into $DEST"
patch_copy

#!/usr/bin/env bash
# Installs the dependencies, builds the plug-in, installs the VST3 into ~/.vst3 and runs it:
# the test host loads the installed bundle and prints what it found and what it processed.
# With a display (DISPLAY set) it then starts the Standalone.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh

export CCACHE_BASEDIR="$root"
build="${QUILO_BUILD_ROOT:-$root/build}/release"
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build" -j "$(nproc)" --target QuiloPlugin_VST3 QuiloPlugin_Standalone quilo_testhost

artefacts="$build/src/QuiloPlugin_artefacts/RelWithDebInfo"
dest="$HOME/.vst3"
mkdir -p "$dest"
rm -rf "$dest/Quilo Plugin.vst3.tmp"
cp -a "$artefacts/VST3/Quilo Plugin.vst3" "$dest/Quilo Plugin.vst3.tmp"
rm -rf "$dest/Quilo Plugin.vst3"
mv "$dest/Quilo Plugin.vst3.tmp" "$dest/Quilo Plugin.vst3"
echo "Installed: $dest/Quilo Plugin.vst3"

"$build/tools/testhost/quilo_testhost" process "$dest/Quilo Plugin.vst3" --seconds 2 --tempo 124 --playing --noise

if [ -n "${DISPLAY:-}" ]; then
  echo "Starting the Standalone: $artefacts/Standalone/Quilo Plugin"
  exec "$artefacts/Standalone/Quilo Plugin"
fi

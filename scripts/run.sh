#!/usr/bin/env bash
# Installs the dependencies, builds the plug-in, installs the VST3 into ~/.vst3 and runs it:
# the test host loads the installed bundle and prints what it found and what it processed.
# With a display (DISPLAY set) it then starts the stand-in catalogue service on loopback and
# the Standalone configured for it (the service stops when the Standalone exits).
#
# This build talks to the stand-in service at QUILO_RUN_SERVICE_URL (default
# http://127.0.0.1:8787); the test build keeps the real service's (placeholder) address.
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

scripts/setup.sh

export CCACHE_BASEDIR="$root"
# Hits across checkouts at different paths (debug info then keeps the first path).
export CCACHE_NOHASHDIR=1
build="${QUILO_BUILD_ROOT:-$root/build}/run"
service_url="${QUILO_RUN_SERVICE_URL:-http://127.0.0.1:8787}"
# The installed plug-in carries no test interface (the load/unload harness's probe).
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILO_SERVICE_BASE_URL="$service_url" \
  -DQUILO_LIFECYCLE_PROBE=OFF
cmake --build "$build" -j "$(nproc)" --target QuiloPlugin_VST3 QuiloPlugin_Standalone quilo_testhost \
  quilo_democontent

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
  echo "Starting the catalogue service at $service_url and the Standalone"
  exec tools/catalogue-service/run-standalone.sh "$build"
else
  echo "No display: to use the plug-in, run this command in a desktop session (or open"
  echo "~/.vst3/Quilo Plugin.vst3 in your DAW with tools/catalogue-service/run.sh -b $build running)."
fi

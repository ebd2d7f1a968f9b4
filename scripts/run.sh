#!/usr/bin/env bash
# Installs the dependencies, builds the plug-in, installs the VST3 into ~/.vst3 and the LV2 into
# ~/.lv2 and runs it:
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
cmake --build "$build" -j "$(nproc)" --target QuiloPlugin_VST3 QuiloPlugin_LV2 QuiloPlugin_Standalone \
  quilo_testhost quilo_democontent

# Each bundle is replaced whole (a copy beside it, then a rename), with its module stripped and
# the module's debug info in the ".debug" file beside it.
artefacts="$build/src/QuiloPlugin_artefacts/RelWithDebInfo"
install_bundle() {
  local from="$1" dest="$2" name
  name="$(basename "$from")"
  mkdir -p "$dest"
  rm -rf "$dest/$name.tmp"
  cp -a "$from" "$dest/$name.tmp"
  rm -rf "${dest:?}/$name"
  mv "$dest/$name.tmp" "$dest/$name"
  echo "Installed: $dest/$name"
}
install_bundle "$artefacts/VST3/Quilo Plugin.vst3" "$HOME/.vst3"
install_bundle "$artefacts/LV2/Quilo Plugin.lv2" "$HOME/.lv2"

"$build/tools/testhost/quilo_testhost" process "$HOME/.vst3/Quilo Plugin.vst3" --seconds 2 --tempo 124 --playing --noise

if [ -n "${DISPLAY:-}" ]; then
  echo "Starting the catalogue service at $service_url and the Standalone"
  exec tools/catalogue-service/run-standalone.sh "$build"
else
  echo "No display: to use the plug-in, run this command in a desktop session (or open"
  echo "~/.vst3/Quilo Plugin.vst3 or ~/.lv2/Quilo Plugin.lv2 in your DAW with tools/catalogue-service/run.sh -b $build running)."
fi

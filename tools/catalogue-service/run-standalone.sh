#!/bin/sh
# Starts the stand-in catalogue service and then the Standalone plug-in configured for it; the
# service stops when the Standalone exits.
#
#   tools/catalogue-service/run-standalone.sh [<build dir>]     (default build/release)
#
# The build must have been configured with a loopback service URL, for example
#   cmake -S . -B build/release -G Ninja -DQUILO_SERVICE_BASE_URL=http://127.0.0.1:8787
#   ninja -C build/release QuiloPlugin_Standalone quilo_democontent
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${1:-$root/build/release}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac

url=$(sed -n 's/^QUILO_SERVICE_BASE_URL:[A-Z]*=//p' "$build/CMakeCache.txt" 2>/dev/null || true)
port=$(printf '%s' "$url" | sed -n 's#^http://127\.0\.0\.1:\([0-9][0-9]*\)/*$#\1#p')
if [ -z "$port" ]; then
  echo "$build is configured for '$url'; reconfigure with -DQUILO_SERVICE_BASE_URL=http://127.0.0.1:8787" >&2
  exit 1
fi
app=$(find "$build/src/QuiloPlugin_artefacts" -path '*/Standalone/Quilo Plugin' -type f 2>/dev/null | head -n 1)
if [ -z "$app" ]; then
  echo "no Standalone in $build: build the target QuiloPlugin_Standalone" >&2
  exit 1
fi

"$here/run.sh" -b "$build" -p "$port" -- --quiet &
service=$!
trap 'kill "$service" 2>/dev/null || true' EXIT INT TERM
for i in $(seq 1 900); do
  curl -fs "$url/healthz" >/dev/null 2>&1 && break
  kill -0 "$service" 2>/dev/null || { echo "the catalogue service did not start" >&2; exit 1; }
  sleep 0.1
done
"$app"

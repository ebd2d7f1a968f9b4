#!/bin/sh
# Starts the stand-in catalogue service on the loopback interface with the demo content.
#
#   tools/catalogue-service/run.sh [-b <build dir>] [-p <port>] [-- <more service options>]
#
# The build dir (default: $QUILO_BUILD_DIR, else build/release) must hold the built
# quilo_democontent tool; the demo content is generated once into <build dir>/democontent.
# The plug-in finds the service through the build setting QUILO_SERVICE_BASE_URL, so configure
# that build with -DQUILO_SERVICE_BASE_URL=http://127.0.0.1:<port> (8787 by default).
set -eu
here="$(cd "$(dirname "$0")" && pwd)"
root="$(cd "$here/../.." && pwd)"
build="${QUILO_BUILD_DIR:-$root/build/release}"
port=8787
while [ $# -gt 0 ]; do
  case "$1" in
    -b) build="$2"; shift 2 ;;
    -p) port="$2"; shift 2 ;;
    --) shift; break ;;
    *) echo "usage: $0 [-b <build dir>] [-p <port>] [-- <service options>]" >&2; exit 2 ;;
  esac
done
case "$build" in /*) ;; *) build="$root/$build" ;; esac

content="$build/democontent"
if [ ! -f "$content/catalogue.json" ]; then
  tool="$build/tools/democontent/quilo_democontent"
  if [ ! -x "$tool" ]; then
    echo "no $tool: build the target quilo_democontent in $build first" >&2
    exit 1
  fi
  "$tool" --out "$content.tmp"
  rm -rf "$content"
  mv "$content.tmp" "$content"
fi
exec python3 "$here/service.py" --host 127.0.0.1 --port "$port" --content "$content" \
  --telemetry-log "$build/democontent-telemetry.jsonl" "$@"

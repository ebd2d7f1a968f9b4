#!/usr/bin/env bash
# Runs the load/unload harness under one condition, from a first run's state (a fresh home,
# nothing cached; every round starts with an empty track cache, so the seeder is copying).
#
#   run-condition.sh <condition> <rounds> <harness> <module .so> <getaddrinfo shim> <service host>
#
# Conditions: no-bus (no D-Bus session bus at all), keyring (a real keyring daemon in a private
# session bus), silent-service (the service host answered by a loopback server that accepts
# and never answers), slow-dns (every name lookup takes 2 s), in-flight (a track download and a
# preview load in flight when the plug-in is released), exit-in-flight (exit() with all of that
# still running, one process per 2 rounds). All but keyring run without a bus.
set -euo pipefail
condition=$1 rounds=$2 harness=$3 module=$4 shim=$5 service_host=$6
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

home=$(mktemp -d /tmp/quilo-lifecycle-XXXXXX)
finish() {
  status=$?
  # A failure shows the end of the plug-in's diagnostics log.
  if [ "$status" != 0 ] && [ -f "$home/Music/Cratewell/diagnostics.log" ]; then
    echo "--- diagnostics.log (last 40 lines)"; tail -n 40 "$home/Music/Cratewell/diagnostics.log"
  fi
  rm -rf "$home"
  exit "$status"
}
trap finish EXIT
export HOME="$home"
unset XDG_CONFIG_HOME XDG_DATA_HOME XDG_MUSIC_DIR
# The shim is preloaded ahead of the sanitizer runtime; leak checking is the fuzz stage's.
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}:verify_asan_link_order=0"

args=(--module "$module" --rounds "$rounds" --max-round-ms 15000 --fresh-cache)
# No session bus: no bus address, an empty runtime folder. The display names one that does not
# exist, on a local socket only: with none set, the framework falls back to ":0.0" and would
# use whatever X server happens to run there (and exit with it); a plain ":N" makes Xlib try
# TCP to "localhost", a name lookup the slow-resolution condition would slow down.
mkdir -p "$home/run"
no_bus=(env -u DBUS_SESSION_BUS_ADDRESS -u WAYLAND_DISPLAY DISPLAY=unix:31999
        XDG_RUNTIME_DIR="$home/run")
echo "lifecycle condition: $condition"
case "$condition" in
  no-bus) "${no_bus[@]}" "$harness" "${args[@]}" ;;
  keyring) DISPLAY=unix:31999 "$here/../support/with-keyring.sh" "$harness" "${args[@]}" ;;
  silent-service)
    LD_PRELOAD="$shim" "${no_bus[@]}" "$harness" "${args[@]}" --silent-service "$service_host" ;;
  slow-dns)
    QUILO_SHIM_DELAY_MS=2000 LD_PRELOAD="$shim" "${no_bus[@]}" "$harness" "${args[@]}" ;;
  in-flight) "${no_bus[@]}" "$harness" "${args[@]}" --in-flight ;;
  exit-in-flight)
    # One process per two rounds, each calling exit() with the instance alive, a download, a
    # preview load and the seeder busy and name lookups slowed: the conditions under which
    # the build's moduleinfo step once crashed at exit.
    for ((i = 0; i < rounds; i += 2)); do
      # The framework's leak detector lists the live instance at exit: shown only on failure.
      QUILO_SHIM_DELAY_MS=2000 LD_PRELOAD="$shim" "${no_bus[@]}" "$harness" \
        --module "$module" --rounds 1 --fresh-cache --in-flight --exit-with-instance \
        >"$home/exit.out" 2>&1 || { cat "$home/exit.out"; exit 1; }
    done
    echo "lifecycle: exit-in-flight processes=$(( (rounds + 1) / 2 )) all exited cleanly" ;;
  *) echo "unknown condition $condition" >&2; exit 2 ;;
esac

#!/bin/sh
# Runs a test executable with no D-Bus session bus reachable at all: no bus address, no
# runtime folder holding a bus socket, no display to start one from.
set -eu
runtime=$(mktemp -d /tmp/quilo-no-bus-XXXXXX)
trap 'rm -rf "$runtime"' EXIT INT TERM
status=0
env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u WAYLAND_DISPLAY XDG_RUNTIME_DIR="$runtime" \
    "$@" || status=$?
exit "$status"

#!/bin/sh
# Runs a test executable against a real Secret Service: a private D-Bus session bus with an
# unlocked gnome-keyring daemon in it. The keyring files live in a throw-away folder, so the
# caller's own keyrings are never read or written.
#
#   with-keyring.sh <executable> [args...]
set -eu

if [ "${QUILO_IN_PRIVATE_KEYRING:-}" != "1" ]; then
    caller_home=$HOME
    keyring_home=$(mktemp -d /tmp/quilo-keyring-XXXXXX)
    trap 'rm -rf "$keyring_home"' EXIT INT TERM
    status=0
    QUILO_IN_PRIVATE_KEYRING=1 QUILO_CALLER_HOME="$caller_home" HOME="$keyring_home" \
        XDG_DATA_HOME="$keyring_home/data" XDG_RUNTIME_DIR="$keyring_home" \
        dbus-run-session -- "$0" "$@" || status=$?
    exit "$status"
fi

# Inside the private session: the daemon creates and unlocks the login keyring with a
# throw-away password read from standard input.
printf '%s' "quilo-test-keyring" |
    gnome-keyring-daemon --foreground --unlock --components=secrets >/dev/null 2>&1 &
daemon_pid=$!
trap 'kill "$daemon_pid" 2>/dev/null || true' EXIT INT TERM

tries=0
until dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
        org.freedesktop.DBus.ListNames 2>/dev/null | grep -q '"org.freedesktop.secrets"'; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "with-keyring.sh: the keyring daemon did not come up" >&2
        exit 1
    fi
    sleep 0.05
done

export HOME="$QUILO_CALLER_HOME"
unset QUILO_CALLER_HOME QUILO_IN_PRIVATE_KEYRING
status=0
"$@" || status=$?
exit "$status"

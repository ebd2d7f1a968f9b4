#!/usr/bin/env bash
# The Standalone's own clock in the built Standalone on a private Xvfb display (run under
# with-xvfb.sh): the tempo remembered in settings.json reaches the page, Space on the page starts
# and stops the transport, T taps a new tempo, which is saved and is there at the next start.
# Every wait is for the line or file it checks, with a bound for a broken build.
#
# Usage: standalone-clock.sh <Standalone executable>
# With QUILO_SCREENSHOTS=<dir> it also saves the window's top as standalone-clock-window.png.
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../support/owned-processes.sh"
app=$1
work=$(mktemp -d)
home="$work/home"
log="$home/Music/Cratewell/diagnostics.log"
settings="$home/.config/QuiloPlugin/settings.json"
status=0
app_pid=

cleanup() {
  stop_app
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  status=1
}

log_has() { grep -qE "$1" "$log" 2>/dev/null; }
# Lines of this start only: every start appends to the same log.
new_lines() { tail -c +"$((mark + 1))" "$log" 2>/dev/null; }
new_log_has() { new_lines | grep -qE "$1"; }

start_app() {
  mark=$(stat -c %s "$log" 2>/dev/null || echo 0)
  HOME="$home" "$app" >>"$work/app.out" 2>&1 &
  app_pid=$!
  wait_for 90 new_log_has "T8 splash_dismissed" || { fail "the page did not start"; return 1; }
}

stop_app() {
  [ -n "$app_pid" ] || return 0
  kill -TERM "$app_pid" 2>/dev/null
  local deadline=$((SECONDS + 10))
  while kill -0 "$app_pid" 2>/dev/null && [ "$SECONDS" -lt "$deadline" ]; do sleep 0.05; done
  kill -KILL "$app_pid" 2>/dev/null
  wait "$app_pid" 2>/dev/null
  app_pid=
}

mkdir -p "$(dirname "$settings")"
printf '{"onboardingCompleted": true, "standaloneTempo": 97}' >"$settings"

start_app || exit 1
new_log_has 'T6 ui_boot hostBpm=97 ' || fail "the remembered tempo did not reach the page"

# The application's window: the tallest of the windows with its name.
best=0
for w in $(xdotool search --name "Quilo Plugin"); do
  eval "$(xdotool getwindowgeometry --shell "$w")"
  [ "$HEIGHT" -gt "$best" ] && { best=$HEIGHT; window=$w; }
done
eval "$(xdotool getwindowgeometry --shell "$window")"
# Into the page below the top bar, on nothing that takes keys; then the transport's key.
xdotool mousemove $((X + 200)) $((Y + HEIGHT - 30)) click 1
xdotool key space
wait_for 10 new_log_has '\[CLOCK\] transport play \(bar 1\)' || fail "Space did not start the transport"

# Tapped (the pacing of the gesture, not a wait for a result): about 150 BPM.
xdotool key t
sleep 0.4
xdotool key t
wait_for 10 new_log_has '\[CLOCK\] tempo 97 -> [0-9]+' || fail "the taps set no tempo"
tapped=$(new_lines | sed -nE 's/.*\[CLOCK\] tempo 97 -> ([0-9]+).*/\1/p' | tail -1)
if [ -n "$tapped" ]; then
  { [ "$tapped" -ge 60 ] && [ "$tapped" -le 180 ] && [ "$tapped" -ne 120 ]; } ||
    fail "tapped tempo $tapped"
  wait_for 10 grep -q "\"standaloneTempo\": $tapped" "$settings" || fail "the tapped tempo was not saved"
fi

if [ -n "${QUILO_SCREENSHOTS:-}" ]; then
  import -window root -crop "${WIDTH}x200+${X}+${Y}" "$QUILO_SCREENSHOTS/standalone-clock-window.png" ||
    fail "no screenshot"
fi

xdotool key space
wait_for 10 new_log_has '\[CLOCK\] transport stop' || fail "Space did not stop the transport"
stop_app

# The next start: the tapped tempo, the transport stopped.
start_app || exit 1
[ -n "$tapped" ] && { new_log_has "T6 ui_boot hostBpm=$tapped " || fail "the tempo was not remembered"; }
stop_app

[ "$status" -eq 0 ] && echo "PASS: the Standalone's clock"
exit "$status"

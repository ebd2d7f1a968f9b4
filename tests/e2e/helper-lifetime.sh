#!/usr/bin/env bash
# The web view's helper process in a host's life, with the built VST3 in the test host on a bare
# X server (no window manager ever ran and no atoms interned, as a hand-started Xvfb):
#   - the host shows the editor there at all (no BadAtom);
#   - the helper holds no descriptor of the host but its two pipe ends, WebKit's processes none;
#   - a helper that is killed is noticed, a fresh one takes its place, and unembedding the dead
#     one's window does not end the host, which then closes the editor and exits cleanly;
#   - a host killed while a child it forked holds copies of all its descriptors takes the
#     helper and WebKit's processes with it;
#   - a host that ignores SIGCHLD closes and reopens the editor, and a stopped spare is replaced
#     instead of blocking the opening for ever.
# Every wait is for the condition it checks, with a bound for a broken build.
#
# Usage: helper-lifetime.sh <quilo_testhost> <bundle>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../support/owned-processes.sh"
host_exe=$1
bundle=$2
work=$(mktemp -d)
status=0
pids_to_end=()

cleanup() {
  for p in "${pids_to_end[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  status=1
}

# The server picks a free display itself (its lock is taken atomically): a number chosen here
# and then started could be taken by another run in between, and this run would then talk to
# that run's server, which goes away when that run ends.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset 3>"$work/display" >/dev/null 2>&1 &
xvfb_pid=$!
wait_for 20 test -s "$work/display" || { echo "FAIL: no X server"; exit 1; }
export DISPLAY=":$(head -n1 "$work/display")"
wait_for 20 xdpyinfo >/dev/null 2>&1 || { echo "FAIL: no X server"; exit 1; }
x_server_ours() { kill -0 "$xvfb_pid" 2>/dev/null; }
export HOME="$work/home"
mkdir -p "$HOME"
unset DBUS_SESSION_BUS_ADDRESS

children_of() { cat /proc/"$1"/task/*/children 2>/dev/null; }
alive() { [ -d "/proc/$1" ] && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
# A process's start time: with it a process id names one process, never a later one that got
# the same id (ids come round quickly on a busy machine with 32768 of them).
start_of() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $20}'; }
still_running() { alive "$1" && [ "$(start_of "$1")" = "$2" ]; }
# What the host and its children are doing, for a failure.
describe_host() {
  local c
  echo "host $1: $(grep '^State' /proc/"$1"/status 2>/dev/null || echo gone); X server ours: $(x_server_ours && echo yes || echo no)"
  for c in $(children_of "$1"); do
    echo "  child $c ($(cat /proc/"$c"/comm 2>/dev/null)): $(grep '^State' /proc/"$c"/status 2>/dev/null) children=$(children_of "$c" | wc -w)"
  done
  grep -E '\[EDITOR\]|\[STARTUP\]|helper' "$HOME/Music/Cratewell/diagnostics.log" 2>/dev/null | tail -n 25
  tail -n 20 "$work/host.out"
}
helper_of() {
  local c
  for c in $(children_of "$1"); do
    tr '\0' ' ' <"/proc/$c/cmdline" 2>/dev/null | grep -q -- 'juce_linux_subprocess' && echo "$c"
  done
}
# The helper of host $1 with WebKit's two processes running: prints the helper's pid.
ready_helper() {
  local h
  h=$(helper_of "$1" | head -n1)
  [ -n "$h" ] && [ "$(children_of "$h" | wc -w)" -ge 2 ] && echo "$h"
}
has_ready_helper() { [ -n "$(ready_helper "$1")" ]; }
# Pipes and sockets open in a process beyond its standard streams, one per line.
shared_kinds() {
  local f
  for f in /proc/"$1"/fd/*; do
    [ "${f##*/}" -gt 2 ] 2>/dev/null && readlink "$f"
  done | grep -E '^(pipe|socket):' | sort -u
}

start_host() {
  : >"$work/control"
  # Longer than the waits of any part below added up: the host never ends on its own mid-part.
  "$host_exe" editor "$bundle" --seconds 400 --control "$work/control" "$@" >"$work/host.out" 2>&1 &
  host=$!
  pids_to_end+=("$host")
}

# --- one host: descriptors, then a helper killed under the open editor ----------------------
start_host
if ! wait_for 90 has_ready_helper "$host"; then
  fail "no helper with WebKit's processes under the editor"
  cat "$work/host.out"
  exit 1
fi
helper=$(ready_helper "$host")

shared=$(comm -12 <(shared_kinds "$host") <(shared_kinds "$helper"))
if [ "$(echo "$shared" | grep -c '^pipe:')" -ne 2 ] || echo "$shared" | grep -q '^socket:'; then
  fail "the helper shares more than its two pipes with the host:"$'\n'"$shared"
fi
for w in $(children_of "$helper"); do
  leaked=$(comm -12 <(shared_kinds "$host") <(shared_kinds "$w"))
  [ -n "$leaked" ] && fail "$(cat /proc/"$w"/comm) holds descriptors of the host: $leaked"
done

kill -9 "$helper"
fresh_helper() { local h; h=$(ready_helper "$host"); [ -n "$h" ] && [ "$h" != "$helper" ]; }
if ! wait_for 90 fresh_helper; then
  fail "no fresh helper after the first was killed"
fi
alive "$host" || fail "the host ended when its editor's helper was killed"
grep -q 'web view helper ended' "$HOME/Music/Cratewell/diagnostics.log" 2>/dev/null ||
  wait_for 30 grep -q 'web view helper ended' "$HOME/Music/Cratewell/diagnostics.log" ||
  fail "the log does not say that the helper ended"

echo quit >>"$work/control"
if wait_for 60 bash -c "! kill -0 $host 2>/dev/null"; then
  wait "$host"
  rc=$?
  [ "$rc" -eq 0 ] || { fail "the host exited with $rc after closing the editor"; tail -n 20 "$work/host.out"; }
else
  fail "the host did not exit after quit"
fi

# --- a host killed while a child it forked holds its descriptors ----------------------------
start_host
if wait_for 90 has_ready_helper "$host"; then
  helper=$(ready_helper "$host")
  helpers=("$helper" $(children_of "$helper"))
  echo fork-child >>"$work/control"
  forked() { grep -q '^forked child: ' "$work/host.out"; }
  if wait_for 30 forked; then
    child=$(sed -n 's/^forked child: //p' "$work/host.out" | head -n1)
    pids_to_end+=("$child")
    kill -9 "$host"
    all_gone() {
      local p
      for p in "${helpers[@]}"; do alive "$p" && return 1; done
      return 0
    }
    if ! wait_for 30 all_gone; then
      left=""
      for p in "${helpers[@]}"; do alive "$p" && left="$left $(cat /proc/"$p"/comm)($p)"; done
      fail "after the host was killed these live on:$left"
    fi
    alive "$child" || fail "the host's own child was ended too (it should outlive the test's check)"
  else
    fail "the test host did not fork"
  fi
else
  fail "no helper in the second host"
fi

# --- a host that ignores SIGCHLD, and a spare that was stopped ----------------------------
# The kernel reaps the helpers at once, so every wait on them fails with ECHILD; the spare
# made when the editor closes is then stopped (SIGSTOP), and opening the editor must not wait
# for it for ever: it is replaced by a fresh helper and ended.
start_host --ignore-sigchld
if wait_for 90 has_ready_helper "$host"; then
  first=$(ready_helper "$host")
  echo close >>"$work/control"
  spare_ready() { local h; h=$(ready_helper "$host"); [ -n "$h" ] && [ "$h" != "$first" ]; }
  if wait_for 90 spare_ready; then
    spare=$(ready_helper "$host")
    spare_start=$(start_of "$spare")
    kill -STOP "$spare"
    echo open >>"$work/control"
    replaced() {
      local h
      h=$(ready_helper "$host")
      [ -n "$h" ] && ! { [ "$h" = "$spare" ] && [ "$(start_of "$h")" = "$spare_start" ]; } &&
        ! still_running "$spare" "$spare_start"
    }
    wait_for 90 replaced || { fail "the editor did not replace a stopped spare (host stuck?)"; describe_host "$host"; }
    echo quit >>"$work/control"
    wait_for 60 bash -c "! kill -0 $host 2>/dev/null" || fail "the host ignoring SIGCHLD did not exit after quit"
    [ -n "$(helper_of "$host")" ] && fail "helpers left after the host exited"
  else
    kill -CONT "$spare" 2>/dev/null
    fail "no spare after the editor closed"
  fi
else
  fail "no helper in the host that ignores SIGCHLD"
fi

[ "$status" -eq 0 ] && echo "helper lifetime: all checks passed"
exit "$status"

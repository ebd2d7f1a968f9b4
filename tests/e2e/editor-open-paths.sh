#!/usr/bin/env bash
# The ways an editor's web view gets its helper, with the built VST3 in the test host on a private
# Xvfb display (run through with-xvfb.sh):
#   - four instances whose editors open at once (one takes the spare, three start helpers of
#     their own while the host's message thread goes on): each page asks for its first resource;
#   - a spare that waits unused for its lifetime ends, its processes with it, and the editor
#     opened afterwards still gets its page (a helper of its own).
# Every wait is for the condition it checks, with a bound for a broken build.
#
# Usage: editor-open-paths.sh <quilo_testhost> <bundle>
set -u
source "$(dirname "${BASH_SOURCE[0]}")/../support/owned-processes.sh"
host_exe=$1
bundle=$2
work=$(mktemp -d)
status=0
pids_to_end=()

cleanup() {
  for p in "${pids_to_end[@]}"; do kill -9 "$p" 2>/dev/null || true; done
  [ -n "${KEEP_WORK:-}" ] && echo "kept $work" || rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*"
  status=1
}

children_of() { cat /proc/"$1"/task/*/children 2>/dev/null; }
helpers_of() {
  local c
  for c in $(children_of "$1"); do
    tr '\0' ' ' <"/proc/$c/cmdline" 2>/dev/null | grep -q -- 'juce_linux_subprocess' && echo "$c"
  done
}
log_count() {
  local n
  n=$(grep -c -- "$1" "$HOME/Music/Cratewell/diagnostics.log" 2>/dev/null)
  echo "${n:-0}"
}
at_least() { [ "$(log_count "$1")" -ge "$2" ]; }
no_helpers() { [ -z "$(helpers_of "$1")" ]; }
at_most_one_helper() { [ "$(helpers_of "$1" | wc -l)" -le 1 ]; }

start_host() {
  export HOME="$work/home-$1"
  shift
  mkdir -p "$HOME"
  : >"$work/control"
  "$host_exe" editor "$bundle" --seconds 240 --control "$work/control" "$@" >"$work/host.out" 2>&1 &
  host=$!
  pids_to_end+=("$host")
}

quit_host() {
  echo quit >>"$work/control"
  if wait_for 60 bash -c "! kill -0 $host 2>/dev/null"; then
    wait "$host"
    local rc=$?
    [ "$rc" -eq 0 ] || { fail "the host exited with $rc"; tail -n 20 "$work/host.out"; }
  else
    fail "the host did not exit after quit"
  fi
}

# --- four editors at once ---------------------------------------------------------------------
start_host four --editors 4
wait_for 120 at_least 'first_resource_request' 4 ||
  fail "four editors opened at once: $(log_count first_resource_request) of 4 pages asked for their first resource"
wait_for 60 at_least 'webview_child_ready' 4 ||
  fail "four editors opened at once: $(log_count webview_child_ready) of 4 helper windows embedded"
[ "$(helpers_of "$host" | wc -l)" -ge 4 ] || fail "four editors, but $(helpers_of "$host" | wc -l) helpers"
echo close >>"$work/control"
# The editors' four helpers end; the one left is the spare made for the next opening.
wait_for 30 at_most_one_helper "$host" ||
  fail "helpers left after the four editors closed: $(helpers_of "$host" | tr '\n' ' ')"
quit_host

# --- a spare that waits unused ends; the editor opened afterwards still gets its page ---------
export QUILO_SPARE_HELPER_UNUSED_MS=300
start_host expiry --editor-after 100000
unset QUILO_SPARE_HELPER_UNUSED_MS
has_helper() { [ -n "$(helpers_of "$1")" ]; }
wait_for 60 has_helper "$host" || fail "no spare was started"
wait_for 30 no_helpers "$host" || fail "the unused spare lives on: $(helpers_of "$host" | tr '\n' ' ')"
echo open >>"$work/control"
wait_for 120 at_least 'first_resource_request' 1 || fail "no page after the spare had ended"
# The log is written out while an editor is open.
wait_for 30 at_least 'web view helper ended unused' 1 || fail "the log does not say that the unused spare ended"
quit_host

[ "$status" -eq 0 ] && echo "editor open paths: all checks passed"
exit "$status"

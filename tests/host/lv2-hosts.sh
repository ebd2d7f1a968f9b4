#!/usr/bin/env bash
# The LV2 bundle in Debian's own LV2 tools and hosts.
#
#   tests/host/lv2-hosts.sh validate <bundle>   lilv finds it under its identity; its Turtle
#                                               passes lv2_validate (sord_validate against the
#                                               LV2 standard's Turtle)
#   tests/host/lv2-hosts.sh process <bundle>    jalv runs it headless on a private JACK server
#                                               (dummy driver) with a metronome as input: the
#                                               output carries only the preview, so with none
#                                               playing it stays exactly silent
#   tests/host/lv2-hosts.sh jalv <bundle>       jalv (GTK) on a private JACK server (dummy
#                                               driver) opens the editor; run on a display
#                                               (tests/e2e/with-xvfb.sh): passes once the page
#                                               in the editor's web view has reported to the
#                                               plug-in, then jalv must quit on SIGINT
#
# Each run gets a private home (the plug-in writes per-user files) that is removed afterwards.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/owned-processes.sh"
mode="$1" bundle="$(cd "$2" && pwd)"
uri="urn:quilo:QuiloPlugin"

work="$(mktemp -d "${TMPDIR:-/tmp}/quilo-lv2-XXXXXX")"
pids=()
# Clients before the server; each gets 5 s to end on SIGTERM (jack_metro ignores it), then KILL.
cleanup() { end_owned_processes 50; }
trap cleanup EXIT
export HOME="$work/home"
mkdir -p "$HOME"
unset XDG_CONFIG_HOME XDG_DATA_HOME
# Only this bundle: a private folder holding a link to it.
mkdir -p "$work/lv2"
ln -s "$bundle" "$work/lv2/$(basename "$bundle")"
export LV2_PATH="$work/lv2:/usr/lib/lv2"

fail() { echo "FAIL: $*" >&2; exit 1; }

# A private JACK server on the dummy driver (no sound card), named for this run.
start_jack() {
  export JACK_DEFAULT_SERVER="quilo-lv2-$$"
  export JACK_NO_AUDIO_RESERVATION=1
  jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
  pids+=($!)
  local jackd_pid=$!
  for _ in $(seq 1 200); do
    jack_lsp >/dev/null 2>&1 && return 0
    kill -0 "$jackd_pid" 2>/dev/null || fail "jackd ended:"$'\n'"$(cat "$work/jackd.log")"
    sleep 0.05
  done
  fail "jackd did not come up"
}

# Waits until a JACK port exists (its client has started).
wait_for_port() {
  for _ in $(seq 1 600); do
    jack_lsp 2>/dev/null | grep -qx "$1" && return 0
    sleep 0.05
  done
  fail "no JACK port $1 after 30 s:"$'\n'"$(cat "$2")"
}

case "$mode" in
validate)
  lv2ls | grep -qx "$uri" || fail "lv2ls does not list $uri"
  info="$(lv2info "$uri")"
  grep -q "Name:.*Quilo Plugin" <<<"$info" || fail "lv2info shows no name Quilo Plugin"$'\n'"$info"
  grep -q "Author:.*Quilo" <<<"$info" || fail "lv2info shows no author Quilo"
  [ "$(grep -c "Type:.*Audio" <<<"$info")" -ge 4 ] || fail "expected two audio inputs and two outputs"
  grep -q "urn:quilo:QuiloPlugin:UI" <<<"$info" || fail "lv2info shows no editor"
  # Relative names: sord_validate silently reads nothing from a path with a space in it.
  out="$(cd "$bundle" && lv2_validate *.ttl 2>&1)" || fail "lv2_validate:"$'\n'"$out"
  grep -q "Found 0 errors" <<<"$out" || fail "lv2_validate:"$'\n'"$out"
  echo "ok: $uri listed and its Turtle valid"
  ;;
process)
  # jalv without its editor on a private JACK server: a metronome into the plug-in's inputs,
  # the plug-in's outputs and the metronome recorded side by side for two seconds.
  # No X server at all (without DISPLAY the framework would fall back to ":0", maybe another
  # test's Xvfb that ends under it).
  export DISPLAY=":65534"
  start_jack
  mkfifo "$work/jalv.in"
  jalv -n quilo "$uri" <"$work/jalv.in" >"$work/jalv.log" 2>&1 &
  pids+=($!)
  # jalv reads commands from its input and quits at its end: hold it open.
  exec 3>"$work/jalv.in"
  wait_for_port quilo:audio_out_2 "$work/jalv.log"
  jack_metro -n metro -b 240 >"$work/metro.log" 2>&1 &
  pids+=($!)
  wait_for_port metro:240_bpm "$work/metro.log"
  jack_connect metro:240_bpm quilo:audio_in_1
  jack_connect metro:240_bpm quilo:audio_in_2
  jack_rec -f "$work/rec.wav" -d 2 -b 16 quilo:audio_out_1 quilo:audio_out_2 metro:240_bpm >"$work/rec.log" 2>&1 ||
    fail "jack_rec failed:"$'\n'"$(cat "$work/rec.log")"
  python3 - "$work/rec.wav" <<'PY' || fail "the recording is not what the plug-in should give"
import struct, sys, wave
with wave.open(sys.argv[1]) as w:
    channels, rate, frames = w.getnchannels(), w.getframerate(), w.getnframes()
    data = w.readframes(frames)
assert w.getsampwidth() == 2 and channels == 3, "expected three 16-bit channels"
values = struct.unpack("<%dh" % (len(data) // 2), data)
out = [sum(1 for v in values[c::3] if v != 0) for c in (0, 1)]
clicks = sum(1 for v in values[2::3] if v != 0)
print("recorded %d frames at %d Hz; non-zero samples: out %d/%d, input %d" % (frames, rate, out[0], out[1], clicks))
assert frames >= rate, "less than a second was recorded"
assert clicks > 0, "the metronome fed nothing in"
assert out == [0, 0], "the input leaked through: the output carries only the preview"
PY
  # jalv may already be going (its server's clients are being torn down around it): a quit
  # that finds the pipe closed is not a failure of what this checks.
  (trap '' PIPE; echo "quit" >&3) 2>/dev/null || true
  exec 3>&-
  echo "ok: jalv processed two seconds of clicks through $uri headless; its output stayed silent"
  ;;
jalv)
  [ -n "${DISPLAY:-}" ] || fail "no display (run under tests/e2e/with-xvfb.sh)"
  start_jack
  jalv.gtk3 "$uri" >"$work/jalv.log" 2>&1 &
  jalv_pid=$!
  pids+=("$jalv_pid")
  log="$HOME/Music/Cratewell/diagnostics.log"
  # The page's splash ends once it has booted in the web view and heard from the plug-in.
  for _ in $(seq 1 1200); do
    grep -q "T8 splash_dismissed" "$log" 2>/dev/null && break
    kill -0 "$jalv_pid" 2>/dev/null || fail "jalv ended early:"$'\n'"$(cat "$work/jalv.log")"
    sleep 0.1
  done
  grep -q "T8 splash_dismissed" "$log" 2>/dev/null ||
    fail "the editor's page never reported in 120 s:"$'\n'"$(tail -20 "$log" 2>/dev/null)"
  grep -q "T0 editor_ctor" "$log" || fail "no editor was constructed"
  kill -INT "$jalv_pid"
  for _ in $(seq 1 300); do
    kill -0 "$jalv_pid" 2>/dev/null || break
    sleep 0.1
  done
  if kill -0 "$jalv_pid" 2>/dev/null; then
    fail "jalv did not quit within 30 s of SIGINT"
  fi
  wait "$jalv_pid" 2>/dev/null || true
  echo "ok: jalv opened the editor of $uri and its page reported; jalv quit"
  ;;
*)
  echo "unknown mode: $mode" >&2
  exit 2
  ;;
esac

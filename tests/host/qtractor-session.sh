#!/usr/bin/env bash
# The LV2 bundle in Debian's Qtractor, loaded from a session file: a session at 124 BPM with one
# audio track carrying the plug-in, opened from Qtractor's command line on a private JACK server
# (dummy driver). Once the session has loaded and a second of audio has gone through the engine,
# Qtractor must end within 10 s of SIGTERM, and the plug-in's log must show that it was
# instantiated, prepared at the server's rate and processed blocks with the session's tempo
# ("[BPM] processBlock: host 120 -> 124"). Run on a display (tests/e2e/with-xvfb.sh).
#
#   tests/host/qtractor-session.sh <bundle> <ALSA sequencer stand-in>
#
# Qtractor starts its audio and its MIDI engine together and refuses the session when either
# fails; its MIDI engine opens the ALSA sequencer, which a kernel without a sound core (a
# container, a CI runner) does not have. The stand-in (alsa-seq-stand-in.c, preloaded) gives
# Qtractor a sequencer with no peers; the audio engine, the LV2 host and the plug-in are the
# real ones. Where /dev/snd/seq exists the stand-in is not used.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../support/owned-processes.sh"
bundle="$(cd "$1" && pwd)" stand_in="$(realpath "$2")"
uri="urn:quilo:QuiloPlugin"
[ -n "${DISPLAY:-}" ] || { echo "FAIL: no display (run under tests/e2e/with-xvfb.sh)" >&2; exit 1; }

work="$(mktemp -d "${TMPDIR:-/tmp}/quilo-qtractor-XXXXXX")"
pids=()
# Qtractor before the server; each gets 10 s to end on SIGTERM, then KILL.
cleanup() { end_owned_processes 100; }
trap cleanup EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME="$work/home"
mkdir -p "$HOME" "$work/lv2" "$work/session"
unset XDG_CONFIG_HOME XDG_DATA_HOME
# Only this bundle: a private folder holding a link to it.
ln -s "$bundle" "$work/lv2/$(basename "$bundle")"
export LV2_PATH="$work/lv2"
log="$HOME/Music/Cratewell/diagnostics.log"

export JACK_DEFAULT_SERVER="quilo-qtractor-$$"
export JACK_NO_AUDIO_RESERVATION=1
jackd --no-realtime -n "$JACK_DEFAULT_SERVER" -d dummy -r 48000 -p 512 >"$work/jackd.log" 2>&1 &
pids+=($!)
jackd_pid=$!
for _ in $(seq 1 200); do
  jack_lsp >/dev/null 2>&1 && break
  kill -0 "$jackd_pid" 2>/dev/null || fail "jackd ended:"$'\n'"$(cat "$work/jackd.log")"
  sleep 0.05
done
jack_lsp >/dev/null 2>&1 || fail "jackd did not come up"

# The least a session needs: its properties (rate, tempo) and one audio track on the master
# bus whose plug-in chain holds ours, activated.
cat >"$work/session/quilo.qtr" <<QTR
<!DOCTYPE qtractorSession>
<session version="qtractor 0.9.31" name="quilo">
 <properties>
  <directory>$work/session</directory>
  <sample-rate>48000</sample-rate>
  <tempo>124</tempo>
  <ticks-per-beat>960</ticks-per-beat>
  <beats-per-bar>4</beats-per-bar>
  <beat-divisor>2</beat-divisor>
 </properties>
 <tracks>
  <track name="preview" type="audio">
   <properties>
    <input-bus>Master</input-bus>
    <output-bus>Master</output-bus>
   </properties>
   <state>
    <mute>0</mute>
    <solo>0</solo>
    <record>0</record>
    <monitor>1</monitor>
    <gain>1</gain>
    <panning>0</panning>
   </state>
   <clips/>
   <plugins>
    <plugin type="LV2">
     <filename>$uri</filename>
     <index>0</index>
     <activated>1</activated>
    </plugin>
   </plugins>
  </track>
 </tracks>
</session>
QTR

preload=""
[ -e /dev/snd/seq ] || preload="$stand_in"
LD_PRELOAD="$preload" qtractor "$work/session/quilo.qtr" >"$work/qtractor.log" 2>&1 &
qtractor_pid=$!
pids+=("$qtractor_pid")

# The plug-in's log reaches its file when an editor flushes it or the process ends: the lines
# are read once Qtractor has ended. Before that: the session has loaded (Qtractor names its
# window after the file once its tracks and plug-ins are in place) and a second of the engine's
# output has gone through JACK since, so the track's plug-in chain has run many cycles.
loaded=0
for _ in $(seq 1 1200); do
  if jack_lsp 2>/dev/null | grep -qx "Qtractor:Master/out_2" &&
    xdotool search --name "quilo.qtr" >/dev/null 2>&1; then
    loaded=1
    break
  fi
  kill -0 "$qtractor_pid" 2>/dev/null || fail "Qtractor ended early:"$'\n'"$(cat "$work/qtractor.log")"
  sleep 0.1
done
[ "$loaded" = 1 ] || fail "Qtractor did not load the session in 120 s:"$'\n'"$(tail -20 "$work/qtractor.log")"
jack_rec -f "$work/out.wav" -d 1 -b 16 Qtractor:Master/out_1 Qtractor:Master/out_2 >"$work/rec.log" 2>&1 ||
  fail "jack_rec failed:"$'\n'"$(cat "$work/rec.log")"

kill -TERM "$qtractor_pid"
for _ in $(seq 1 100); do
  kill -0 "$qtractor_pid" 2>/dev/null || break
  sleep 0.1
done
kill -0 "$qtractor_pid" 2>/dev/null && fail "Qtractor did not end within 10 s of SIGTERM"
wait "$qtractor_pid" 2>/dev/null || true

grep -q "\[SYSTEM\] Plugin: Quilo Plugin" "$log" 2>/dev/null || fail "no instance of the plug-in started its log"
grep -q "\[PREPARE\] sampleRate: .* -> 48000" "$log" ||
  fail "the host never prepared the plug-in at 48000 Hz:"$'\n'"$(tail -20 "$log")"
grep -q "\[BPM\] processBlock: host 120 -> 124" "$log" ||
  fail "the plug-in never processed at the session's tempo:"$'\n'"$(tail -20 "$log")"
echo "ok: Qtractor loaded $uri from a session file and it processed at the session's 124 BPM; Qtractor ended"

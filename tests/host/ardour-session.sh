#!/usr/bin/env bash
# The LV2 bundle in Ardour, headless (ardour7-lua on the dummy audio backend):
#  1. a new session at 124 BPM with a stereo track carrying the plug-in; the transport rolls
#     for a second, in which the plug-in processes with Ardour's tempo (its log then holds
#     "[BPM] processBlock: host 120 -> 124"); the session is saved;
#  2. the saved state is the plug-in's own chunk (the CratewellState XML with its parameter);
#  3. the session loads again with the plug-in on its track, which rolls and processes with the
#     tempo again.
#
#   tests/host/ardour-session.sh <bundle>
set -euo pipefail
bundle="$(cd "$1" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/quilo-ardour-XXXXXX")"
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

export HOME="$work/home"
mkdir -p "$HOME" "$work/lv2"
unset XDG_CONFIG_HOME XDG_DATA_HOME
ln -s "$bundle" "$work/lv2/$(basename "$bundle")"
export LV2_PATH="$work/lv2"
# Headless means no X server at all: without DISPLAY the framework falls back to ":0", which
# may be another test's Xvfb that ends under the session; a display nobody serves keeps it out.
export DISPLAY=":65534"
log="$HOME/Music/Cratewell/diagnostics.log"

# Rolls the transport and waits (at most 60 s) until a second of audio has been processed.
cat >"$work/roll.lua" <<LUA
function roll_one_second(s)
  local from = s:transport_sample()
  s:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
  for _ = 1, 600 do
    if s:transport_rolling() and s:transport_sample() >= from + 48000 then
      s:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
      return true
    end
    ARDOUR.LuaAPI.usleep(100000)
  end
  return false
end
LUA

cat >"$work/create.lua" <<LUA
dofile("$work/roll.lua")
AudioEngine:set_backend("None (Dummy)", "", "")
local s = create_session("$work/session", "session", 48000)
assert(s, "no session")
local tm = Temporal.TempoMap.write_copy()
tm:set_tempo(Temporal.Tempo(124, 124, 4), Temporal.timepos_t(0))
Temporal.TempoMap.update(tm)
local tracks = s:new_audio_track(2, 2, nil, 1, "preview", ARDOUR.PresentationInfo.max_order,
                                 ARDOUR.TrackMode.Normal, true)
local p = ARDOUR.LuaAPI.new_plugin(s, "urn:quilo:QuiloPlugin", ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "Ardour does not find urn:quilo:QuiloPlugin")
assert(tracks:front():to_route():add_processor_by_index(p, 0, nil, true) == 0, "not inserted")
assert(roll_one_second(s), "the transport did not roll for a second")
s:save_state("", false, false, false, false, false)
close_session()
print("created")
LUA

cat >"$work/load.lua" <<LUA
dofile("$work/roll.lua")
AudioEngine:set_backend("None (Dummy)", "", "")
local s = load_session("$work/session", "session")
assert(s, "the saved session does not load")
local found = false
for r in s:get_routes():iter() do
  local p = r:nth_plugin(0)
  if r:name() == "preview" and not p:isnil() and p:display_name() == "Quilo Plugin" then
    found = true
  end
end
assert(found, "the reloaded session has no Quilo Plugin on its track")
assert(roll_one_second(s), "the transport did not roll for a second")
close_session()
print("restored")
LUA

run() {
  local out
  out="$(timeout 300 ardour7-lua "$1" 2>&1)" || fail "ardour7-lua $(basename "$1"):"$'\n'"$out"
  grep -q "^$2\$" <<<"$out" || fail "ardour7-lua $(basename "$1") did not finish:"$'\n'"$out"
}

# The plug-in's log is complete once its process has ended.
tempo_lines() { grep -c "processBlock: host 120 -> 124" "$log" 2>/dev/null || true; }

run "$work/create.lua" created
[ "$(tempo_lines)" -ge 1 ] || fail "the plug-in never processed with the session's tempo"
state="$(find "$work/session/plugins" -name state.ttl | head -n 1)"
[ -n "$state" ] || fail "Ardour saved no state for the plug-in"
python3 - "$state" <<'PY' || fail "the saved state is not the plug-in's chunk"
import re, sys
text = open(sys.argv[1]).read()
value = re.search(r'StateString> "([^"]+)"', text).group(1)
# JUCE's MemoryBlock base64: "<size>.<chars>", six bits per character, least significant first.
size, chars = value.split(".", 1)
alphabet = ".ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+"
bits = 0
for i, c in enumerate(chars):
    bits |= alphabet.index(c) << (6 * i)
chunk = bits.to_bytes((6 * len(chars) + 7) // 8, "little")[: int(size)]
assert chunk[:4] == b"VC2!", "no XML chunk"
xml = chunk[8:].rstrip(b"\0").decode()
print(xml)
assert "<CratewellState" in xml and 'PARAM id="volume" value="0.7999' in xml
PY
run "$work/load.lua" restored
[ "$(tempo_lines)" -ge 2 ] || fail "the restored plug-in never processed with the session's tempo"
echo "ok: Ardour ran, saved and restored a session with urn:quilo:QuiloPlugin"

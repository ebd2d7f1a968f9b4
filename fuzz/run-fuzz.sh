#!/usr/bin/env bash
# Builds the fuzz targets with clang (if needed), replays every committed regression input and
# then fuzzes each target in turn from its seeds.
#
# Usage: fuzz/run-fuzz.sh BUILD_DIR [RUNS] [extra libFuzzer options...]
#        fuzz/run-fuzz.sh BUILD_DIR --long [extra libFuzzer options...]
#   RUNS    inputs per target (default 20000, each target stopped after QUILO_FUZZ_SECONDS,
#           default 15); -1 runs until stopped or a failure
#   --long  10 million inputs per target, no time limit
# Environment:
#   QUILO_JUCE_DIR=PATH                 the JUCE tree (default: scripts/patch-juce.sh's patched copy)
#   QUILO_FUZZ_TARGETS="patcher state"  only these targets (default: all)
#   QUILO_FUZZ_SEED=N                   libFuzzer's random seed (default 1; 0 = another each run)
#   QUILO_FUZZ_FRESH=1                  start the corpora again from the seeds
# The seeds in fuzz/corpus/<target> are copied into BUILD_DIR/corpus/<target>, which the runs
# extend; the repository's files are never written to. Failing inputs land in
# BUILD_DIR/artifacts/<target>/.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:?usage: run-fuzz.sh BUILD_DIR [RUNS|--long] [options...]}"
shift
runs=20000
long=0
seconds="${QUILO_FUZZ_SECONDS:-15}"
if [ $# -gt 0 ]; then
  case "$1" in
    --long) runs=10000000; seconds=0; long=1; shift ;;
    -*[!0-9]*) ;;
    *) runs="$1"; shift ;;
  esac
fi
if [ "$runs" = -1 ]; then seconds=0; fi

all_targets="library_names patcher zip_unpack settings state resource_path track_cache cached_tracks desktop_files http_answer play_head downloaded_audio"
# The page bridge on a real processor (its own library, see CMakeLists.txt).
all_targets="$all_targets bridge"
targets="${QUILO_FUZZ_TARGETS:-$all_targets}"

cxx="${QUILO_FUZZ_CXX:-clang++-14}"
cc="${QUILO_FUZZ_CC:-clang-14}"
if ! command -v "$cxx" >/dev/null; then
  echo "run-fuzz: $cxx not found (install the packages in scripts/deps/library.apt)" >&2
  exit 1
fi

# The JUCE tree the plug-in builds against: the pristine tree with patches/juce applied
# (scripts/patch-juce.sh), since several of those patches mend faults these targets find.
juce_dir="${QUILO_JUCE_DIR:-}"
if [ -z "$juce_dir" ]; then juce_dir="$("$here/../scripts/patch-juce.sh")"; fi
generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
# Configure again when the tree changed (a new patch set is a new copy).
if [ ! -f "$build/CMakeCache.txt" ] ||
  ! grep -qxF "QUILO_JUCE_DIR:PATH=$juce_dir" "$build/CMakeCache.txt"; then
  cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" -DQUILO_JUCE_DIR="$juce_dir" >/dev/null
fi
build_targets=()
for t in $targets; do build_targets+=(--target "${t}_fuzzer"); done
cmake --build "$build" --parallel "${QUILO_FUZZ_JOBS:-4}" "${build_targets[@]}" >/dev/null

# Longest input per target: documents and archives need room, names and paths do not.
# Downloaded audio: every bound of a load is reachable by a compressed file of 2 KiB (a header's
# claims are checked before decoding, a decode is at most 8,192 samples a byte, the length of a
# resampled loop depends on the rates, the tempo and the channels), so the long runs stop there:
# larger files only repeat the decoding per byte the bounds already allow, several times slower.
max_len() {
  case "$1" in
    patcher|zip_unpack|state|bridge) echo 4096 ;;
    downloaded_audio) if [ "$long" = 1 ]; then echo 2048; else echo 16384; fi ;;
    settings|desktop_files) echo 2048 ;;
    *) echo 512 ;;
  esac
}

replay() { # target folder
  local inputs=()
  if [ -d "$2" ]; then
    while IFS= read -r -d '' f; do inputs+=("$f"); done < <(find "$2" -type f -print0 | sort -z)
  fi
  if [ ${#inputs[@]} -gt 0 ]; then
    echo "run-fuzz: $1: replaying ${#inputs[@]} input(s) from ${2#"$here"/}"
    "$build/${1}_fuzzer" -timeout=10 "${inputs[@]}" >"$build/replay-$1.log" 2>&1 || {
      cat "$build/replay-$1.log" >&2
      echo "run-fuzz: $1: a committed input fails" >&2
      return 1
    }
  fi
}

for t in $targets; do
  replay "$t" "$here/regressions/$t"

  corpus="$build/corpus/$t"
  if [ "${QUILO_FUZZ_FRESH:-0}" = 1 ]; then rm -rf "$corpus"; fi
  mkdir -p "$corpus" "$build/artifacts/$t"
  seeds=()
  if [ -d "$here/corpus/$t" ]; then seeds=("$here/corpus/$t"); fi
  # A target's dictionary (fuzz/dictionaries/<target>.dict) hands the fuzzer shapes it would
  # hardly build byte by byte, such as nesting at the parsers' depth bound.
  dict=()
  if [ -f "$here/dictionaries/$t.dict" ]; then dict=(-dict="$here/dictionaries/$t.dict"); fi

  if [ "$seconds" != 0 ]; then limit=" (at most ${seconds}s)"; else limit=""; fi
  echo "run-fuzz: $t: $runs inputs$limit"
  # A fixed seed keeps the short run in the test suite repeatable. Only the first folder
  # (the build's corpus) is written to.
  "$build/${t}_fuzzer" -runs="$runs" -seed="${QUILO_FUZZ_SEED:-1}" -max_total_time="$seconds" \
    -max_len="$(max_len "$t")" -timeout=10 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t/" "${dict[@]}" "$@" "$corpus" "${seeds[@]}" \
    >"$build/fuzz-$t.log" 2>&1 || {
    tail -n 60 "$build/fuzz-$t.log" >&2
    echo "run-fuzz: $t failed; the input is in $build/artifacts/$t/" >&2
    exit 1
  }
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)|^#[0-9]+.*DONE' \
    "$build/fuzz-$t.log" | sed "s/^/run-fuzz: $t: /" || true
done
echo "run-fuzz: all targets passed"

#!/usr/bin/env bash
# Builds the name grammar fuzzer with clang (if needed) and runs it.
#
# Usage: fuzz/run-fuzz.sh BUILD_DIR [RUNS] [extra libFuzzer options...]
#   RUNS   number of inputs to try (default 20000); -1 runs until stopped or a failure
# The seed corpus in fuzz/corpus is copied into BUILD_DIR/corpus, which the run extends
# (QUILO_FUZZ_FRESH=1 starts it again from the seeds); the repository's seeds are never
# written to. Crashing inputs land in BUILD_DIR/artifacts.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
build="${1:?usage: run-fuzz.sh BUILD_DIR [RUNS] [options...]}"
runs="${2:-20000}"
shift $(( $# >= 2 ? 2 : 1 ))

cxx="${QUILO_FUZZ_CXX:-clang++-14}"
cc="${QUILO_FUZZ_CC:-clang-14}"
if ! command -v "$cxx" >/dev/null; then
  echo "run-fuzz: $cxx not found (install the packages in scripts/deps/library.apt)" >&2
  exit 1
fi

juce_args=()
if [ -n "${QUILO_JUCE_DIR:-}" ]; then juce_args=(-DQUILO_JUCE_DIR="$QUILO_JUCE_DIR"); fi

generator=()
if command -v ninja >/dev/null; then generator=(-G Ninja); fi
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$here" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_C_COMPILER="$cc" "${juce_args[@]}" >/dev/null
fi
cmake --build "$build" --parallel "${QUILO_FUZZ_JOBS:-4}" >/dev/null

if [ "${QUILO_FUZZ_FRESH:-0}" = 1 ]; then rm -rf "$build/corpus"; fi
mkdir -p "$build/corpus" "$build/artifacts"
cp -n "$here"/corpus/* "$build/corpus/" 2>/dev/null || true

# A fixed seed keeps the short run in the test suite repeatable.
exec "$build/library_names_fuzzer" -runs="$runs" -seed="${QUILO_FUZZ_SEED:-1}" \
  -max_len=512 -timeout=10 -artifact_prefix="$build/artifacts/" "$@" "$build/corpus"

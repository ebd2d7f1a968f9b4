#!/usr/bin/env bash
# Builds and runs the whole test suite: the plain build (every test, the VST3 host tests, the
# LV2 bundle in Debian's LV2 tools and jalv, and the end-to-end tests under Xvfb included), then
# the in-process tests under ASan+UBSan with the thread assertions on, then the concurrency
# tests under TSan. Every GoogleTest case is a ctest test of its own (<area>.<Suite>.<Case>).
# Exits non-zero on the first failing stage.
#
#   scripts/test.sh            everything
#   QUILO_SKIP_SETUP=1 ...     skip the dependency check (already installed)
#   QUILO_JOBS=N ...           parallel build jobs (default: number of cores)
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
cd "$root"

if [ "${QUILO_SKIP_SETUP:-0}" != "1" ]; then
  scripts/setup.sh
fi

# One JUCE translation unit takes up to ~1.5 GB under the sanitizers: keep the job count
# within the machine's memory as well as its cores.
mem_jobs=$(( $(awk '/MemTotal/ {print $2}' /proc/meminfo) / 1600000 ))
jobs="${QUILO_JOBS:-$(( $(nproc) < mem_jobs ? $(nproc) : (mem_jobs > 0 ? mem_jobs : 1) ))}"
export CCACHE_BASEDIR="$root"
# Hits across checkouts at different paths (debug info then keeps the first path).
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE="${CCACHE_MAXSIZE:-20G}"
export CTEST_OUTPUT_ON_FAILURE=1
build_root="${QUILO_BUILD_ROOT:-$root/build}"
started=$(date +%s)

stage() { printf '\n=== %s (%ss) ===\n' "$*" "$(( $(date +%s) - started ))"; }

stage "plain build"
cmake -S . -B "$build_root/release" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build "$build_root/release" -j "$jobs"
stage "plain tests"
ctest --test-dir "$build_root/release" -LE "ui|e2e" -j "$(( jobs > 1 ? jobs / 2 : 1 ))" --timeout 900
# Browser, X11 and end-to-end tests measure real timing (hover settle, playback events,
# drags): they run two at a time so that a loaded machine does not fail them.
stage "browser and end-to-end tests"
ctest --test-dir "$build_root/release" -L "ui|e2e" -j 2 --timeout 900

# A Debug build: the thread assertions (the message-thread and audio-thread rules, which the
# RelWithDebInfo build compiles out) are on, and the shared test main fails the running test
# on a broken rule; every in-process test runs here once with them.
stage "ASan+UBSan build"
cmake -S . -B "$build_root/asan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILO_SANITIZE=address,undefined \
  -DQUILO_BUILD_BENCHMARKS=OFF
cmake --build "$build_root/asan" -j "$jobs" --target quilo_tests
stage "ASan+UBSan tests"
# Leaks are checked: a plug-in stays loaded in a host all day. The suppressions name only what
# system libraries keep by design.
ASAN_OPTIONS="detect_leaks=1:abort_on_error=1" LSAN_OPTIONS="suppressions=$root/tests/support/lsan.supp:print_suppressions=0" \
  UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
  ctest --test-dir "$build_root/asan" -j "$(( jobs > 1 ? jobs / 2 : 1 ))" --timeout 900

stage "TSan build"
cmake -S . -B "$build_root/tsan" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DQUILO_SANITIZE=thread \
  -DQUILO_BUILD_BENCHMARKS=OFF
cmake --build "$build_root/tsan" -j "$jobs" --target quilo_tests
stage "TSan concurrency tests"
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1" \
  ctest --test-dir "$build_root/tsan" -L concurrency -j "$(( jobs > 1 ? jobs / 2 : 1 ))" --timeout 900

stage "all stages passed"

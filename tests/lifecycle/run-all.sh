#!/usr/bin/env bash
# The full load/unload proof: every condition of run-condition.sh, 200 rounds each in one
# process, against one build tree (the ASan+UBSan one by default). Prints each condition's
# time per round.
#
#   tests/lifecycle/run-all.sh [build dir] [rounds]
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
build="${1:-$root/build/asan}"
rounds="${2:-200}"
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=0:abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}"

module=$(find "$build/src" -path '*VST3/*.vst3/Contents/x86_64-linux/*.so' | head -n 1)
harness="$build/tests/lifecycle/quilo_lifecycle"
shim="$build/tests/lifecycle/libquilo_getaddrinfo_shim.so"
host=$(sed -n 's/^QUILO_SERVICE_BASE_URL:STRING=[a-z]*:\/\/\([^/:]*\).*/\1/p' "$build/CMakeCache.txt")
[ -n "$module" ] && [ -x "$harness" ] || { echo "build $build first (target quilo_tests)" >&2; exit 1; }

for condition in no-bus keyring silent-service slow-dns in-flight exit-in-flight; do
  start=$(date +%s)
  "$root/tests/lifecycle/run-condition.sh" "$condition" "$rounds" "$harness" "$module" "$shim" \
    "$host" | grep -E '^lifecycle'
  echo "  ($(( $(date +%s) - start )) s in all)"
done

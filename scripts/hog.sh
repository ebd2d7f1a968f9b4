#!/usr/bin/env bash
# Runs a command while a CPU hog keeps every core busy at the command's own priority, to show
# that tests wait for what they check rather than for time. Prints one line per run and the
# figures at the end: runs passed, wall time per run, and how much CPU the hog really took.
#
#   scripts/hog.sh <command> [args...]
#   HOG_RUNS=5 scripts/hog.sh scripts/test.sh     the command five times in a row
#   HOG_PROCS=N ...                               busy processes (default: one per core)
#
# Exits non-zero when any run failed. The hog processes are plain busy loops started by this
# script (same nice value, no affinity), and are ended by their ids when it exits.
set -uo pipefail

if [ "$#" -eq 0 ]; then
  echo "usage: scripts/hog.sh <command> [args...]" >&2
  exit 2
fi

procs="${HOG_PROCS:-$(nproc)}"
runs="${HOG_RUNS:-1}"
ticks=$(getconf CLK_TCK)

hogs=()
stop_hogs() {
  for pid in "${hogs[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${hogs[@]}"; do wait "$pid" 2>/dev/null || true; done
  hogs=()
}
trap stop_hogs EXIT
trap 'stop_hogs; exit 130' INT TERM

# CPU seconds (user+system) a process has used, from /proc/<pid>/stat.
cpu_seconds() {
  awk -v t="$ticks" '{ sub(/^.*\) /, ""); printf "%.1f", ($12 + $13) / t }' "/proc/$1/stat" 2>/dev/null ||
    echo 0
}

for _ in $(seq 1 "$procs"); do
  ( while :; do :; done ) &
  hogs+=("$!")
done

passed=0
failed=0
started=$(date +%s.%N)
for run in $(seq 1 "$runs"); do
  run_start=$(date +%s.%N)
  "$@"
  status=$?
  run_secs=$(awk -v a="$run_start" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')
  if [ "$status" -eq 0 ]; then passed=$((passed + 1)); else failed=$((failed + 1)); fi
  printf 'hog: run %d/%d exit=%d wall=%.1fs load=%s\n' "$run" "$runs" "$status" "$run_secs" \
    "$(cut -d' ' -f1-3 /proc/loadavg)"
done
wall=$(awk -v a="$started" -v b="$(date +%s.%N)" 'BEGIN { print b - a }')

hog_cpu=0
for pid in "${hogs[@]}"; do
  hog_cpu=$(awk -v a="$hog_cpu" -v b="$(cpu_seconds "$pid")" 'BEGIN { print a + b }')
done
printf 'hog: %d busy processes on %d cores; %d of %d runs passed; wall %.1fs; hog CPU %.0fs = %.0f%% of %d cores\n' \
  "$procs" "$(nproc)" "$passed" "$runs" "$wall" "$hog_cpu" \
  "$(awk -v c="$hog_cpu" -v w="$wall" -v n="$(nproc)" 'BEGIN { print 100 * c / (w * n) }')" "$(nproc)"
[ "$failed" -eq 0 ]

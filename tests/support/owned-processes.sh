# Sourced by the shell tests that start hosts, servers and apps of their own.
#
# end_owned_processes <tenths>: ends every pid in the array `pids`, the last started first
# (clients before the server they use), each with SIGTERM, then SIGKILL after <tenths> tenths
# of a second, and reaps it; then removes the folder `$work` unless QUILO_KEEP_WORK is set.
end_owned_processes() {
  local grace="$1" i pid
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    pid="${pids[$i]}"
    kill "$pid" 2>/dev/null || continue
    for _ in $(seq 1 "$grace"); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.1
    done
    kill -9 "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  [ -n "${QUILO_KEEP_WORK:-}" ] && { echo "kept $work" >&2; return; }
  rm -rf "$work"
}

# wait_for <seconds> <command...>: true once the command succeeds, false after the bound.
wait_for() {
  local bound=$1
  shift
  local deadline=$((SECONDS + bound))
  until "$@"; do
    [ "$SECONDS" -ge "$deadline" ] && return 1
    sleep 0.05
  done
}

#!/bin/sh
# Installs the page's npm packages when node_modules is missing or older than the lock file.
# Several build trees may build the page at once: one npm ci at a time, the others wait.
set -eu
cd "$(dirname "$0")/.."
run() {
  if [ -f node_modules/.package-lock.json ] && [ node_modules/.package-lock.json -nt package-lock.json ]; then
    exit 0
  fi
  npm ci --no-audit --no-fund --loglevel=error
  touch node_modules/.package-lock.json
}
if command -v flock >/dev/null 2>&1; then
  exec 9>"${TMPDIR:-/tmp}/quilo-ui-npm.lock"
  flock 9
fi
run

#!/bin/sh
# Installs the page's npm packages when node_modules does not match package-lock.json. The lock
# file's hash, not its time stamp, decides: a fresh checkout must not reinstall needlessly.
# Several build trees may build the page at once: one npm ci at a time, the others wait.
set -eu
cd "$(dirname "$0")/.."
stamp=node_modules/.quilo-lock.sha256
run() {
  want=$(sha256sum package-lock.json | cut -d' ' -f1)
  if [ -d node_modules/.bin ] && [ "$(cat "$stamp" 2>/dev/null || true)" = "$want" ]; then
    exit 0
  fi
  npm ci --no-audit --no-fund --loglevel=error
  echo "$want" > "$stamp"
}
if command -v flock >/dev/null 2>&1; then
  exec 9>"${TMPDIR:-/tmp}/quilo-ui-npm.lock"
  flock 9
fi
run

#!/usr/bin/env bash
# Installs the web interface's npm packages (ui/node_modules) from the lock file. Safe to run
# again: nothing happens while node_modules is newer than package-lock.json.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
"$here/../../ui/scripts/ensure-deps.sh"

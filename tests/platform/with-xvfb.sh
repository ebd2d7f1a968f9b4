#!/usr/bin/env bash
# Runs a test executable on a private virtual X display (Xvfb), 24-bit, no window manager.
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"

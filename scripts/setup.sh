#!/usr/bin/env bash
# Installs everything the build and the tests need on Debian 12: the apt packages listed in
# scripts/deps/*.apt, the extra set-up steps in scripts/deps/*.sh, and the JUCE 8 source tree.
# Safe to run again: installed packages and an unpacked JUCE tree are kept.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"

sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi

packages=$(grep -hv '^\s*#' "$here"/deps/*.apt | tr -s ' \n' '\n' | sed '/^$/d' | sort -u)
missing=()
for p in $packages; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

"$here/fetch-juce.sh"

for hook in "$here"/deps/*.sh; do
  [ -e "$hook" ] || continue
  bash "$hook"
done

#!/usr/bin/env bash
# Installs the Debian 12 packages needed to build, test and benchmark the program.
# Idempotent: does nothing when everything is already installed.
set -euo pipefail

packages=(
  # build
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
  libqt6svg6-dev
  libtorrent-rasterbar-dev libboost-dev libboost-system-dev
  libminizip-dev zlib1g-dev libgeoip-dev geoip-database famfamfam-flag-png
  # packaging: cpack's Debian generator and the menu entry's check
  dpkg-dev file desktop-file-utils
  # tests: headless display, independent clients, fuzzing
  xvfb xauth curl aria2 python3 python3-libtorrent transmission-cli clang libclang-rt-14-dev
  # benchmarks
  nginx-light wrk mktorrent hyperfine
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"

#!/usr/bin/env bash
# Installs the Debian 12 packages that are missing. Idempotent: does nothing when
# everything is already installed.
#   scripts/install-deps.sh run    what building and running the program needs
#   scripts/install-deps.sh        that, plus what the tests, fuzzing and benchmarks need
set -euo pipefail

# Building and running the program. ccache keeps compiled objects between builds, so a
# second build (or a fresh clone on the same machine) recompiles only what changed.
packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools qt6-translations-l10n
  libqt6svg6-dev
  # the admin listener: Qt HTTP Server (whose CMake files need the WebSockets ones) and the
  # Prometheus client library for the metrics
  qt6-httpserver-dev qt6-websockets-dev prometheus-cpp-dev
  libtorrent-rasterbar-dev libboost-dev libboost-system-dev
  libminizip-dev zlib1g-dev libgeoip-dev geoip-database famfamfam-flag-png
)

if [ "${1:-all}" != "run" ]; then
  packages+=(
    git
    # packaging: cpack's Debian generator and the menu entry's check
    dpkg-dev file desktop-file-utils
    # tests: headless and real X11 display, screenshots, independent clients, fuzzing
    xvfb xauth curl aria2 python3 python3-libtorrent transmission-cli
    clang libclang-rt-14-dev fonts-wqy-microhei
    # the metrics format checker and the browser that loads the dashboard
    prometheus chromium python3-websocket
    # benchmarks
    nginx-light wrk mktorrent hyperfine time
    # the fleet test: the balancers in front of three servers and the WebTorrent client
    haproxy nodejs
  )
  # npm comes with some builds of nodejs; Debian's own is a package apart.
  if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q '^install ok installed$'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -ne 0 ]; then
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y --no-install-recommends "${missing[@]}"
fi

# The fleet test's WebTorrent client, at the versions of the committed lock file. Fetched
# here, once; the test itself runs offline.
if [ "${1:-all}" != "run" ]; then
  fleet="$(dirname "$0")/../tests/fleet"
  if [ ! -d "$fleet/node_modules/webtorrent" ] ||
     [ "$fleet/package-lock.json" -nt "$fleet/node_modules/.package-lock.json" ]; then
    echo "Installing the fleet test's node modules"
    npm ci --prefix "$fleet" --no-audit --no-fund --loglevel=error
  fi
fi

#!/usr/bin/env bash
# Installs what is missing, builds with warnings as errors and runs the whole test suite.
# Every test runs without a display and talks only to 127.0.0.1.
# Usage: scripts/test.sh [preset]   (ci by default; asan for the sanitizer build)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
preset="${1:-ci}"
scripts/build.sh "$preset"
export VEXO_NETWORK=loopback QT_QPA_PLATFORM=offscreen
ctest --preset "$preset" -j "$(nproc)"

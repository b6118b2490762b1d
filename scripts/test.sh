#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite three ways: the
# optimised build with warnings as errors (ci), the same suite under AddressSanitizer and
# UndefinedBehaviorSanitizer (asan), and every fuzz target for a bounded time (fuzz).
# Every test runs without a display and talks only to 127.0.0.1.
# Usage: scripts/test.sh [preset...]   (ci asan fuzz by default; e.g. "scripts/test.sh ci")
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
presets=("$@")
if [ ${#presets[@]} -eq 0 ]; then
  presets=(ci asan fuzz)
fi
export VEXO_NETWORK=loopback QT_QPA_PLATFORM=offscreen
for preset in "${presets[@]}"; do
  echo "== $preset: build"
  scripts/build.sh "$preset"
  echo "== $preset: tests"
  ctest --preset "$preset" -j "$(nproc)"
done

#!/usr/bin/env bash
# The picture of the web dashboard in the README: the real program, headless on 127.0.0.1,
# with two small generated directories published, seen by a headless Chromium.
#
# Usage: scripts/dashboard-screenshot.sh [build dir] [output PNG]
#        (defaults: build/ci, docs/dashboard.png)
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="$(realpath -m "${1:-$root/build/ci}")"
out="$(realpath -m "${2:-$root/docs/dashboard.png}")"
command -v chromium >/dev/null || { echo "install chromium first" >&2; exit 1; }
VEXO_NETWORK=loopback VEXO_DASHBOARD_SCREENSHOT="$out" \
    /usr/bin/python3 "$root/tests/admin/admin_test.py" "$build/bin/vexo-source-server" \
    BrowserTest
echo "Wrote $out"

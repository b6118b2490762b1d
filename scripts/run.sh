#!/usr/bin/env bash
# Installs what the program needs, builds it (release preset) and runs it.
# The application directory is the binary's directory unless VEXO_HOME names another;
# a default config.ini is placed there on the first run. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh run
# Only the program and the files it needs beside it (translations); the test programs and
# benchmarks are built by scripts/test.sh.
cmake --preset release >/dev/null
cmake --build --preset release --target vexo-source-server -j "$(nproc)"
bin="$PWD/build/release/bin/vexo-source-server"
home="${VEXO_HOME:-$(dirname "$bin")}"
mkdir -p "$home"
[ -f "$home/config.ini" ] || cp resources/config.ini.default "$home/config.ini"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec "$bin" --headless "$@"
fi
exec "$bin" "$@"

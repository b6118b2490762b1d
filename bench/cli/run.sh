#!/usr/bin/env bash
# How long a copy of the program takes to hand its command line to the running copy and
# print the answer, against the start of a bare Qt Core program measured in the same run.
# Starts a headless copy in a temporary application directory (127.0.0.1 only), then times
# with hyperfine:
#   core     cli_bench_core_start (QCoreApplication, nothing else)
#   status   vexo-source-server --status
#   list     vexo-source-server --list
#   publish  vexo-source-server --publish <dir>   (the directory is published once; the
#            later answers say so, which costs the running copy the same)
# and prints each mean in ms and as a ratio to the bare Qt Core start.
#
# Usage: bench/cli/run.sh [build dir] [runs]
#   build dir defaults to build/release (targets vexo-source-server and cli_bench_core_start).
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${1:-$root/build/release}"
runs="${2:-100}"
program="$build/bin/vexo-source-server"
core="$build/bin/cli_bench_core_start"
export VEXO_NETWORK=loopback

command -v hyperfine >/dev/null || { echo "missing: hyperfine" >&2; exit 2; }
command -v python3 >/dev/null || { echo "missing: python3" >&2; exit 2; }
for bin in "$program" "$core"; do
    [ -x "$bin" ] || { echo "missing: $bin (build it first)" >&2; exit 2; }
done

work="$(mktemp -d "${TMPDIR:-/tmp}/vexo-cli-bench.XXXXXX")"
server_pid=""
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null && wait "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}
export VEXO_HOME="$work/home"
mkdir -p "$VEXO_HOME" "$work/films"
http_port="$(free_port)"
cat > "$VEXO_HOME/config.ini" <<INI
[General]
httpport=$http_port
port=$(free_port)
HttpAddress=127.0.0.1
MovieExts=avi
INI
head -c 1048576 /dev/urandom > "$work/films/film.avi"

"$program" --headless >"$work/server.out" 2>&1 &
server_pid=$!
for _ in $(seq 1 300); do
    "$program" --status >/dev/null 2>&1 && break
    kill -0 "$server_pid" 2>/dev/null || { cat "$work/server.out" >&2; exit 1; }
    sleep 0.1
done
"$program" --status >/dev/null || { echo "the headless copy does not answer" >&2; exit 1; }
"$program" --publish "$work/films" >/dev/null || true

# The display variables stay as they are: a copy that hands over must not care.
hyperfine --warmup 10 --runs "$runs" -N --ignore-failure --export-json "$work/times.json" \
    -n core "$core" \
    -n status "$program --status" \
    -n list "$program --list" \
    -n publish "$program --publish $work/films" >/dev/null

python3 - "$work/times.json" <<'PY'
import json, sys
results = {r["command"]: r for r in json.load(open(sys.argv[1]))["results"]}
core = results["core"]["mean"]
print(f"{'case':<10}{'mean ms':>10}{'stddev':>10}{'x core':>10}")
for name in ("core", "status", "list", "publish"):
    r = results[name]
    print(f"{name:<10}{r['mean'] * 1000:>10.1f}{r['stddev'] * 1000:>10.1f}{r['mean'] / core:>10.2f}")
PY

#!/usr/bin/env bash
# How a fleet grows: aggregate throughput of random byte ranges of a catalogue through
# nginx (with deploy/fleet/nginx-vexo-fleet.conf) in front of 1, 2 and 3 copies of the
# program, and what the balancer costs against asking one server directly. On 127.0.0.1
# only.
#
# Every server publishes the same catalogue (MOVIES movies of MIB MiB, one copy on disk, so
# that the page cache holds it once); the info-hash picks each movie's server, so the load
# spreads as the hash spreads the movies, which the run prints as each server's share. When
# the machine has the cores, each server runs on SERVER_CORES (1) of its own, nginx on
# NGINX_CORES (6) and wrk on the rest (taskset); otherwise everything shares the cores and
# the figures say more about the machine than about the fleet.
#
# Usage: bench/fleet/run.sh [build dir] [seconds]
#   build dir defaults to build/release; each case is loaded for 10 s by default.
#   MOVIES (24) and MIB (32) change the catalogue; SHORT_KIB (16) and SHORT_CONNECTIONS (96),
#   LONG_KIB (256) and LONG_CONNECTIONS (48) the two loads; SERVER_CORES, NGINX_CORES and
#   WRK_CORES the cores each gets.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/measure.sh
. "$root/bench/measure.sh"
build="${1:-$root/build/release}"
seconds="${2:-10}"
movies="${MOVIES:-24}"
mib="${MIB:-32}"
binary="$build/bin/vexo-source-server"
lua="$root/bench/http/ranges.lua"
recipe="$root/deploy/fleet/nginx-vexo-fleet.conf"
export VEXO_NETWORK=loopback

for tool in nginx wrk taskset python3; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$binary" ] || { echo "missing: $binary (cmake --build --preset release)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vexo-fleet-bench.XXXXXX")"
server_pids=()
nginx_pid=""
cleanup() {
    for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
    wait 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

cores="$(nproc)"
# Proxying a byte costs nginx more than serving it costs a server, so the balancer gets the
# larger share of the cores: otherwise it, not the servers, sets the fleet's throughput.
server_cores="${SERVER_CORES:-1}"
nginx_cores="${NGINX_CORES:-6}"
wrk_cores="${WRK_CORES:-$((cores - 3 * server_cores - nginx_cores))}"
pinned=0
if [ "$wrk_cores" -ge 2 ] && [ $((3 * server_cores + nginx_cores + wrk_cores)) -le "$cores" ]; then
    pinned=1
fi
# cpus <role> [index]: the cores of a server, of nginx or of wrk.
cpus() {
    if [ "$pinned" -eq 0 ]; then echo "0-$((cores - 1))"; return; fi
    local first
    case "$1" in
        server) first=$((server_cores * $2)); echo "$first-$((first + server_cores - 1))" ;;
        nginx) first=$((3 * server_cores)); echo "$first-$((first + nginx_cores - 1))" ;;
        wrk) first=$((3 * server_cores + nginx_cores)); echo "$first-$((first + wrk_cores - 1))" ;;
    esac
}
workers="$nginx_cores"
threads="$wrk_cores"
if [ "$pinned" -eq 0 ]; then workers=4; threads=4; fi

size=$((mib * 1024 * 1024))
echo "Writing $movies movies of $mib MiB..."
mkdir -p "$work/films"
for i in $(seq "$movies"); do
    head -c "$size" /dev/urandom > "$work/films/movie$i.mkv"
done
cat "$work/films"/*.mkv > /dev/null

http_ports=()
for i in 0 1 2; do
    home="$work/server$i"
    mkdir -p "$home"
    port="$(free_port)"
    http_ports+=("$port")
    printf '[General]\nMovieExts=mkv\nhttpport=%s\nport=%s\nadminPort=0\nHttpAddress=127.0.0.1\n' \
        "$port" "$(free_port)" > "$home/config.ini"
    HOME="$home" taskset -c "$(cpus server "$i")" "$binary" --headless --home "$home" \
        > "$home/output.log" 2>&1 &
    server_pids+=($!)
done

list_json() { HOME="$work/server$1" "$binary" --headless --home "$work/server$1" --list --json; }
# published <index>: the hashes of the published movies, one a line, once all are.
published() {
    list_json "$1" 2>/dev/null | python3 -c '
import json, sys
files = [f for d in json.load(sys.stdin)["directories"] for f in d["files"]]
if len(files) == int(sys.argv[1]) and all(f["state"] == "published" for f in files):
    print("\n".join(f["link"].split("/")[3] for f in files))' "$movies" 2>/dev/null || true
}

echo "Publishing on three servers..."
sleep 1
for i in 0 1 2; do
    for _ in $(seq 100); do
        HOME="$work/server$i" "$binary" --headless --home "$work/server$i" --publish "$work/films" \
            > /dev/null 2>&1 && break
        sleep 0.2
    done
done
hashes=""
for i in 0 1 2; do
    for _ in $(seq 600); do
        hashes="$(published "$i")"
        [ -n "$hashes" ] && break
        sleep 0.5
    done
    [ -n "$hashes" ] || { echo "server $i did not publish" >&2; cat "$work/server$i/output.log" >&2; exit 1; }
done
paths=()
for hash in $hashes; do paths+=("/$hash/m"); done

# nginx with the fleet recipe, its upstream cut to the first <count> servers.
nginx_port="$(free_port)"
mkdir -p "$work/nginx/tmp"
user_line=""
if [ "$(id -u)" -eq 0 ]; then user_line="user root;"; fi
start_nginx() { # count
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    python3 - "$recipe" "$work/nginx/fleet.conf" "$nginx_port" "${http_ports[@]:0:$1}" <<'PY'
import re, sys
recipe, out, port, servers = sys.argv[1], sys.argv[2], sys.argv[3], sys.argv[4:]
text = open(recipe).read()
lines = "".join("    server 127.0.0.1:%s max_fails=1 fail_timeout=10s;\n" % s for s in servers)
text = re.sub(r"((?:    server .*\n)+)", lines, text, count=1)
text = text.replace("listen 80;", "listen 127.0.0.1:%s;" % port)
open(out, "w").write(text)
PY
    cat > "$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes $workers;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 4096; }
http {
    access_log off;
    client_body_temp_path $work/nginx/tmp/body;
    proxy_temp_path $work/nginx/tmp/proxy;
    fastcgi_temp_path $work/nginx/tmp/fastcgi;
    uwsgi_temp_path $work/nginx/tmp/uwsgi;
    scgi_temp_path $work/nginx/tmp/scgi;
    include $work/nginx/fleet.conf;
}
CONF
    taskset -c "$(cpus nginx)" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" \
        -e "$work/nginx/error.log" &
    nginx_pid=$!
    for _ in $(seq 100); do
        python3 -c 'import socket, sys; socket.create_connection(("127.0.0.1", int(sys.argv[1])), 1)' \
            "$nginx_port" 2>/dev/null && return 0
        sleep 0.1
    done
    echo "nginx did not start" >&2
    cat "$work/nginx/error.log" >&2
    return 1
}

sent_bytes() { # index
    HOME="$work/server$1" "$binary" --headless --home "$work/server$1" --status --json |
        python3 -c 'import json, sys; print(json.load(sys.stdin)["http"]["sentBytes"])'
}

# load <port> <range bytes> <connections>: "<MiB/s> <req/s> <errors>" of one wrk run.
load() {
    taskset -c "$(cpus wrk)" wrk -t "$threads" -c "$3" -d "${seconds}s" -s "$lua" \
        "http://127.0.0.1:$1/" -- "$size" "$2" "${paths[@]}" | awk '/^RESULT/ {
        for (i = 2; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
        printf "%.1f %.1f %d\n", v["bytes"] / (v["duration_us"] / 1e6) / 1048576,
            v["requests"] / (v["duration_us"] / 1e6), v["errors"] }'
}

if [ "$pinned" -eq 1 ]; then
    echo "$cores cores: each server on $server_cores of its own, nginx ($workers workers) on $nginx_cores, wrk on $wrk_cores"
else
    echo "$cores cores, shared by everything (too few to give each its own)"
fi
echo "$movies movies of $mib MiB, ${seconds} s a case"

# fleet_case <title> <range bytes> <connections>: the three fleet sizes and one server
# directly under one load, then how the throughput grows and what nginx costs.
fleet_case() {
    local range="$2" connections="$3" one="" scale="" count rate rps errors shares total d i
    echo
    echo "$1: random $((range / 1024)) KiB ranges over $connections connections"
    printf '  %-24s %10s %10s %7s  %s\n' "" "MiB/s" "req/s" "errors" "share of the bytes per server"
    for count in 1 2 3; do
        start_nginx "$count"
        local before=() deltas=()
        for i in 0 1 2; do before+=("$(sent_bytes "$i")"); done
        read -r rate rps errors <<< "$(load "$nginx_port" "$range" "$connections")"
        total=0
        for i in 0 1 2; do
            d=$(( $(sent_bytes "$i") - before[i] )); deltas+=("$d"); total=$((total + d))
        done
        shares=""
        for i in $(seq 0 $((count - 1))); do
            shares+="$(awk -v d="${deltas[$i]}" -v t="$total" 'BEGIN { printf "%.0f%% ", t ? 100 * d / t : 0 }')"
        done
        [ "$count" -eq 1 ] && one="$rate"
        printf '  %-24s %10s %10s %7s  %s\n' "nginx, $count of 3 servers" "$rate" "$rps" "$errors" "$shares"
        scale+="$count $rate"$'\n'
    done
    local direct direct_rps direct_errors
    read -r direct direct_rps direct_errors <<< "$(load "${http_ports[0]}" "$range" "$connections")"
    printf '  %-24s %10s %10s %7s\n' "server 1 directly" "$direct" "$direct_rps" "$direct_errors"
    echo -n "$scale" | awk -v one="$one" '$1 > 1 { printf "  %d servers: %.2f times the throughput of one through nginx (%.0f%% of linear)\n", $1, $2 / one, 100 * $2 / one / $1 }'
    awk -v n="$one" -v d="$direct" 'BEGIN { printf "  balancer: one server through nginx gives %.2f of asking it directly\n", n / d }'
}

# Short ranges: each request costs the server its connection, request and file lookup, so
# the servers' own work sets the pace. Long ranges: the bytes do, and on one machine they
# cost the balancer and the client, whose copies through the loopback outweigh the
# server's.
fleet_case "(a) requests" "$((${SHORT_KIB:-16} * 1024))" "${SHORT_CONNECTIONS:-96}"
fleet_case "(b) bytes" "$((${LONG_KIB:-256} * 1024))" "${LONG_CONNECTIONS:-48}"

#!/usr/bin/env bash
# Throughput of the HTTP source server against nginx on the same machine, same file, same
# load, in one run. Serves one 1 GiB file from both, on 127.0.0.1 only, and drives each
# with wrk asking for random byte ranges:
#   (a) 16 connections, 4 MiB ranges    (b) 64 connections, 64 KiB ranges
# and prints our bytes/s and requests/s as ratios to nginx's, and the CPU time each server
# spent per request (which shows the server's own cost even when other work on the machine
# makes the throughput drift), also with wrk's own CPU added: on a machine whose cores the
# client and the server share, that sum is what decides throughput.
#
# Usage: bench/http/run.sh [build dir] [seconds]
#   build dir defaults to build/release (configure with -DVEXO_BUILD_BENCH=ON and build
#   the target http_bench_server); each server is loaded for 10 s per case by default.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/http/bench-server.sh
. "$root/bench/http/bench-server.sh"
# shellcheck source=bench/measure.sh
. "$root/bench/measure.sh"
build="${1:-$root/build/release}"
seconds="${2:-10}"
server_bin="$build/bin/http_bench_server"
lua="$root/bench/http/ranges.lua"
export VEXO_NETWORK=loopback

for tool in nginx wrk /usr/bin/time; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$server_bin" ] || { echo "missing: $server_bin (build target http_bench_server)" >&2; exit 2; }

work="$(mktemp -d "${TMPDIR:-/tmp}/vexo-http-bench.XXXXXX")"
ours_pid=""
nginx_pid=""
cleanup() {
    [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null && wait "$ours_pid" 2>/dev/null || true
    [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

size=$((1024 * 1024 * 1024))
mkdir -p "$work/www"
echo "Writing a 1 GiB file..."
head -c "$size" /dev/urandom > "$work/www/movie.bin"
cat "$work/www/movie.bin" > /dev/null # both servers read from the page cache

free_port() {
    python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# nginx with its own prefix and temporary paths, one worker, sendfile, no keep-alive. Run
# as root it keeps the invoking user for its worker instead of switching to "nobody".
nginx_port="$(free_port)"
mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
user_line=""
if [ "$(id -u)" -eq 0 ]; then user_line="user root;"; fi
cat > "$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log warn;
events { worker_connections 1024; }
http {
    access_log off;
    sendfile on;
    keepalive_timeout 0;
    client_body_temp_path $work/nginx/tmp/body;
    proxy_temp_path $work/nginx/tmp/proxy;
    fastcgi_temp_path $work/nginx/tmp/fastcgi;
    uwsgi_temp_path $work/nginx/tmp/uwsgi;
    scgi_temp_path $work/nginx/tmp/scgi;
    types { application/octet-stream bin; }
    server {
        listen 127.0.0.1:$nginx_port;
        root $work/www;
    }
}
CONF
nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" 2>"$work/nginx/stderr" &
nginx_pid=$!

start_bench_server "$server_bin" "$work/www/movie.bin" "$work/ours" || exit 1
ours_pid=$bench_server_pid
for _ in $(seq 100); do
    curl -s -o /dev/null "http://127.0.0.1:$nginx_port/movie.bin" -r 0-0 && break
    sleep 0.1
done

# nginx's worker answers; its master only waits.
nginx_worker="$(pgrep -P "$nginx_pid" | head -n 1)"
[ -n "$nginx_worker" ] || { echo "nginx has no worker" >&2; exit 1; }
ticks_per_second="$(getconf CLK_TCK)"

ours_url="$bench_server_url"
echo "ours: $(awk '/^loops / { print $2 }' "$work/ours.out") I/O loops on $(nproc) cores; nginx: one worker"
nginx_url="http://127.0.0.1:$nginx_port/movie.bin"


# Prints "<bytes> <requests> <microseconds> <errors> <server CPU ticks> <client CPU ticks>"
# of one wrk run.
measure() { # url connections range seconds server-pid
    local before after result client
    before="$(cpu_ticks "$5")"
    result="$(/usr/bin/time -f 'CLIENT %U %S' -o "$work/client.time" \
        wrk -t 2 -c "$2" -d "${4}s" -s "$lua" "$1" -- "$size" "$3" | awk '/^RESULT/ {
        for (i = 2; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
        print v["bytes"], v["requests"], v["duration_us"], v["errors"] }')"
    after="$(cpu_ticks "$5")"
    client="$(awk -v hz="$ticks_per_second" '/^CLIENT/ { printf "%d", ($2 + $3) * hz }' "$work/client.time")"
    echo "$result $((after - before)) $client"
}

# The machine may be busy with other work whose load drifts during the run, so the two
# servers take turns in the order nginx, ours, ours, nginx, half the time each, and the
# totals are compared.
report() { # name connections range
    local half=$(((seconds + 1) / 2)) runs=""
    for server in nginx ours ours nginx; do
        local url="$nginx_url" pid="$nginx_worker"
        [ "$server" = ours ] && url="$ours_url" && pid="$ours_pid"
        runs+="$server $(measure "$url" "$2" "$3" "$half" "$pid")"$'\n'
    done
    echo "$1"
    echo -n "$runs" | awk -v hz="$ticks_per_second" '
        { bytes[$1] += $2; requests[$1] += $3; us[$1] += $4; errors[$1] += $5; ticks[$1] += $6; client[$1] += $7 }
        END {
            for (s in bytes) {
                rate[s] = bytes[s] / (us[s] / 1e6); rps[s] = requests[s] / (us[s] / 1e6)
                cpu[s] = requests[s] > 0 ? ticks[s] / hz * 1e6 / requests[s] : 0
                both[s] = requests[s] > 0 ? (ticks[s] + client[s]) / hz * 1e6 / requests[s] : 0
            }
            printf "  nginx: %8.1f MiB/s %9.1f req/s %7.1f us CPU/req, %7.1f with wrk (%d errors)\n", rate["nginx"] / 1048576, rps["nginx"], cpu["nginx"], both["nginx"], errors["nginx"]
            printf "  ours:  %8.1f MiB/s %9.1f req/s %7.1f us CPU/req, %7.1f with wrk (%d errors)\n", rate["ours"] / 1048576, rps["ours"], cpu["ours"], both["ours"], errors["ours"]
            printf "  ratio: throughput %.2f, requests %.2f, CPU per request %.2f; with the client: %.2f\n", rate["ours"] / rate["nginx"], rps["ours"] / rps["nginx"], cpu["ours"] / cpu["nginx"], both["ours"] / both["nginx"] }'
}

report "(a) 16 connections, random 4 MiB ranges" 16 $((4 * 1024 * 1024))
report "(b) 64 connections, random 64 KiB ranges" 64 $((64 * 1024))

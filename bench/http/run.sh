#!/usr/bin/env bash
# Throughput of the HTTP source server against nginx worker for worker: the same machine,
# the same file, the same load, the same number of workers, in one run. Serves one 1 GiB
# file from both, on 127.0.0.1 only, and drives each with wrk asking for random byte ranges:
#   (a) 16 connections, 4 MiB ranges    (b) 64 connections, 64 KiB ranges
# once with one I/O loop against one nginx worker, and once with the loops the server takes
# by default on the cores it is given against as many nginx workers (worker_processes).
#
# When the machine has at least 8 cores, both servers run on the same cores (the lower
# half) and wrk on the others, so that neither server competes with the client for a core;
# with fewer, all three share every core, which the output says. The servers take turns
# (nginx, ours, ours, nginx, ROUNDS times), and each row gives the median over a server's
# runs of its bytes/s, requests/s, 50th and 99th percentile latency (wrk --latency) and the
# CPU time it spent per request, with the spread of its throughput and of its 99th
# percentile, and the ratios of ours to nginx's. It also gives the median of what other
# work took of the benchmark's cores during a server's runs, in cores' worth; a run during
# which that was more than DISTURBED is measured again (see report), and the row's last
# line compares the less disturbed half of each server's runs. RUNS_LOG names a file that
# every run is added to as "<loops>/<connections>/<range> <server> <bytes/s> <p99 us>
# <other work in cores>".
#
# Usage: bench/http/run.sh [build dir] [seconds]
#   build dir defaults to build/release (configure with -DVEXO_BUILD_BENCH=ON and build
#   the target http_bench_server); each run loads a server for the given seconds (3 by
#   default). Environment: ROUNDS (4), DISTURBED (0.75 cores), LOOPS ("1 default": loop
#   counts to compare, a number or "default"), SERVER_CORES and WRK_CORES (taskset lists)
#   replace the choice of cores, SERVER_BIN another build of http_bench_server.
set -euo pipefail

root="$(cd "$(dirname "$0")/../.." && pwd)"
# shellcheck source=bench/http/bench-server.sh
. "$root/bench/http/bench-server.sh"
# shellcheck source=bench/measure.sh
. "$root/bench/measure.sh"
build="${1:-$root/build/release}"
seconds="${2:-3}"
rounds="${ROUNDS:-4}"
disturbed_limit="${DISTURBED:-0.75}"
loop_counts="${LOOPS:-1 default}"
server_bin="${SERVER_BIN:-$build/bin/http_bench_server}"
lua="$root/bench/http/ranges.lua"
export VEXO_NETWORK=loopback

for tool in nginx wrk taskset; do
    command -v "$tool" >/dev/null || { echo "missing: $tool" >&2; exit 2; }
done
[ -x "$server_bin" ] || { echo "missing: $server_bin (build target http_bench_server)" >&2; exit 2; }

cores="$(nproc)"
if [ -n "${SERVER_CORES:-}" ] || [ -n "${WRK_CORES:-}" ]; then
    server_cores="${SERVER_CORES:-0-$((cores - 1))}"
    wrk_cores="${WRK_CORES:-0-$((cores - 1))}"
    placement="servers on cores $server_cores, wrk on cores $wrk_cores"
elif [ "$cores" -ge 8 ]; then
    half=$((cores / 2))
    server_cores="0-$((half - 1))"
    wrk_cores="$half-$((cores - 1))"
    placement="servers on cores $server_cores, wrk on cores $wrk_cores"
else
    server_cores="0-$((cores - 1))"
    wrk_cores="$server_cores"
    placement="only $cores cores (fewer than 8): servers and wrk share all of them, unpinned"
fi
wrk_core_count="$(taskset -c "$wrk_cores" nproc)"
wrk_threads=$((wrk_core_count < 16 ? wrk_core_count : 16))

work="$(mktemp -d "${TMPDIR:-/tmp}/vexo-http-bench.XXXXXX")"
ours_pid=""
nginx_pid=""
stop_servers() {
    if [ -n "$ours_pid" ]; then kill "$ours_pid" 2>/dev/null && wait "$ours_pid" 2>/dev/null || true; fi
    if [ -n "$nginx_pid" ]; then kill "$nginx_pid" 2>/dev/null && wait "$nginx_pid" 2>/dev/null || true; fi
    ours_pid=""
    nginx_pid=""
}
cleanup() {
    stop_servers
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

# nginx with its own prefix and temporary paths, <workers> workers, sendfile, no
# keep-alive. Run as root it keeps the invoking user for its workers instead of switching
# to "nobody".
start_nginx() { # workers
    local port
    port="$(free_port)"
    rm -rf "$work/nginx"
    mkdir -p "$work/nginx/logs" "$work/nginx/tmp"
    local user_line=""
    if [ "$(id -u)" -eq 0 ]; then user_line="user root;"; fi
    cat > "$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes $1;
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
        listen 127.0.0.1:$port;
        root $work/www;
    }
}
CONF
    taskset -c "$server_cores" nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" \
        2>"$work/nginx/stderr" &
    nginx_pid=$!
    nginx_url="http://127.0.0.1:$port/movie.bin"
    for _ in $(seq 100); do
        curl -s -o /dev/null "$nginx_url" -r 0-0 && break
        sleep 0.1
    done
    local workers=""
    for _ in $(seq 50); do
        workers="$(pgrep -P "$nginx_pid" | wc -l)"
        [ "$workers" -ge "$1" ] && break
        sleep 0.1
    done
    [ "$workers" -ge "$1" ] || { echo "nginx did not start its $1 workers" >&2; exit 1; }
}

ticks_per_second="$(getconf CLK_TCK)"

# CPU ticks of a server: ours is one process; nginx's workers answer, its master only waits.
server_ticks() { # server
    if [ "$1" = ours ]; then
        cpu_ticks "$ours_pid"
    else
        local total=0 worker
        for worker in $(pgrep -P "$nginx_pid"); do total=$((total + $(cpu_ticks "$worker"))); done
        echo "$total"
    fi
}

# CPU ticks the cores of the list (taskset's form: "0-6", "0,2,4-7") have spent so far on
# processes and on the hypervisor's other guests. Interrupts are left out: during a run they
# are nearly all the benchmark's own packets, which no process is charged for.
busy_ticks() { # core list
    awk -v list="$1" '
        BEGIN {
            n = split(list, parts, ",")
            for (i = 1; i <= n; ++i) {
                if (split(parts[i], range, "-") == 1) range[2] = range[1]
                for (c = range[1] + 0; c <= range[2] + 0; ++c) want["cpu" c] = 1
            }
        }
        $1 in want { busy += $2 + $3 + $4 + $9 }
        END { print busy }' /proc/stat
}
bench_cores="$server_cores,$wrk_cores"

# Prints "<bytes> <requests> <microseconds> <errors> <p50 us> <p99 us> <server CPU ticks>
# <other CPU ticks>" of one wrk run: the last is what the benchmark's cores spent on anything
# but the server and wrk meanwhile (other processes, the hypervisor's other guests), the
# work that disturbs a run.
measure() { # server url connections range seconds
    local before after busy_before busy_after result wrk_ticks TIMEFORMAT='%U %S'
    before="$(server_ticks "$1")"
    busy_before="$(busy_ticks "$bench_cores")"
    { time taskset -c "$wrk_cores" wrk --latency -t "$wrk_threads" -c "$3" -d "${5}s" \
        -s "$lua" "$2" -- "$size" "$4" >"$work/wrk.out"; } 2>"$work/wrk.time"
    busy_after="$(busy_ticks "$bench_cores")"
    after="$(server_ticks "$1")"
    wrk_ticks="$(awk -v hz="$ticks_per_second" '{ printf "%d", ($1 + $2) * hz }' "$work/wrk.time")"
    result="$(awk '/^RESULT/ {
        for (i = 2; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
        print v["bytes"], v["requests"], v["duration_us"], v["errors"], v["p50_us"], v["p99_us"] }' \
        "$work/wrk.out")"
    local others=$((busy_after - busy_before - (after - before) - wrk_ticks))
    echo "$result $((after - before)) $((others > 0 ? others : 0))"
}

# Whether other work took more than DISTURBED cores' worth of the benchmark's cores during
# the run (the last figure of measure's line).
disturbed() { # measure's line
    awk -v hz="$ticks_per_second" -v s="$seconds" -v limit="$disturbed_limit" \
        '{ exit !($8 / hz / s > limit) }' <<<"$1"
}

# Of two of measure's lines, the one during which other work took less.
least_disturbed() { # line line
    if [ "$(awk '{ print $8 }' <<<"$2")" -lt "$(awk '{ print $8 }' <<<"$1")" ]; then
        echo "$2"
    else
        echo "$1"
    fi
}

# The machine may be busy with other work whose load drifts during the run, so the two
# servers take turns in the order nginx, ours, ours, nginx, and each figure is the median
# of a server's runs. A run during which other work took a share of the benchmark's cores
# is measured again, up to twice ROUNDS times a row, and the less disturbed of the two
# kept: a neighbour's burst on the cores of a server with a single loop, or on wrk's, raises
# that run's 99th percentile by up to twice (a run during which others took one core's worth
# by a third, eight cores' worth by twice), far more than the servers differ by.
report() { # name connections range
    local runs="" round server url run spare=$((2 * rounds)) repeated=0
    for round in $(seq "$rounds"); do
        for server in nginx ours ours nginx; do
            url="$nginx_url"
            [ "$server" = ours ] && url="$ours_url"
            run="$(measure "$server" "$url" "$2" "$3" "$seconds")"
            while [ "$spare" -gt 0 ] && disturbed "$run"; do
                spare=$((spare - 1))
                repeated=$((repeated + 1))
                run="$(least_disturbed "$run" "$(measure "$server" "$url" "$2" "$3" "$seconds")")"
            done
            runs+="$server $run"$'\n'
        done
    done
    echo "$1$([ "$repeated" -gt 0 ] && echo " ($repeated runs measured again for other work on the cores)")"
    echo -n "$runs" | awk -v hz="$ticks_per_second" -v runs_log="${RUNS_LOG:-}" -v row="$workers/$2/$3" '
        function median(list,    n, a, i, j, t) {
            n = split(list, a, " ")
            for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
            return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
        }
        function spread(list, unit,    n, a, i, lo, hi) {
            n = split(list, a, " "); lo = hi = a[1] + 0
            for (i = 2; i <= n; ++i) { if (a[i] + 0 < lo) lo = a[i] + 0; if (a[i] + 0 > hi) hi = a[i] + 0 }
            return sprintf("%.0f-%.0f", lo / unit, hi / unit)
        }
        {
            s = $1; seconds = $4 / 1e6
            rate[s] = rate[s] " " $2 / seconds; rps[s] = rps[s] " " $3 / seconds
            p50[s] = p50[s] " " $6; p99[s] = p99[s] " " $7; errors[s] += $5
            cpu[s] = cpu[s] " " ($3 > 0 ? $8 / hz * 1e6 / $3 : 0)
            others[s] = others[s] " " $9 / hz / seconds
            k = ++n[s]; load[s, k] = $9 / hz / seconds; tail[s, k] = $7; bytes[s, k] = $2 / seconds
        }
        # The 99th percentile and throughput of the less disturbed half of the runs of s, as
        # "<p99> <bytes/s> <most other work among them>".
        function quiet(s,    i, j, t, taken, half, l, b, most) {
            for (i = 1; i <= n[s]; ++i) byLoad[i] = i
            for (i = 2; i <= n[s]; ++i)
                for (j = i; j > 1 && load[s, byLoad[j - 1]] > load[s, byLoad[j]]; --j) { t = byLoad[j]; byLoad[j] = byLoad[j - 1]; byLoad[j - 1] = t }
            half = int((n[s] + 1) / 2); l = ""; b = ""; most = 0
            for (i = 1; i <= half; ++i) {
                taken = byLoad[i]; l = l " " tail[s, taken]; b = b " " bytes[s, taken]
                if (load[s, taken] > most) most = load[s, taken]
            }
            return median(l) " " median(b) " " most
        }
        END {
            split("nginx ours", order, " ")
            for (i = 1; i <= 2; ++i) {
                s = order[i]
                r[s] = median(rate[s]); q[s] = median(rps[s]); l50[s] = median(p50[s])
                l99[s] = median(p99[s]); c[s] = median(cpu[s])
                printf "  %-6s %8.1f MiB/s (%s) %9.1f req/s  p50 %8.0f us  p99 %8.0f us (%s)  %6.1f us CPU/req  others %.2f cores  (%d errors)\n", s ":", r[s] / 1048576, spread(rate[s], 1048576), q[s], l50[s], l99[s], spread(p99[s], 1), c[s], median(others[s]), errors[s]
            }
            printf "  ratio: throughput %.2f, requests %.2f, p50 %.2f, p99 %.2f, CPU per request %.2f\n", r["ours"] / r["nginx"], q["ours"] / q["nginx"], l50["ours"] / l50["nginx"], l99["ours"] / l99["nginx"], c["ours"] / c["nginx"]
            split(quiet("nginx"), qn, " "); split(quiet("ours"), qo, " ")
            printf "  the less disturbed half of each server'"'"'s runs (others at most %.2f and %.2f cores): p99 %.0f and %.0f us, ratio: throughput %.2f, p99 %.2f\n", qn[3], qo[3], qn[1], qo[1], qo[2] / qn[2], qo[1] / qn[1]
            if (runs_log != "")
                for (i = 1; i <= 2; ++i)
                    for (k = 1; k <= n[order[i]]; ++k)
                        printf "%s %s %.0f %.0f %.2f\n", row, order[i], bytes[order[i], k], tail[order[i], k], load[order[i], k] >> runs_log
        }'
}

echo "$cores cores: $placement; wrk with $wrk_threads threads; $rounds rounds of ${seconds} s runs"
for loops in $loop_counts; do
    loop_argument=()
    [ "$loops" = default ] || loop_argument=(0 "$loops")
    # Pinned before it starts, so that its default loop count follows the cores it has.
    bench_server_cores="$server_cores" start_bench_server "$server_bin" "$work/www/movie.bin" \
        "$work/ours" "${loop_argument[@]}" || exit 1
    ours_pid=$bench_server_pid
    ours_url="$bench_server_url"
    workers="$(awk '/^loops / { print $2 }' "$work/ours.out")"
    start_nginx "$workers"
    echo
    echo "== ours on $workers I/O loop(s)$([ "$loops" = default ] && echo " (its default)"), nginx with worker_processes $workers"
    report "(a) 16 connections, random 4 MiB ranges" 16 $((4 * 1024 * 1024))
    report "(b) 64 connections, random 64 KiB ranges" 64 $((64 * 1024))
    stop_servers
done

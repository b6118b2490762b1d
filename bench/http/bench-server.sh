# Sourced by the benchmarks that load the players' HTTP server through http_bench_server,
# which serves one file on 127.0.0.1 under a fixed torrent number and prints "port <n>".

bench_server_hash=0123456789ABCDEF0123456789ABCDEF01234567

# start_bench_server <binary> <file> <output prefix> [<port> <loops>]: starts the server in
# the background (on the cores bench_server_cores lists, with taskset, when it is set), its
# output in <prefix>.out and <prefix>.err, and sets bench_server_pid and
# bench_server_url (the file's address). A server that does not listen within 10 s is
# stopped, its errors shown, and the call fails.
start_bench_server() {
    local pin=()
    [ -n "${bench_server_cores:-}" ] && pin=(taskset -c "$bench_server_cores")
    "${pin[@]}" "$1" "$2" "${@:4}" >"$3.out" 2>"$3.err" &
    bench_server_pid=$!
    local port=""
    for _ in $(seq 100); do
        port=$(awk '/^port / { print $2 }' "$3.out" 2>/dev/null)
        [ -n "$port" ] && break
        sleep 0.1
    done
    if [ -z "$port" ]; then
        echo "the HTTP server did not start" >&2
        cat "$3.err" >&2
        kill "$bench_server_pid" 2>/dev/null
        return 1
    fi
    bench_server_url="http://127.0.0.1:$port/$bench_server_hash/$(basename "$2")"
}

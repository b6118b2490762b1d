#!/bin/bash
# Publishing a movie that is not in the page cache, against reading it with dd and hashing
# it with mktorrent, and what hashing leaves in the page cache. Run by hand:
#
#   bench/coldisk/run.sh [build directory] [movie size in MiB]   (default: build/release 4096)
#
# HOT_MIB (1024) sets the size of the second, "hot" movie; ROUNDS (5) how many times each
# cold read is made, taking turns (the medians are compared). Both are random bytes in a
# temporary directory on the disk under TMPDIR (default /tmp), removed at the end; the
# sizes shrink to fit when the disk is short of space.
#
# 1. Cold reads: before each run the page cache is dropped (as root: sync and
#    /proc/sys/vm/drop_caches; otherwise only the movie's own pages, through dd
#    iflag=nocache, which says so), then the movie is read by dd with 4 MiB blocks, published
#    by the program's torrent creator, and hashed by mktorrent -t 2 with the same 4 MiB
#    pieces, and published once more from the page cache (hashing alone). Prints the disk's
#    read-ahead window, which decides whether the hashing maps the movie, and each one's
#    throughput and the creator's against dd's (target: at least 0.95; also for the fastest
#    round of each, as some hosts' reads slow down now and then), against the slower
#    of dd and hashing alone (a disk faster than the hashing threads hash leaves hashing as the
#    bound), and against mktorrent's.
# 2. Page cache: the hot movie is read into the cache, the big one's pages (only those)
#    dropped, then the big one is published, once with the hashed pages left to the kernel
#    (VEXO_HASH_KEEP_CACHE=1) and once as the program does it. Prints, from fincore, how
#    much of each movie is cached afterwards: the hot one should stay, what only the
#    hashing read should go. Meanwhile the players' HTTP server (http_bench_server, on
#    127.0.0.1) serves the hot movie to wrk, HTTP_CONNECTIONS (16) connections asking for
#    random HTTP_RANGE_KIB (1024) KiB ranges, for as long as the hashing lasts; prints what
#    it served per second during each publication against the same load with nothing being
#    hashed (the baseline, half before and half after, from the same page-cache state). A
#    hot movie pushed out of memory has to be read from the disk again, which is what the
#    ratios show; when there is so much free memory that neither way evicts it, the
#    residency figures show that, it says so, and only the hashing's share of the cores
#    is left to cost throughput (make SIZE_MIB larger than the free memory to see more).
set -euo pipefail

BUILD=${1:-build/release}
SIZE_MIB=${2:-4096}
HOT_MIB=${HOT_MIB:-1024}
ROUNDS=${ROUNDS:-5}
HTTP_CONNECTIONS=${HTTP_CONNECTIONS:-16}
HTTP_RANGE_KIB=${HTTP_RANGE_KIB:-1024}
BENCH="$BUILD/bin/bench_publish_create"
SERVER="$BUILD/bin/http_bench_server"
RANGES="$(cd "$(dirname "$0")/.." && pwd)/http/ranges.lua"
# shellcheck source=bench/http/bench-server.sh
. "$(cd "$(dirname "$0")/.." && pwd)/http/bench-server.sh"
# shellcheck source=bench/measure.sh
. "$(cd "$(dirname "$0")/.." && pwd)/measure.sh"
for target in "$BENCH" "$SERVER"; do
    [ -x "$target" ] || { echo "build the $(basename "$target") target first ($target)"; exit 1; }
done
for tool in mktorrent fincore dd wrk; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
export VEXO_NETWORK=loopback

work=$(mktemp -d)
server_pid=""
load_pid=""
cleanup() {
    for pid in $load_pid $server_pid; do
        kill "$pid" 2>/dev/null || true
        wait "$pid" 2>/dev/null || true
    done
    rm -rf "$work"
}
trap cleanup EXIT
free_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
# Room for both movies and the torrents, with a margin for the rest of the machine.
while [ $((SIZE_MIB + HOT_MIB + 2048)) -gt "$free_mib" ] && [ "$SIZE_MIB" -gt 256 ]; do
    SIZE_MIB=$((SIZE_MIB / 2))
    HOT_MIB=$(((HOT_MIB + 1) / 2))
done
movie="$work/movie.mkv"
hot="$work/hot.mkv"
PIECE_LOG2=22
PIECE=$((1 << PIECE_LOG2))

echo "writing a $SIZE_MIB MiB movie and a $HOT_MIB MiB hot movie of random bytes..."
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$movie"
head -c $((HOT_MIB * 1024 * 1024)) /dev/urandom >"$hot"
sync

# The movie's own pages only: what the page-cache part needs, and what is left without root.
drop_file() { sync; dd if="$1" iflag=nocache count=0 status=none; }
# Writing is the test: root in a container may see the file writable and still be refused.
if sync && (echo 3 >/proc/sys/vm/drop_caches) 2>/dev/null; then
    echo "dropping the whole page cache before each cold read"
    drop() { sync; echo 3 >/proc/sys/vm/drop_caches; }
else
    echo "not allowed to drop the whole page cache: dropping the movie's own pages instead"
    drop() { drop_file "$1"; }
fi

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }'; }
mibps() { awk -v s="$1" -v m="$SIZE_MIB" 'BEGIN { printf "%.0f", m / s }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
# Bytes of the file in the page cache.
cached() { fincore --bytes --noheadings --output RES "$1" | tr -d ' '; }
mib() { awk -v b="$1" 'BEGIN { printf "%.0f", b / 1048576 }'; }

# Under a virtual machine the host may cache the disk as well, and the first reader after
# the write would pay for everyone: one untimed read first gives all three the same start.
drop "$movie"
dd if="$movie" of=/dev/null bs=4M status=none

# A cold read's time varies from one read to the next, more so under a virtual machine whose
# host backs the page cache's memory as it is first used: the three take turns, ROUNDS
# times, and the medians are compared.
dd_runs=() ours_runs=() mk_runs=()
for _ in $(seq "$ROUNDS"); do
    drop "$movie"
    start=$(now)
    dd if="$movie" of=/dev/null bs=4M status=none
    dd_runs+=("$(elapsed "$start")")

    drop "$movie"
    "$BENCH" create "$movie" "$work/ours.torrent" "$PIECE" >"$work/ours.out" 2>/dev/null
    ours_runs+=("$(sed -n 's/^create_seconds=\([0-9.]*\)$/\1/p' "$work/ours.out")")

    drop "$movie"
    rm -f "$work/mk.torrent"
    start=$(now)
    mktorrent -t 2 -l "$PIECE_LOG2" -a http://127.0.0.1:1/announce -o "$work/mk.torrent" "$movie" >/dev/null
    mk_runs+=("$(elapsed "$start")")
done
hashing_threads=$(sed -n 's/^hashing_threads=\([0-9]*\)$/\1/p' "$work/ours.out")
dd_seconds=$(printf '%s\n' "${dd_runs[@]}" | median)
ours_seconds=$(printf '%s\n' "${ours_runs[@]}" | median)
mk_seconds=$(printf '%s\n' "${mk_runs[@]}" | median)
# A host that sometimes reads at a fraction of its pace moves a median of five far; the
# fastest rounds show what each does when the disk runs at its pace.
dd_fastest=$(printf '%s\n' "${dd_runs[@]}" | sort -n | head -1)
ours_fastest=$(printf '%s\n' "${ours_runs[@]}" | sort -n | head -1)

# The same publication from the page cache (mktorrent left the movie there): what hashing
# alone costs on this machine's cores, the bound when the disk reads faster than that.
cat "$movie" >/dev/null
warm_seconds=$("$BENCH" create "$movie" "$work/warm.torrent" "$PIECE" 2>/dev/null |
    sed -n 's/^create_seconds=\([0-9.]*\)$/\1/p')

# The hashing maps the movie where the device reads ahead at least 2 MiB, and reads it in
# chunks elsewhere (the kernel reads ahead of a mapping no further than that window).
device=$(stat -c '%Hd:%Ld' "$movie")
read_ahead=$(cat "/sys/class/bdi/$device/read_ahead_kb" 2>/dev/null ||
    cat "/sys/dev/block/$device/../queue/read_ahead_kb" 2>/dev/null || echo unknown)
if [ "$read_ahead" != unknown ] && [ "$read_ahead" -ge 2048 ]; then
    hashing_reads="mapped"
else
    hashing_reads="read in chunks"
fi

printf '\ncold %d MiB movie, 4 MiB blocks and pieces, medians of %d rounds\n' "$SIZE_MIB" "$ROUNDS"
printf '  the disk reads ahead %s KiB: the movie is %s for hashing\n' "$read_ahead" "$hashing_reads"
printf '  dd bs=4M              %8.3f s  %6s MiB/s\n' "$dd_seconds" "$(mibps "$dd_seconds")"
printf '  publication           %8.3f s  %6s MiB/s (%d hashing threads on %d cores)\n' \
    "$ours_seconds" "$(mibps "$ours_seconds")" "$hashing_threads" "$(nproc)"
printf '  mktorrent -t 2        %8.3f s  %6s MiB/s\n' "$mk_seconds" "$(mibps "$mk_seconds")"
printf '  publication, cached     %8.3f s  %6s MiB/s (hashing alone)\n' "$warm_seconds" "$(mibps "$warm_seconds")"
printf '  publication / dd       %6s (throughput; target: at least 0.95)\n' "$(ratio "$dd_seconds" "$ours_seconds")"
printf '  publication / dd, fastest rounds %6s (%.3f s against %.3f s)\n' \
    "$(ratio "$dd_fastest" "$ours_fastest")" "$ours_fastest" "$dd_fastest"
printf '  publication / the slower of dd and hashing alone %6s (throughput)\n' \
    "$(awk -v d="$dd_seconds" -v w="$warm_seconds" -v o="$ours_seconds" 'BEGIN { b = d > w ? d : w; printf "%.2f", b / o }')"
printf '  publication / mktorrent %5s (throughput)\n' "$(ratio "$mk_seconds" "$ours_seconds")"
printf '  each round, s (dd, publication, mktorrent):'
for i in "${!dd_runs[@]}"; do
    printf ' %s %s %s;' "${dd_runs[$i]}" "${ours_runs[$i]}" "${mk_runs[$i]}"
done
printf '\n'

printf '\npage cache after publishing the %d MiB movie, with a %d MiB hot movie cached\n' \
    "$SIZE_MIB" "$HOT_MIB"

# The players' server, serving the hot movie on 127.0.0.1 for the whole part.
start_bench_server "$SERVER" "$hot" "$work/server" || exit 1
server_pid=$bench_server_pid
hot_url=$bench_server_url
range=$((HTTP_RANGE_KIB * 1024))
hot_bytes=$((HOT_MIB * 1024 * 1024))

# The state every measurement starts from: the hot movie cached, none of the big one.
prepare() { cat "$hot" >/dev/null; drop_file "$movie"; }
# Starts wrk on the hot movie in the background, until stop_load; wrk answers SIGINT by
# stopping and reporting what it got so far, over the time it actually ran.
start_load() {
    wrk -t 2 -c "$HTTP_CONNECTIONS" -d 3600s -s "$RANGES" "$hot_url" -- "$hot_bytes" "$range" \
        >"$work/wrk.out" 2>&1 &
    load_pid=$!
}
# Sets load to "<bytes> <microseconds> <errors>" of the load since start_load.
stop_load() {
    kill -INT "$load_pid"
    wait "$load_pid" || true
    load_pid=""
    load=$(awk '/^RESULT/ { for (i = 2; i <= NF; ++i) { split($i, kv, "="); v[kv[1]] = kv[2] }
        print v["bytes"], v["duration_us"], v["errors"] }' "$work/wrk.out")
    [ -n "$load" ] || { echo "wrk did not report"; cat "$work/wrk.out"; exit 1; }
}
http_mibps() { awk -v b="$1" -v us="$2" 'BEGIN { if (us > 0) printf "%.0f", b / 1048576 / (us / 1e6); else print 0 }'; }
# Half of the baseline before the publications and half after, so that other work on the
# machine drifting during the run weighs on both sides alike; each half as long as a cold
# publication took above.
baseline_seconds=$(awk -v s="$ours_seconds" 'BEGIN { h = s / 2; printf "%.1f", h < 2 ? 2 : h }')
baseline_half() {
    prepare
    start_load
    sleep "$baseline_seconds"
    stop_load
}
baseline_half
read -r base_bytes base_us base_errors <<<"$load"

declare -A http_rate hot_after hashing_seconds
for mode in keep drop; do
    prepare
    hot_before=$(cached "$hot")
    start_load
    start=$(now)
    if [ "$mode" = keep ]; then
        VEXO_HASH_KEEP_CACHE=1 "$BENCH" create "$movie" "$work/$mode.torrent" "$PIECE" >/dev/null 2>&1
        label="hashed pages left to the kernel"
    else
        "$BENCH" create "$movie" "$work/$mode.torrent" "$PIECE" >/dev/null 2>&1
        label="hashed pages dropped (as shipped)"
    fi
    hashing_seconds[$mode]=$(elapsed "$start")
    stop_load
    read -r bytes us errors <<<"$load"
    http_rate[$mode]=$(http_mibps "$bytes" "$us")
    hot_after[$mode]=$(cached "$hot")
    printf '  %-34s hot movie %5s of %5s MiB cached (before: %s), big movie %5s MiB cached\n' \
        "$label" "$(mib "${hot_after[$mode]}")" "$HOT_MIB" "$(mib "$hot_before")" \
        "$(mib "$(cached "$movie")")"
    printf '  %-34s hot movie served over HTTP at %6s MiB/s during the %s s of hashing (%s errors)\n' \
        "" "${http_rate[$mode]}" "${hashing_seconds[$mode]}" "$errors"
done

baseline_half
read -r bytes us errors <<<"$load"
base_rate=$(http_mibps $((base_bytes + bytes)) $((base_us + us)))
printf '\nhot movie over HTTP, %d connections, random %d KiB ranges\n' "$HTTP_CONNECTIONS" "$HTTP_RANGE_KIB"
printf '  nothing hashed (baseline)          %6s MiB/s (%s errors)\n' "$base_rate" $((base_errors + errors))
# The hashing's own pace beside it: the two share the cores, so a slower hashing leaves
# more of them to the server.
printf '  hashing, hashed pages kept         %6s MiB/s  %5s of the baseline, hashing at %s MiB/s\n' \
    "${http_rate[keep]}" "$(ratio "${http_rate[keep]}" "$base_rate")" "$(mibps "${hashing_seconds[keep]}")"
printf '  hashing, hashed pages dropped      %6s MiB/s  %5s of the baseline, hashing at %s MiB/s\n' \
    "${http_rate[drop]}" "$(ratio "${http_rate[drop]}" "$base_rate")" "$(mibps "${hashing_seconds[drop]}")"
printf '  dropped / kept                     %6s (throughput during hashing)\n' \
    "$(ratio "${http_rate[drop]}" "${http_rate[keep]}")"
# Nearly all of the hot movie still cached after hashing with the pages kept: nothing was
# short of memory, so neither way had to read the hot movie from the disk again.
if awk -v k="${hot_after[keep]}" -v h="$hot_bytes" 'BEGIN { exit !(k >= 0.98 * h) }'; then
    printf '  the hot movie stayed cached either way: %d MiB available, more than the %d MiB\n' \
        "$(awk '/^MemAvailable:/ { printf "%.0f", $2 / 1024 }' /proc/meminfo)" "$((SIZE_MIB + HOT_MIB))"
    printf '  of both movies, so only the hashing'"'"'s use of the cores cut the throughput; a\n'
    printf '  SIZE_MIB above the free memory shows what evicting it costs\n'
fi
# The piece hashes, which end every one of these torrents, must be the same whichever way
# the movie was read, and the same as mktorrent's.
pieces() { python3 -c 'import sys; d = open(sys.argv[1], "rb").read(); sys.stdout.write(d[d.index(b"6:pieces"):].hex())' "$1" | sha1sum; }
if [ "$(pieces "$work/keep.torrent")" = "$(pieces "$work/drop.torrent")" ] &&
    [ "$(pieces "$work/drop.torrent")" = "$(pieces "$work/ours.torrent")" ] &&
    [ "$(pieces "$work/ours.torrent")" = "$(pieces "$work/mk.torrent")" ]; then
    echo "  piece hashes identical in every torrent, mktorrent's included"
else
    echo "  THE PIECE HASHES DIFFER"
    exit 1
fi

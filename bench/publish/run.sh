#!/bin/bash
# Torrent creation against one core's SHA-1 limit (sha1sum) and mktorrent with two hashing
# threads, on a 2 GiB file of random bytes read from a warm page cache, plus the latency
# of an abort in the middle of hashing. Run by hand:
#
#   bench/publish/run.sh [build directory]     (default: build/release)
#
# Each timing is the best of five rounds, so that other work on the machine disturbs it
# less. The file lives in a temporary directory that is removed at the end.
set -euo pipefail

BUILD=${1:-build/release}
BENCH="$BUILD/bin/bench_publish_create"
[ -x "$BENCH" ] || { echo "build the bench_publish_create target first ($BENCH)"; exit 1; }
command -v mktorrent >/dev/null || { echo "mktorrent is not installed"; exit 1; }
export VEXO_NETWORK=loopback

PIECE_LOG2=20 # 1 MiB pieces for both creators
PIECE=$((1 << PIECE_LOG2))
RUNS=5

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
movie="$work/movie.mkv"
echo "writing 2 GiB of random bytes..."
head -c $((2 * 1024 * 1024 * 1024)) /dev/urandom >"$movie"
cat "$movie" >/dev/null # warm the page cache

now() { date +%s.%N; }

# seconds <command...>: the wall time of one run.
seconds() {
    local start end
    start=$(now)
    "$@" >/dev/null 2>&1
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
# min <a> <b>: the smaller of two times (the first when $1 is empty).
min() { awk -v a="$1" -v b="$2" 'BEGIN { print (a == "" || b < a) ? b : a }'; }

make_mktorrent() {
    rm -f "$work/mk.torrent"
    mktorrent -t 2 -l "$PIECE_LOG2" -a http://127.0.0.1:1/announce -o "$work/mk.torrent" "$movie"
}
# Our creation as the bench program times it: from create() to the thread's end, without
# the ~50 ms the program spends loading Qt and libtorrent (loaded once in the server).
ours_seconds() {
    "$BENCH" create "$movie" "$work/ours.torrent" "$PIECE" >"$work/ours.out" 2>/dev/null
    sed -n 's/^create_seconds=\([0-9.]*\)$/\1/p' "$work/ours.out"
}

# The three take turns, so that a burst of other work on the machine hits them alike.
sha="" mk="" ours=""
for round in $(seq "$RUNS"); do
    echo "round $round of $RUNS..."
    sha=$(min "$sha" "$(seconds sha1sum "$movie")")
    mk=$(min "$mk" "$(seconds make_mktorrent)")
    t=$(ours_seconds)
    [ -n "$t" ] || { echo "our creation failed"; exit 1; }
    ours=$(min "$ours" "$t")
done

# Both creators describe the same content the same way: the info dictionaries agree.
if command -v /usr/bin/python3 >/dev/null; then
    same=$(/usr/bin/python3 -c '
import sys, libtorrent as lt
a = lt.torrent_info(sys.argv[1]).info_hash(); b = lt.torrent_info(sys.argv[2]).info_hash()
print("yes" if a == b else "NO")' "$work/mk.torrent" "$work/ours.torrent" 2>/dev/null || echo "unknown")
else
    same=unknown
fi

# Aborts a fifth, two fifths and three fifths of the way through the fastest creation, well
# before the end of any.
latencies=()
for fifth in 1 2 3; do
    rm -f "$work/abort.torrent"
    delay=$(awk -v s="$ours" -v f="$fifth" 'BEGIN { printf "%d", s * 1000 * f / 5 }')
    latencies+=("$("$BENCH" abort "$movie" "$work/abort.torrent" "$PIECE" "$delay" |
        sed -n 's/^abort_latency_ms=//p')")
done
threads=$(sed -n 's/^hashing_threads=//p' "$work/ours.out")

printf '\n2 GiB, %d KiB pieces, best of %d, page cache warm\n' $((PIECE / 1024)) "$RUNS"
printf '  sha1sum (one core)     %8.3f s\n' "$sha"
printf '  mktorrent -t 2         %8.3f s\n' "$mk"
printf '  ours (creation thread) %8.3f s   (reader + %d hashing threads)\n' "$ours" "$threads"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
printf '  ours / sha1sum         %8s\n' "$(ratio "$ours" "$sha")"
printf '  ours / mktorrent -t 2  %8s   (target: at most 1)\n' "$(ratio "$ours" "$mk")"
printf '  same info-hash as mktorrent: %s\n' "$same"
printf '  abort latency, ms, a fifth, two and three fifths through (target: under 1000): %s\n' \
    "${latencies[*]}"

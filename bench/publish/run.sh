#!/bin/bash
# Torrent creation of a movie from a warm page cache against mktorrent with as many hashing
# threads as the program uses, and against the SHA-1 bound of those threads, measured in the
# same run; plus the latency of an abort in the middle of hashing. Run by hand:
#
#   bench/publish/run.sh [build directory] [movie size in MiB]   (default: build/release 4096)
#
# The bound is bench_publish_create's "bound": the movie mapped and brought into memory
# before the clock starts, then its pieces hashed with the program's SHA-1 (the torrent
# library's) on the same number of threads, nothing else in the way. `openssl speed -evp
# sha1 -multi <threads>` is printed beside it for comparison.
#
# The movie (random bytes, 1 MiB pieces) is measured warm in two states of the page cache:
# as its writer left it (written 4 KiB at a time, so cached in pages of 4 KiB, the most
# costly to map or read), and read back from the disk (the kernel's read-ahead caches it in
# large folios of up to 2 MiB, as far as free memory allows: the share in folios of 2 MiB is
# printed for each state). ROUNDS (5) rounds take turns between the three in each state,
# and the medians are compared; the spread of the rounds shows how noisy the machine was.
# The movie lives in a temporary directory that is removed at the end; its size shrinks to
# fit when the disk is short of space.
set -euo pipefail

BUILD=${1:-build/release}
SIZE_MIB=${2:-4096}
ROUNDS=${ROUNDS:-5}
BENCH="$BUILD/bin/bench_publish_create"
[ -x "$BENCH" ] || { echo "build the bench_publish_create target first ($BENCH)"; exit 1; }
for tool in mktorrent fincore python3; do
    command -v "$tool" >/dev/null || { echo "$tool is not installed"; exit 1; }
done
# shellcheck source=bench/measure.sh
. "$(cd "$(dirname "$0")/.." && pwd)/measure.sh"
export VEXO_NETWORK=loopback

PIECE_LOG2=20 # 1 MiB pieces for every creator
PIECE=$((1 << PIECE_LOG2))

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
free_mib=$(df -Pm "$work" | awk 'NR == 2 { print $4 }')
while [ $((SIZE_MIB + 2048)) -gt "$free_mib" ] && [ "$SIZE_MIB" -gt 256 ]; do
    SIZE_MIB=$((SIZE_MIB / 2))
done
movie="$work/movie.mkv"
echo "writing $SIZE_MIB MiB of random bytes..."
head -c $((SIZE_MIB * 1024 * 1024)) /dev/urandom >"$movie"
cat "$movie" >/dev/null # anything the writing left out of the cache

threads=$("$BENCH" bound "$movie" "$PIECE" | sed -n 's/^hashing_threads=//p')

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$(now)" 'BEGIN { printf "%.4f", b - a }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }
spread() { sort -n | awk '{ v[NR] = $1 } END { printf "%.3f-%.3f", v[1], v[NR] }'; }
gbps() { awk -v s="$1" -v m="$SIZE_MIB" 'BEGIN { printf "%.2f", m * 1048576 / s / 1e9 }'; }
cached_share() {
    fincore --bytes --noheadings --output RES "$movie" |
        awk -v m="$SIZE_MIB" '{ printf "%.1f", 100 * $1 / (m * 1048576) }'
}
# The SHA-1 of a torrent's piece hashes, as "bound" prints it for the movie.
pieces_sha1() {
    python3 -c '
import hashlib, sys
d = open(sys.argv[1], "rb").read()
at = d.index(b"6:pieces") + 8
colon = d.index(b":", at)
n = int(d[at:colon])
print(hashlib.sha1(d[colon + 1:colon + 1 + n]).hexdigest())' "$1"
}

# measure <state>: ROUNDS rounds of the three taking turns, so that a burst of other work
# on the machine hits them alike; sets ours_<state>, mk_<state> and bound_<state> to the
# medians and prints the rows.
declare -A median_of spread_of
same_pieces=yes
measure() {
    local state=$1 ours=() mk=() bound=() large=() t out
    for round in $(seq "$ROUNDS"); do
        echo "  $state: round $round of $ROUNDS..."
        out=$("$BENCH" bound "$movie" "$PIECE" "$threads")
        bound+=("$(sed -n 's/^bound_seconds=//p' <<<"$out")")
        large+=("$(sed -n 's/^large_folio_percent=//p' <<<"$out")")
        expected=$(sed -n 's/^pieces_sha1=//p' <<<"$out")

        rm -f "$work/mk.torrent"
        t=$(now)
        mktorrent -t "$threads" -l "$PIECE_LOG2" -a http://127.0.0.1:1/announce \
            -o "$work/mk.torrent" "$movie" >/dev/null
        mk+=("$(elapsed "$t")")

        # The creation as the program runs it, from create() to the thread's end, without
        # the ~50 ms of loading Qt and libtorrent (loaded once in the server).
        "$BENCH" create "$movie" "$work/ours.torrent" "$PIECE" >"$work/ours.out" 2>/dev/null
        t=$(sed -n 's/^create_seconds=\([0-9.]*\)$/\1/p' "$work/ours.out")
        [ -n "$t" ] || { echo "our creation failed"; exit 1; }
        ours+=("$t")

        for torrent in "$work/ours.torrent" "$work/mk.torrent"; do
            [ "$(pieces_sha1 "$torrent")" = "$expected" ] || same_pieces=no
        done
    done
    for name in ours mk bound; do
        local -n runs=$name
        median_of[$state.$name]=$(printf '%s\n' "${runs[@]}" | median)
        spread_of[$state.$name]=$(printf '%s\n' "${runs[@]}" | spread)
    done
    cached_after[$state]=$(cached_share)
    large_share[$state]=$(printf '%s\n' "${large[@]}" | median | awk '{ printf "%.0f", $1 }')
}

declare -A cached_after large_share
echo "as written:"
measure written
echo "dropping the movie's pages and reading it back from the disk..."
dd if="$movie" iflag=nocache count=0 status=none
cat "$movie" >/dev/null
echo "read back:"
measure readback

openssl_gbps=unknown
if command -v openssl >/dev/null; then
    # Kilobytes of 1,000 bytes per second, all processes together.
    openssl_gbps=$(openssl speed -evp sha1 -bytes 1048576 -seconds 1 -multi "$threads" 2>/dev/null |
        awk '$1 == "sha1" { v = $NF; sub(/k$/, "", v); printf "%.2f", v / 1e6 }')
fi

# Aborts a fifth, two fifths and three fifths of the way through the creation, well before
# the end of any.
latencies=()
for fifth in 1 2 3; do
    rm -f "$work/abort.torrent"
    delay=$(awk -v s="${median_of[readback.ours]}" -v f="$fifth" 'BEGIN { printf "%d", s * 1000 * f / 5 }')
    latencies+=("$("$BENCH" abort "$movie" "$work/abort.torrent" "$PIECE" "$delay" |
        sed -n 's/^abort_latency_ms=//p')")
done

printf '\n%d MiB movie, %d KiB pieces, %d hashing threads (%d cores), medians of %d rounds (fastest-slowest)\n' \
    "$SIZE_MIB" $((PIECE / 1024)) "$threads" "$(nproc)" "$ROUNDS"
for state in written readback; do
    if [ "$state" = written ]; then
        printf '\npage cache as the writer left it, 4 KiB at a time'
    else
        printf '\npage cache as read back from the disk'
    fi
    printf ' (%s %% of the movie in folios of 2 MiB, %s %% cached after)\n' \
        "${large_share[$state]}" "${cached_after[$state]}"
    for name in bound mk ours; do
        case $name in
        bound) label="SHA-1 bound, $threads threads" ;;
        mk) label="mktorrent -t $threads" ;;
        ours) label="ours (creation thread)" ;;
        esac
        printf '  %-26s %7.3f s  %6s GB/s  (%s)\n' "$label" "${median_of[$state.$name]}" \
            "$(gbps "${median_of[$state.$name]}")" "${spread_of[$state.$name]}"
    done
    printf '  ours against mktorrent    %6s x its speed   (target: at least 1.3)\n' \
        "$(ratio "${median_of[$state.mk]}" "${median_of[$state.ours]}")"
    printf '  ours against the bound    %6s of it         (target: at least 0.8)\n' \
        "$(ratio "${median_of[$state.bound]}" "${median_of[$state.ours]}")"
done
printf '\n  openssl speed -evp sha1 -multi %d: %s GB/s (the bound above: %s GB/s)\n' \
    "$threads" "$openssl_gbps" "$(gbps "${median_of[readback.bound]}")"
printf '  piece hashes identical in every torrent, mktorrent'"'"'s included: %s\n' "$same_pieces"
printf '  abort latency, ms, a fifth, two and three fifths through (target: under 1000): %s\n' \
    "${latencies[*]}"
[ "$same_pieces" = yes ]

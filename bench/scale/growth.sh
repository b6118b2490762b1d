#!/bin/bash
# How the cost of a restart grows with the catalogue: run.sh at several sizes, then tables
# of restart time, resident memory, the slowest page, the longest GUI stall and the
# shutdown, each also per movie, for the program and the bare session, so that growth
# faster than linear shows. Run by hand:
#
#   bench/scale/growth.sh [build directory]     (default: build/release)
#
# Environment: COUNTS ("10000 100000") published movies, FILES (100) per directory,
# SIZE (4096) bytes per movie so that hashing is not what is measured, ROUNDS (3) restarts
# of each kind per size (the largest catalogue takes minutes per round). Every run.sh log
# goes to the terminal as it runs; the tables come last. Loopback only.
set -euo pipefail

BUILD=${1:-build/release}
COUNTS=${COUNTS:-"10000 100000"}
FILES=${FILES:-100}
export SIZE=${SIZE:-4096}
export WATCH=${WATCH:-0}
export ROUNDS=${ROUNDS:-3}
here=$(cd "$(dirname "$0")" && pwd)

summaries=$(mktemp -d)
trap 'rm -rf "$summaries"' EXIT
for count in $COUNTS; do
    dirs=$(((count + FILES - 1) / FILES))
    echo "=== $((dirs * FILES)) movies: $dirs directories of $FILES ==="
    DIRS=$dirs FILES=$FILES SUMMARY="$summaries/$count" "$here/run.sh" "$BUILD"
done

value() { sed -n "s/^$1=//p" "$2" | tail -1; }
# Seconds or KiB per movie, printed in milliseconds, KiB or microseconds.
per() { awk -v total="$1" -v movies="$2" -v scale="$3" 'BEGIN { if (total == "") print "n/a"; else printf "%.3f", total * scale / movies }'; }

# One row per catalogue size: each figure, then per movie in brackets.
row() {
    local s=$1 movies
    movies=$(value movies "$s")
    printf '%7d' "$movies"
    shift
    for key in "$@"; do
        local name=${key%%:*} scale=${key##*:} v
        v=$(value "$name" "$s")
        printf ' | %9s (%7s)' "$v" "$(per "$v" "$movies" "$scale")"
    done
    echo
}
table() {
    local title=$1
    shift
    echo
    echo "$title"
    for count in $COUNTS; do
        [ -f "$summaries/$count" ] && row "$summaries/$count" "$@"
    done
}

printf '\nHow restart cost grows: %s bytes per movie, %s per directory, medians of %s rounds each\n' \
    "$SIZE" "$FILES" "$ROUNDS"
table "restart, s (ms per movie):  movies | bare session        | headless, all seeding and served | window, all seeding and served | headless without the probe, all seeding" \
    baseline_seconds:1000 headless_seconds:1000 window_seconds:1000 alone_seconds:1000
table "resident memory, KiB (KiB per movie):  movies | bare session | headless | window" \
    baseline_rss_kib:1 headless_rss_kib:1 window_rss_kib:1
table "window: CPU of the GUI thread until all seeding and served, s (µs per movie)" \
    gui_cpu_seconds:1000000
table "slowest page, ms (µs per movie); longest stall, ms (µs per movie); shutdown, s (ms per movie), bare then headless" \
    slowest_page_ms:1000 longest_stall_ms:1000 baseline_shutdown_seconds:1000 headless_shutdown_seconds:1000
table "one pass over every torrent's status in the bare session (the least a page or an answer of every torrent waits for), ms (µs per movie)" \
    status_pass_ms:1000
table "a dashboard refreshing back to back: the status answer, ms (µs per movie); each refresh, ms (µs per movie); the window's longest stall meanwhile, ms (µs per movie)" \
    dashboard_status_ms:1000 dashboard_refresh_ms:1000 dashboard_longest_stall_ms:1000
echo
for count in $COUNTS; do
    s="$summaries/$count"
    [ -f "$s" ] || continue
    printf '  %d movies: restart ratio headless %s, window %s, headless without the probe %s (medians of the rounds); slowest page "%s"; published once in %s s\n' \
        "$(value movies "$s")" "$(value headless_ratio "$s")" "$(value window_ratio "$s")" "$(value alone_ratio "$s")" \
        "$(value slowest_page "$s")" "$(value publish_seconds "$s")"
done

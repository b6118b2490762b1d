#!/bin/bash
# How the cost of a restart grows with the catalogue: run.sh at several sizes, then one
# table of restart time, resident memory and the slowest page, each also per movie, for the
# program and the bare session, so that growth faster than linear shows. Run by hand:
#
#   bench/scale/growth.sh [build directory]     (default: build/release)
#
# Environment: COUNTS ("1000 10000 50000") published movies, FILES (100) per directory,
# SIZE (4096) bytes per movie so that hashing is not what is measured, ROUNDS (3) restarts
# of each kind per size (the largest catalogue takes minutes per round). Every run.sh log
# goes to the terminal as it runs; the table comes last. Loopback only.
set -euo pipefail

BUILD=${1:-build/release}
COUNTS=${COUNTS:-"1000 10000 50000"}
FILES=${FILES:-100}
export SIZE=${SIZE:-4096}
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
per() { awk -v total="$1" -v movies="$2" -v scale="$3" 'BEGIN { printf "%.3f", total * scale / movies }'; }

echo
printf 'How restart cost grows: %s bytes per movie, %s per directory, medians of %s rounds each\n' \
    "$SIZE" "$FILES" "$ROUNDS"
printf '%8s | %21s | %21s | %6s %6s | %23s | %23s | %21s | %8s\n' \
    "movies" "bare restart s (ms/mv)" "headless s (ms/mv)" "/bare" "window" \
    "bare rss KiB (KiB/mv)" "headless rss (KiB/mv)" "slowest page ms (µs/mv)" "stall ms"
for count in $COUNTS; do
    s="$summaries/$count"
    [ -f "$s" ] || continue
    movies=$(value movies "$s")
    printf '%8d | %9.3f (%9s) | %9.3f (%9s) | %6s %6s | %9d (%11s) | %9d (%11s) | %7s (%11s) | %8s\n' \
        "$movies" \
        "$(value baseline_seconds "$s")" "$(per "$(value baseline_seconds "$s")" "$movies" 1000)" \
        "$(value headless_seconds "$s")" "$(per "$(value headless_seconds "$s")" "$movies" 1000)" \
        "$(value headless_ratio "$s")" "$(value window_ratio "$s")" \
        "$(value baseline_rss_kib "$s")" "$(per "$(value baseline_rss_kib "$s")" "$movies" 1)" \
        "$(value headless_rss_kib "$s")" "$(per "$(value headless_rss_kib "$s")" "$movies" 1)" \
        "$(value slowest_page_ms "$s")" "$(per "$(value slowest_page_ms "$s")" "$movies" 1000)" \
        "$(value longest_stall_ms "$s")"
done
echo
for count in $COUNTS; do
    s="$summaries/$count"
    [ -f "$s" ] || continue
    printf '  %d movies: window ready %.3f s, window rss %d KiB, slowest page "%s", published once in %s s\n' \
        "$(value movies "$s")" "$(value window_seconds "$s")" "$(value window_rss_kib "$s")" \
        "$(value slowest_page "$s")" "$(value publish_seconds "$s")"
done

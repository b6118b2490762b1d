#!/bin/bash
# The admin listener with a large catalogue: how long each API call and the metrics take,
# and how many bytes they answer, once DIRS × FILES movies are published. Run by hand:
#
#   bench/admin/run.sh [build directory]      (default: build/release)
#
# Environment: DIRS (10) directories of FILES (1000) movies of SIZE (4096) random bytes;
# ROUNDS (20) calls of each kind, of which the median is printed. The headless program
# runs in a temporary directory on 127.0.0.1 (KEEP=1 keeps it).
set -euo pipefail

BUILD=${1:-build/release}
DIRS=${DIRS:-10}
FILES=${FILES:-1000}
SIZE=${SIZE:-4096}
ROUNDS=${ROUNDS:-20}
PROGRAM="$BUILD/bin/vexo-source-server"
[ -x "$PROGRAM" ] || { echo "build vexo-source-server in $BUILD first"; exit 1; }
export VEXO_NETWORK=loopback

work=$(mktemp -d)
pid=""
cleanup() {
    [ -n "$pid" ] && kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
    if [ "${KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
home="$work/home"
mkdir -p "$home"
port=$((20000 + RANDOM % 20000))
cat >"$home/config.ini" <<INI
[General]
MovieExts=mkv
port=$port
httpport=$((port + 20))
adminPort=$((port + 21))
INI
admin="http://127.0.0.1:$((port + 21))"

echo "Writing $DIRS × $FILES movies of $SIZE bytes"
for d in $(seq 1 "$DIRS"); do
    mkdir -p "$work/movies/d$d"
    for f in $(seq 1 "$FILES"); do
        head -c "$SIZE" /dev/urandom >"$work/movies/d$d/m$f.mkv"
    done
done

"$PROGRAM" --headless --home "$home" >"$work/program.log" 2>&1 &
pid=$!
until [ -s "$home/admin.token" ]; do sleep 0.2; done
token=$(cat "$home/admin.token")
get() { curl -s --noproxy '*' -H "Authorization: Bearer $token" "$@"; }
until get -o /dev/null "$admin/api/status"; do sleep 0.2; done

start=$(date +%s.%N)
for d in $(seq 1 "$DIRS"); do
    "$PROGRAM" --headless --home "$home" --publish "$work/movies/d$d" >/dev/null
done
expected=$((DIRS * FILES))
until [ "$(get "$admin/api/status" | python3 -c 'import json,sys; print(sum(d["published"] for d in json.load(sys.stdin)["directories"]))')" = "$expected" ]; do
    sleep 1
done
echo "Published $expected movies in $(echo "$(date +%s.%N) - $start" | bc) s"

median() { sort -n | awk '{a[NR]=$1} END {print a[int((NR+1)/2)]}'; }
printf '%-52s %10s %10s\n' "call" "median ms" "bytes"
for path in /api/status "/api/files?limit=50" "/api/files?dir=$work/movies/d1&offset=500&limit=50" \
    "/api/files?sort=size&order=desc&limit=50" "/api/files?sort=published&offset=5000&limit=50" \
    "/api/files?sort=name&q=m99&limit=50" "/api/files?q=d7/m12&limit=50" \
    "/api/transfers?limit=50" "/api/transfers?offset=9000&limit=50" \
    "/api/transfers?sort=name&order=desc&limit=50" "/api/transfers?sort=uploadRate&order=desc&limit=50" \
    "/api/transfers?q=m500&limit=50" "/api/requests?sort=uploadRate&order=desc" \
    "/api/peers?sort=uploaded&order=desc&q=127.0.0.1" /api/peers /api/requests \
    /metrics /; do
    times=$(for _ in $(seq 1 "$ROUNDS"); do
        get -o /dev/null -w '%{time_total}\n' "$admin$path"
    done | median)
    bytes=$(get "$admin$path" | wc -c)
    printf '%-52s %10.1f %10d\n' "${path/$work/}" "$(echo "$times * 1000" | bc)" "$bytes"
done
echo "Resident memory: $(awk '/VmRSS/ {print $2, $3}' /proc/$pid/status)"

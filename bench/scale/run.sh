#!/bin/bash
# Ten thousand published movies: a restart of the program against a bare libtorrent session
# adding the same torrents with their resume data. Run by hand:
#
#   bench/scale/run.sh [build directory]     (default: build/release)
#
# Environment: DIRS (100) directories of FILES (100) movies of about SIZE (32768) random
# bytes each, so that hashing is not what is measured; ROUNDS (5) restarts of each kind.
# SUMMARY, when set, names a file that receives the medians as key=value lines (growth.sh
# collects them for several catalogue sizes). WATCH (1) adds the rows of watched directories
# (step 5; 0 leaves them out), WATCH_IDLE_SECONDS (60) and WATCH_BURST (1000) set them.
# Everything lives in a temporary directory that is removed at the end (KEEP=1 keeps it,
# with the programs' logs); all traffic stays on 127.0.0.1. CACHE names a directory that
# keeps the published catalogue (one per DIRS, FILES and SIZE) for the next run, which then
# publishes nothing: publishing 100,000 movies takes minutes.
#
# 1. The catalogue is published once through the program's window (bench_scale_window
#    publish), which saves the directories and every torrent's resume data on closing.
# 2. Baseline: bench_scale_baseline seed adds the torrents with their resume data through
#    async_add_torrent, waits until each one is seeding, then times a bare shutdown (pause,
#    session state, the session's end, until the session's thread has finished).
# 3. The real program, headless: time until the HTTP server serves every file (a ranged GET
#    of each through its share-link path, taken in the order the program loads them, a
#    refused one retried after a short pause) and every torrent is seeding (the program's
#    status command, asked once every file is served), its resident memory then, and its shutdown
#    (SIGTERM until it has ended; nothing changed since start). The probe's
#    list of files is made once beforehand (bench_scale_serve list), so that the probe
#    does not parse ten thousand torrents on the cores the start-up is measured on. Its
#    requests still share those cores: once everything is loaded they are asked again,
#    to show what they take on their own.
#    The program headless once more, without the probe: time until every torrent is seeding
#    and its CPU by then, which shows its own start-up apart from the probe's share.
# 4. The window under the offscreen platform (bench_scale_window restart): time until
#    every torrent is seeding and every file is served, the longest stall of the event loop
#    and the CPU time of the GUI thread meanwhile, resident memory, then the time and memory of opening every page, and then
#    the admin listener over the same services answering a dashboard's refreshes back to
#    back (the status figures, then the first page of each of its tables): each refresh's
#    time, each question's, and the window's longest stall meanwhile.
# Steps 2 to 4 are repeated ROUNDS times; each round is compared with its own baseline and
# the median of those ratios is reported. How many alerts each side's session dropped is
# counted (the bare session from its alerts_dropped_alert, the program from its log).
# 5. Watched directories, once: the program headless with watchDirectories off, then on
#    (once the comparison with the disk after the load is over), each with its resident
#    memory and its CPU time over WATCH_IDLE_SECONDS of idleness; then the window
#    (bench_scale_window watch) with a new 1 GiB movie copied into the first directory (how
#    long after the copy ended it is published, its hashing time and watchSettleSeconds)
#    and a burst of WATCH_BURST small movies written into a new subdirectory (how long
#    until every one is published, and the longest stall of the event loop meanwhile).
#    Both are removed and withdrawn again before the window closes.
set -euo pipefail

BUILD=${1:-build/release}
DIRS=${DIRS:-100}
FILES=${FILES:-100}
SIZE=${SIZE:-32768}
ROUNDS=${ROUNDS:-5}
EXPECTED=$((DIRS * FILES))
BASELINE="$BUILD/bin/bench_scale_baseline"
SERVE="$BUILD/bin/bench_scale_serve"
WINDOW="$BUILD/bin/bench_scale_window"
PROGRAM="$BUILD/bin/vexo-source-server"
for tool in /usr/bin/time curl ss; do
    command -v "$tool" >/dev/null || { echo "missing: $tool"; exit 1; }
done
for binary in "$BASELINE" "$SERVE" "$WINDOW" "$PROGRAM"; do
    [ -x "$binary" ] || {
        echo "build the bench_scale_baseline, bench_scale_serve, bench_scale_window and vexo-source-server targets first ($binary)"
        exit 1
    }
done
export VEXO_NETWORK=loopback QT_QPA_PLATFORM=offscreen VEXO_NO_EDITOR=1

work=$(mktemp -d)
program_pid=""
cleanup() {
    [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null && wait "$program_pid" 2>/dev/null
    if [ "${KEEP:-0}" = 1 ]; then echo "kept $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
if [ -n "${CACHE:-}" ]; then
    mkdir -p "$CACHE"
    # Absolute, since the published directories are saved under their paths.
    kept=$(realpath "$CACHE")/$DIRS-$FILES-$SIZE
else
    kept=$work
fi
home="$kept/home"
catalogue="$kept/catalogue"
mkdir -p "$home"
export VEXO_HOME="$home"

# Ports of our own, away from anything the machine runs: others' servers on a port taken
# here would answer the probe (and the program would fail to bind). Below the range the
# system gives out to connections, since the probe's own tens of thousands of connections
# hold ports of it for a minute after they close.
port_taken() { [ -n "$(ss -Hltn "sport = :$1")" ]; }
first_ephemeral=$(awk '{ print $1 }' /proc/sys/net/ipv4/ip_local_port_range 2>/dev/null || echo 32768)
for _ in $(seq 100); do
    port=$((10000 + RANDOM % (first_ephemeral - 10100)))
    http_port=$((port + 20))
    admin_port=$((port + 40))
    port_taken "$port" || port_taken "$http_port" || port_taken "$admin_port" || break
done
# $1: watchDirectories.
write_config() {
    cat >"$home/config.ini" <<INI
[General]
MovieExts=mkv
PieceSize=16
port=$port
httpport=$http_port
adminPort=$admin_port
watchDirectories=$1
INI
}
write_config true

now() { date +%s.%N; }
ticks_per_second=$(getconf CLK_TCK)
# shellcheck source=bench/measure.sh
. "$(cd "$(dirname "$0")/.." && pwd)/measure.sh"
value() { sed -n "s/^$1=//p" "$2" | tail -1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }'; }

if [ -f "$kept/publish.out" ]; then
    echo "the catalogue of $EXPECTED movies published before, kept in $kept"
else
    echo "making the catalogue: $DIRS directories of $FILES movies..."
    rm -rf "$catalogue"
    "$BASELINE" catalogue "$catalogue" "$DIRS" "$FILES" "$SIZE"

    echo "publishing $EXPECTED movies (once)..."
    BENCH_T0=$(now) "$WINDOW" publish "$home" "$catalogue" "$EXPECTED" \
        >"$work/publish.out" 2>"$work/publish.log" || { tail -20 "$work/publish.log"; exit 1; }
    # Only a whole publication is kept.
    [ "$kept" = "$work" ] || cp "$work/publish.out" "$kept/publish.out"
fi
echo "  published in $(value publish_seconds "$kept/publish.out") s"
sync
cat "$home"/metadata/*.resume "$home"/torrents/*.torrent >/dev/null 2>&1 || true
"$SERVE" list "$home" "$work/served.list" >/dev/null
tail -n 1 "$work/served.list" >"$work/last.list"

# Runs the command given after $1 until the number of seeding torrents it prints reaches
# EXPECTED, or 900 s after $1 have passed; sets seeding_started to when the call that saw it
# began.
poll_seeding() {
    local since=$1 seeding
    shift
    while :; do
        seeding_started=$(now)
        seeding=$("$@")
        [ "${seeding:-0}" -ge "$EXPECTED" ] && return
        awk -v a="$since" -v b="$seeding_started" 'BEGIN { exit !(b - a > 900) }' && return
        sleep 0.05
    done
}
# The number of seeding torrents, from the program's status command.
seeding_by_status() {
    "$PROGRAM" --status --json --home "$home" 2>/dev/null |
        sed -n 's/^ *"seeding": \([0-9]*\),*$/\1/p' | head -1
}
# The same from its metrics page; a refused or failed request is an answer of "not yet".
seeding_by_metrics() {
    curl -s --max-time 2 -H "Authorization: Bearer $(cat "$home/admin.token")" \
        "http://127.0.0.1:$admin_port/metrics" | sed -n 's/^vexo_torrents_seeding \([0-9]*\)$/\1/p' ||
        true
}

# Once every file is served: asks the running program (its status command) until it reports
# every torrent seeding, and prints seeding_seconds, counted from $1 to the start of the
# status call that saw it, and ready_seconds, the later of that and $2, the seconds until
# every file was served.
await_seeding() {
    poll_seeding "$1" seeding_by_status
    awk -v a="$1" -v b="$seeding_started" -v served="$2" \
        'BEGIN { s = b - a; printf "seeding_seconds=%.3f\nready_seconds=%.3f\n", s, (s > served ? s : served) }'
}
# The program alone, without the probe: waits until the program serves the last movie it
# loads (one file asked for over and over, on the HTTP server's own thread), then asks its
# metrics page until every torrent is seeding, and prints seeding_seconds, counted from $1 to
# the start of the request that saw it, and cpu_seconds, the program's CPU time then, to
# set beside the bare session's. The metrics page passes over every torrent in the session
# on the program's main thread, which also feeds the session its seeds: asked throughout
# the start-up, it would hold the start-up back, so it is asked only once everything is
# loaded.
await_seeding_alone() {
    "$SERVE" wait "$work/last.list" "$http_port" >/dev/null
    poll_seeding "$1" seeding_by_metrics
    awk -v a="$1" -v b="$seeding_started" -v t="$(cpu_ticks "$program_pid")" -v hz="$ticks_per_second" \
        'BEGIN { printf "seeding_seconds=%.3f\ncpu_seconds=%.3f\n", b - a, t / hz }'
}
# The machine's own load changes from minute to minute: every restart is measured ROUNDS
# times, the baseline alternating with the program, each round's program is compared with
# the baseline measured just before it, and the medians are reported; stalls and page
# times report the worst round.
column() { sed -n "s/^$1=//p" "$work"/"$2".*.out | median; }
# The median over the rounds of KEY in FILE.N.out against BASE_KEY in baseline.N.out.
round_ratio() {
    for round in $(seq "$ROUNDS"); do
        ratio "$(value "$1" "$work/$2.$round.out")" "$(value "$3" "$work/baseline.$round.out")"
        echo
    done | median
}

for round in $(seq "$ROUNDS"); do
    echo "round $round of $ROUNDS: baseline (bare session, async_add_torrent with resume data)..."
    BENCH_T0=$(now) "$BASELINE" seed "$home" >"$work/baseline.$round.out"

    echo "round $round of $ROUNDS: the program, headless..."
    t0=$(now)
    "$PROGRAM" --headless --home "$home" >/dev/null 2>"$work/headless.$round.log" &
    program_pid=$!
    BENCH_T0=$t0 "$SERVE" wait "$work/served.list" "$http_port" >"$work/serve.$round.out"
    served=$(value served_seconds "$work/serve.$round.out")
    await_seeding "$t0" "$served" >>"$work/serve.$round.out"
    sleep 2 # what the program still does right after start-up settles
    echo "rss_kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$program_pid/status")" >>"$work/serve.$round.out"
    # What the probe's requests cost on their own, client and server on the same two cores:
    # the same requests again, now that everything is loaded.
    # Their CPU time too, the server's and the client's: on two cores that is what the probe
    # adds to the start-up it measures.
    server_ticks=$(cpu_ticks "$program_pid")
    BENCH_T0=$(now) /usr/bin/time -f 'client_cpu_seconds=%U %S' -o "$work/probe.$round.time" \
        "$SERVE" wait "$work/served.list" "$http_port" |
        sed -n 's/^served_seconds=/probe_seconds=/p' >>"$work/serve.$round.out"
    echo "probe_server_us=$(awk -v t="$(($(cpu_ticks "$program_pid") - server_ticks))" \
        -v hz="$ticks_per_second" -v n="$EXPECTED" 'BEGIN { printf "%.1f", t / hz * 1e6 / n }')" \
        >>"$work/serve.$round.out"
    sed -n 's/^client_cpu_seconds=\([0-9.]*\) \([0-9.]*\)$/\1 \2/p' "$work/probe.$round.time" |
        awk -v n="$EXPECTED" '{ printf "probe_client_us=%.1f\n", ($1 + $2) * 1e6 / n }' \
            >>"$work/serve.$round.out"
    # Shutdown: from the signal until the program has saved what changed and ended.
    stop=$(now)
    kill -TERM "$program_pid"
    wait "$program_pid" || true
    program_pid=""
    echo "shutdown_seconds=$(awk -v a="$stop" -v b="$(now)" 'BEGIN { printf "%.3f", b - a }')" \
        >>"$work/serve.$round.out"

    echo "round $round of $ROUNDS: the program, headless, without the probe..."
    t0=$(now)
    "$PROGRAM" --headless --home "$home" >/dev/null 2>"$work/alone.$round.log" &
    program_pid=$!
    await_seeding_alone "$t0" >"$work/alone.$round.out"
    kill -TERM "$program_pid"
    wait "$program_pid" || true
    program_pid=""

    echo "round $round of $ROUNDS: the window, offscreen, with the event-loop probe..."
    BENCH_T0=$(now) "$WINDOW" restart "$home" "$EXPECTED" "$http_port" "$work/served.list" \
        >"$work/window.$round.out" 2>"$work/window.$round.log" ||
        { tail -20 "$work/window.$round.log"; exit 1; }
done

# Every directory compared with the disk and nothing waiting, by the status command; at
# most 300 s.
await_compared() {
    local since answer
    since=$(now)
    while :; do
        answer=$("$PROGRAM" --status --json --home "$home" 2>/dev/null || true)
        if [ -n "$answer" ] && ! grep -q '"lastCompared": null' <<<"$answer" &&
            ! grep -q '"changesWaiting": [1-9]' <<<"$answer"; then
            return
        fi
        awk -v a="$since" -v b="$(now)" 'BEGIN { exit !(b - a > 300) }' && return
        sleep 0.5
    done
}
# The program headless with watchDirectories=$1, once loaded (and compared with the disk
# when watching): prints watch_<on|off>_rss_kib and the CPU seconds of the next
# WATCH_IDLE_SECONDS, watch_<on|off>_idle_cpu_seconds.
idle_run() {
    local name=$2 ticks
    write_config "$1"
    "$PROGRAM" --headless --home "$home" >/dev/null 2>"$work/watch-$name.log" &
    program_pid=$!
    await_seeding_alone "$(now)" >/dev/null
    [ "$1" = true ] && await_compared
    sleep 5 # what the program still does right after start-up settles
    echo "watch_${name}_rss_kib=$(awk '/^VmRSS:/ { print $2 }' "/proc/$program_pid/status")"
    ticks=$(cpu_ticks "$program_pid")
    sleep "$WATCH_IDLE_SECONDS"
    awk -v t="$(($(cpu_ticks "$program_pid") - ticks))" -v hz="$ticks_per_second" -v name="$name" \
        'BEGIN { printf "watch_%s_idle_cpu_seconds=%.2f\n", name, t / hz }'
    kill -TERM "$program_pid"
    wait "$program_pid" || true
    program_pid=""
}
WATCH_IDLE_SECONDS=${WATCH_IDLE_SECONDS:-60}
WATCH_BURST=${WATCH_BURST:-1000}
if [ "${WATCH:-1}" = 1 ]; then
    echo "watched directories: the program headless, watching off, idle for ${WATCH_IDLE_SECONDS} s..."
    idle_run false off >"$work/watch.out"
    echo "watched directories: the program headless, watching on, idle for ${WATCH_IDLE_SECONDS} s..."
    idle_run true on >>"$work/watch.out"
    echo "watched directories: the window, a 1 GiB movie copied in, then $WATCH_BURST small ones..."
    head -c 1G /dev/urandom >"$work/big.mkv"
    BENCH_T0=$(now) "$WINDOW" watch "$home" "$EXPECTED" "$catalogue/dir-0" "$work/big.mkv" \
        "$WATCH_BURST" >>"$work/watch.out" 2>"$work/watch-window.log" ||
        { tail -20 "$work/watch-window.log"; exit 1; }
    rm -f "$work/big.mkv"
fi

base_seconds=$(column seeding_seconds baseline)
base_rss=$(column rss_kib baseline)
headless_served=$(column served_seconds serve)
headless_ready=$(column ready_seconds serve)
headless_rss=$(column rss_kib serve)
window_ready=$(column ready_seconds window)
window_rss=$(column rss_kib window)
stall=$(sed -n 's/^longest_stall_ms=//p' "$work"/window.*.out | sort -n | tail -1)
over=$(sed -n 's/^stalls_over_100ms=//p' "$work"/window.*.out | awk '{ n += $1 } END { print n + 0 }')

printf '\n%d published movies in %d directories, %d bytes each, loopback only; medians of %d rounds\n' \
    "$EXPECTED" "$DIRS" "$SIZE" "$ROUNDS"
printf '  baseline (bare session) seeding after   %8.3f s   rss %7d KiB\n' "$base_seconds" "$base_rss"
printf '  the bare session'"'"'s CPU by then          %8.3f s   (cores busy: %.2f)\n' \
    "$(column cpu_seconds baseline)" "$(round_ratio cpu_seconds baseline seeding_seconds)"
printf '  headless program: every file served     %8.3f s\n' "$headless_served"
printf '  headless program: every torrent seeding %8.3f s\n' "$(column seeding_seconds serve)"
printf '  headless program: ready (both)          %8.3f s   rss %7d KiB\n' "$headless_ready" "$headless_rss"
printf '  headless program without the probe: every torrent seeding %.3f s, CPU by then %.3f s\n' \
    "$(column seeding_seconds alone)" "$(column cpu_seconds alone)"
printf '  the same requests, everything loaded    %8.3f s   (what the probe itself takes)\n' \
    "$(column probe_seconds serve)"
printf '  CPU per request then: server %.1f us, client %.1f us (on the cores the start-up uses)\n' \
    "$(column probe_server_us serve)" "$(column probe_client_us serve)"
printf '  window: every torrent seeding           %8.3f s\n' "$(column seeding_seconds window)"
printf '  window: every file served               %8.3f s\n' "$(column served_seconds window)"
printf '  window: ready (both)                    %8.3f s   rss %7d KiB\n' "$window_ready" "$window_rss"
printf '  window construction                     %8.3f s\n' "$(column window_seconds window)"
printf '  window: CPU of the GUI thread until ready %6.3f s   (the thread that also runs the services)\n' \
    "$(column gui_cpu_seconds window)"
for round in $(seq "$ROUNDS"); do
    base=$(value seeding_seconds "$work/baseline.$round.out")
    printf '  round %d: baseline %.3f s, headless / baseline %s, without the probe %s, window / baseline %s\n' \
        "$round" "$base" "$(ratio "$(value ready_seconds "$work/serve.$round.out")" "$base")" \
        "$(ratio "$(value seeding_seconds "$work/alone.$round.out")" "$base")" \
        "$(ratio "$(value ready_seconds "$work/window.$round.out")" "$base")"
done
echo
printf '  restart, headless / baseline   %6.2f   (target: at most 1.2)\n' "$(round_ratio ready_seconds serve seeding_seconds)"
printf '  restart, window / baseline     %6.2f   (target: at most 1.2)\n' "$(round_ratio ready_seconds window seeding_seconds)"
printf "  restart without the probe, headless / baseline %6.2f   (the rest of the ratio above is the probe's)\n" \
    "$(round_ratio seeding_seconds alone seeding_seconds)"
printf '  shutdown, headless - baseline %6.2f s (target: at most 1; baseline %.3f s, headless %.3f s)\n' \
    "$(for round in $(seq "$ROUNDS"); do
        awk -v a="$(value shutdown_seconds "$work/serve.$round.out")" \
            -v b="$(value shutdown_seconds "$work/baseline.$round.out")" 'BEGIN { print a - b }'
    done | median)" "$(column shutdown_seconds baseline)" "$(column shutdown_seconds serve)"
printf '  memory, headless / baseline    %6.2f   (target: at most 1.2)\n' "$(round_ratio rss_kib serve rss_kib)"
printf '  memory, window / baseline      %6.2f   (target: at most 1.2)\n' "$(round_ratio rss_kib window rss_kib)"
printf '  longest GUI stall              %6.1f ms (target: at most 100); stalls over 100 ms: %s\n' \
    "$stall" "$over"
pages_stall=$(sed -n 's/^pages_longest_stall_ms=//p' "$work"/window.*.out | sort -n | tail -1)
printf '  longest GUI stall opening pages %5.1f ms (target: at most 100)\n' "${pages_stall:-0}"
dashboard_stall=$(sed -n 's/^dashboard_longest_stall_ms=//p' "$work"/window.*.out | sort -n | tail -1)
printf '  longest GUI stall while a dashboard refreshes back to back %5.1f ms (target: at most 100); each refresh %s ms, median of the rounds\n' \
    "${dashboard_stall:-0}" "$(column dashboard_refresh_ms window)"
echo "  the dashboard's questions at each refresh, the slowest round (median and longest answer):"
sed -n 's/^dashboard_answer=//p' "$work"/window.*.out | awk -F'|' '
    !($1 in worst) { order[++n] = $1 }
    !($1 in worst) || $3 + 0 > worst[$1] + 0 { median[$1] = $2; worst[$1] = $3 }
    END { for (i = 1; i <= n; ++i) printf "    %-16s %7s ms  longest %7s ms\n", order[i], median[order[i]], worst[order[i]] }'
if [ -n "${SUMMARY:-}" ]; then
    slowest_page=$(sed -n 's/^page=//p' "$work"/window.*.out | awk -F'|' '$2 + 0 > ms { ms = $2 + 0; title = $1 }
        END { printf "%.1f|%s", ms, title }')
    {
        echo "movies=$EXPECTED"
        echo "rounds=$ROUNDS"
        echo "publish_seconds=$(value publish_seconds "$kept/publish.out")"
        echo "baseline_seconds=$base_seconds"
        echo "baseline_rss_kib=$base_rss"
        echo "headless_seconds=$headless_ready"
        echo "headless_rss_kib=$headless_rss"
        echo "probe_seconds=$(column probe_seconds serve)"
        echo "window_seconds=$window_ready"
        echo "window_rss_kib=$window_rss"
        echo "gui_cpu_seconds=$(column gui_cpu_seconds window)"
        echo "headless_ratio=$(round_ratio ready_seconds serve seeding_seconds)"
        echo "window_ratio=$(round_ratio ready_seconds window seeding_seconds)"
        echo "alone_seconds=$(column seeding_seconds alone)"
        echo "alone_ratio=$(round_ratio seeding_seconds alone seeding_seconds)"
        echo "baseline_shutdown_seconds=$(column shutdown_seconds baseline)"
        echo "headless_shutdown_seconds=$(column shutdown_seconds serve)"
        echo "longest_stall_ms=$stall"
        echo "pages_longest_stall_ms=$pages_stall"
        echo "dashboard_longest_stall_ms=${dashboard_stall:-0}"
        echo "dashboard_status_ms=$(column dashboard_status_ms window)"
        echo "dashboard_refresh_ms=$(column dashboard_refresh_ms window)"
        echo "slowest_page_ms=${slowest_page%%|*}"
        echo "slowest_page=${slowest_page#*|}"
        echo "status_pass_ms=$(column status_pass_ms baseline)"
    } >"$SUMMARY"
fi
echo
echo "  opening each page, the slowest round (target: under 250 ms):"
# Pages in the order the window shows them, each with its slowest opening.
sed -n 's/^page=//p' "$work"/window.*.out | awk -F'|' '
    !($1 in ms) { order[++n] = $1 }
    !($1 in ms) || $2 + 0 > ms[$1] + 0 { ms[$1] = $2; rows[$1] = $3; kib[$1] = $4 }
    END { for (i = 1; i <= n; ++i) printf "%s|%s|%s|%s\n", order[i], ms[order[i]], rows[order[i]], kib[order[i]] }' |
    while IFS='|' read -r title ms rows kib; do
        printf '    %-28s %7s ms  %6s rows  %+7s KiB\n' "$title" "$ms" "$rows" "$kib"
    done

dropped_program=$(cat "$work"/headless.*.log "$work"/alone.*.log "$work"/window.*.log |
    grep -c 'The session dropped alerts' || true)
echo
printf '  alerts dropped, all rounds: the program %s times (queue of %s), the bare session %s times (queue of %s)\n' \
    "$dropped_program" "$(sed -n 's/^alert_queue_size=//p' "$work/baseline.1.out")" \
    "$(sed -n 's/^alerts_dropped=//p' "$work"/baseline.*.out | awk '{ n += $1 } END { print n + 0 }')" \
    "$(sed -n 's/^alert_queue_size=//p' "$work/baseline.1.out")"
printf "  one pass over every torrent's status in the bare session: %s ms copying them out, %s ms only looking (for reference: the pages and answers read the figures the engine keeps instead)\n" \
    "$(column status_pass_ms baseline)" "$(column status_look_ms baseline)"
if [ "${WATCH:-1}" = 1 ]; then
    w() { value "$1" "$work/watch.out"; }
    echo
    echo "  watched directories ($EXPECTED movies in $DIRS directories):"
    printf '    resident memory, watching off %d KiB, on %d KiB: %+.1f MiB (target: at most +10 MiB)\n' \
        "$(w watch_off_rss_kib)" "$(w watch_on_rss_kib)" \
        "$(awk -v a="$(w watch_on_rss_kib)" -v b="$(w watch_off_rss_kib)" 'BEGIN { print (a - b) / 1024 }')"
    printf '    CPU over %s s idle, watching off %.2f s, on %.2f s (target: no measurable difference)\n' \
        "$WATCH_IDLE_SECONDS" "$(w watch_off_idle_cpu_seconds)" "$(w watch_on_idle_cpu_seconds)"
    printf '    a %.0f MiB movie copied in: published %.3f s after the copy ended; hashing %.3f s, watchSettleSeconds %.0f (target: at most %.3f s)\n' \
        "$(w watch_big_mib)" "$(w watch_big_published_seconds)" "$(w watch_big_hash_seconds)" \
        "$(w watch_settle_setting_seconds)" \
        "$(awk -v h="$(w watch_big_hash_seconds)" -v s="$(w watch_settle_setting_seconds)" 'BEGIN { print h + s + 1 }')"
    printf '    a burst of %.0f small movies published in %.3f s, longest GUI stall %.1f ms (target: at most 100); stalls over 100 ms: %s\n' \
        "$(w watch_burst_files)" "$(w watch_burst_seconds)" "$(w watch_burst_longest_stall_ms)" \
        "$(w watch_burst_stalls_over_100ms)"
fi

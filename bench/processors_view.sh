#!/usr/bin/env bash
# What the Processors window costs, against the number of processors: kvt-sim on a simulated machine of
# 1, 2, 16, 64 and 256 processors (KVT_SIM_CPUS), once with the window closed and once open (--processors),
# each alone on an Xvfb of its own, beside xosview's meter of every processor (+cpus) in the same rounds.
# With --state run the main window runs at 1 unit (78.1 ms) and xosview samples as often; with --state idle
# nothing runs, the window samples once a second, and xosview does too. CPU time of the client and of the X
# server from /proc; the configurations go round-robin, several times, and the medians are printed as a
# Markdown table. --compare OTHER adds the open window of another build's kvt-sim (an older version, say) to
# the same rounds. With --state idle a bare Qt window that repaints one small rectangle a second
# (kvt_bare_window --repaint-every-second) runs in the same rounds too: the floor of any Qt window that
# shows a new figure once a second.
#
#   bench/processors_view.sh [--build DIR] [--compare OTHER] [--state run|idle] [--window SECONDS]
#                            [--repeats N] [--settle SECONDS] [--counts "1 2 16 64 256"]
#
# DIR defaults to build/release (configured and built when missing). Needs xvfb, xdotool, x11-utils,
# xosview and xfonts-base. The default run takes about five minutes; the machine's other work shows in the
# figures, so compare rows of one run. xosview shows the host's processors, so its row compares with the
# count the host has.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build/release"
WINDOW=8
REPEATS=3
SETTLE=2
COUNTS="1 2 16 64 256"
STATE=run
COMPARE=""
while [ $# -gt 0 ]; do
    case $1 in
        --build) BUILD=$(cd "$2" && pwd); shift 2 ;;
        --compare) COMPARE=$(cd "$2" && pwd); shift 2 ;;
        --state) STATE=$2; shift 2 ;;
        --window) WINDOW=$2; shift 2 ;;
        --repeats) REPEATS=$2; shift 2 ;;
        --settle) SETTLE=$2; shift 2 ;;
        --counts) COUNTS=$2; shift 2 ;;
        *) echo "usage: $0 [--build DIR] [--compare OTHER] [--state run|idle] [--window SECONDS] [--repeats N] [--settle SECONDS] [--counts LIST]" >&2
           exit 2 ;;
    esac
done
case $STATE in run | idle) ;; *) echo "$0: --state is run or idle" >&2; exit 2 ;; esac
for tool in Xvfb xdotool xdpyinfo xosview; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (Debian: xvfb xdotool x11-utils xosview xfonts-base)" >&2; exit 2; }
done
if [ ! -x "$BUILD/app/kvt-sim" ] || [ ! -x "$BUILD/bench/kvt_bare_window" ]; then
    [ "$BUILD" = "$ROOT/build/release" ] || { echo "$0: $BUILD has no kvt-sim or kvt_bare_window" >&2; exit 2; }
    (cd "$ROOT" && cmake --preset release >/dev/null &&
        cmake --build --preset release -j2 --target kvt-sim kvt_bare_window >/dev/null)
fi
[ -z "$COMPARE" ] || [ -x "$COMPARE/app/kvt-sim" ] || { echo "$0: $COMPARE has no kvt-sim" >&2; exit 2; }
source "$ROOT/bench/lib.sh"

WORK=$(mktemp -d)
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
xvfb_pid=""
app=""
cleanup() {
    [ -n "$app" ] && kill "$app" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

TICKS_PER_SECOND=12.8  # one unit: 78.125 ms
[ "$STATE" = idle ] && TICKS_PER_SECOND=1  # the window's own sampling, once a second
XOSVIEW_OFF=(-load -mem -swap -battery -gfx -wireless -net -page -disk -int -irqrate -lmstemp -coretemp
             -acpitemp -bsdsensor)

# CPU time of a process in nanoseconds, over its threads.
cpu_ns() {
    local total=0 t v
    for t in /proc/"$1"/task/*/schedstat; do
        read -r v _ <"$t" 2>/dev/null || continue
        total=$((total + v))
    done
    echo "$total"
}
median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# Client and server ms/s over the window, appended to the work files named $1.
sample_cpu() {
    local c0 s0 t0 c1 s1 t1
    c0=$(cpu_ns "$app"); s0=$(cpu_ns "$xvfb_pid"); t0=$(date +%s%N)
    sleep "$WINDOW"
    c1=$(cpu_ns "$app"); s1=$(cpu_ns "$xvfb_pid"); t1=$(date +%s%N)
    awk -v d=$((c1 - c0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.3f\n", d / t * 1000 }' >>"$WORK/$1.client"
    awk -v d=$((s1 - s0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.3f\n", d / t * 1000 }' >>"$WORK/$1.server"
    kill "$app" "$xvfb_pid"
    wait "$app" "$xvfb_pid" 2>/dev/null || true
    app=""
    xvfb_pid=""
}

# xosview with one meter a processor and nothing else, sampling as often as the window.
measure_xosview() {
    bench_start_xvfb 150 220 "$WORK/xvfb.log" 2560x1600 || { echo "$0: no free display" >&2; exit 1; }
    (cd "$WORK" && exec xosview -samplesPerSec "$TICKS_PER_SECOND" -xrm 'xosview*cpuPriority: 1' +cpu +cpus \
        "${XOSVIEW_OFF[@]}" >"$WORK/xosview.log" 2>&1) &
    app=$!
    for _ in $(seq 1 100); do
        xdotool search --onlyvisible --name '^xosview' >/dev/null 2>&1 && break
        sleep 0.1
    done
    sleep "$SETTLE"
    sample_cpu xosview
}

# The floor: a bare Qt window that repaints one small rectangle a second.
measure_bare() {
    bench_start_xvfb 150 220 "$WORK/xvfb.log" 2560x1600 || { echo "$0: no free display" >&2; exit 1; }
    (cd "$BUILD/bench" && exec ./kvt_bare_window --repaint-every-second >"$WORK/bare.log" 2>&1) &
    app=$!
    for _ in $(seq 1 100); do
        xdotool search --onlyvisible --name '^kvt-bench bare Qt window' >/dev/null 2>&1 && break
        sleep 0.1
    done
    xdotool mousemove 1270 1010
    sleep "$SETTLE"
    sample_cpu bare
}

# One configuration: $1 processors, $2 open|closed|before (the open window of the --compare build).
# Appends client and server ms/s to the work files.
measure() {
    local cpus=$1 view=$2 id extra=() build=$BUILD
    if [ "$cpus" = xosview ]; then
        measure_xosview
        return
    fi
    if [ "$cpus" = bare ]; then
        measure_bare
        return
    fi
    [ "$view" = open ] || [ "$view" = before ] && extra=(--processors)
    [ "$view" = before ] && build=$COMPARE
    # A screen large enough that every row of 256 processors shows beside the main window.
    bench_start_xvfb 150 220 "$WORK/xvfb.log" 2560x1600 || { echo "$0: no free display" >&2; exit 1; }
    (cd "$build/app" && KVT_SIM_CPUS=$cpus exec ./kvt-sim "${extra[@]}" >"$WORK/app.log" 2>&1) &
    app=$!
    id=""
    for _ in $(seq 1 100); do
        id=$(xdotool search --onlyvisible --name '^KORVALENT' 2>/dev/null | head -n 1 || true)
        [ -n "$id" ] && break
        sleep 0.1
    done
    [ -n "$id" ] || { echo "$0: kvt-sim showed no window"; cat "$WORK/app.log"; exit 1; } >&2
    if [ "$view" != closed ]; then
        local processors=""
        for _ in $(seq 1 100); do
            processors=$(xdotool search --onlyvisible --name '^Processors$' 2>/dev/null | head -n 1 || true)
            [ -n "$processors" ] && break
            sleep 0.1
        done
        [ -n "$processors" ] || { echo "$0: no Processors window"; exit 1; } >&2
        # Side by side, nothing covered: the main window at the corner, this one beside it. Up to sixteen
        # processors at the size it opens with, where every row shows; more, as large as the rest of the
        # screen, where every row of 256 processors shows and is drawn.
        xdotool windowmove "$id" 0 0 windowmove "$processors" 730 0
        [ "$cpus" -gt 16 ] && xdotool windowsize "$processors" 1830 1600
        sleep 0.3
    fi
    if [ "$STATE" = run ]; then
        # One unit: unfold the option panel, the track bar to its start, Start.
        xdotool mousemove --window "$id" 552 136 click 1
        sleep 0.4
        xdotool mousemove --window "$id" 628 216 click 1
        sleep 0.2
        xdotool key Home
        sleep 0.2
        xdotool mousemove --window "$id" 388 292 click 1
    fi
    xdotool mousemove 1270 1010
    sleep "$SETTLE"
    sample_cpu "$cpus-$view"
}

CONFIGS=()
for n in $COUNTS; do
    CONFIGS+=("$n closed" "$n open")
    [ -n "$COMPARE" ] && CONFIGS+=("$n before")
done
CONFIGS+=("xosview -")
[ "$STATE" = idle ] && CONFIGS+=("bare -")
echo "Measuring: $REPEATS rounds of ${WINDOW} s per configuration, round-robin, $STATE ($TICKS_PER_SECOND samplings a second)."
for r in $(seq 1 "$REPEATS"); do
    for k in $(seq 0 $((${#CONFIGS[@]} - 1))); do
        config=${CONFIGS[$(((k + r - 1) % ${#CONFIGS[@]}))]}
        # shellcheck disable=SC2086
        measure $config
    done
    echo "  round $r done"
done

xc=$(median <"$WORK/xosview.client"); xs=$(median <"$WORK/xosview.server")
# The --compare build's open window at $1 processors, as a last cell of the table's row (nothing without it).
before_cell() {
    [ -n "$COMPARE" ] || return 0
    local bc bs
    bc=$(median <"$WORK/$1-before.client"); bs=$(median <"$WORK/$1-before.server")
    awk -v c="$bc" -v s="$bs" 'BEGIN { printf " %.2f (%.2f + %.2f) |", c + s, c, s }'
}
compare_header="${COMPARE:+ --compare build, open: client + X ms/s |}"
if [ "$STATE" = run ]; then
    printf '\n| processors | window closed: client + X ms/s | open: client + X ms/s | the main window'"'"'s tick, µs | the Processors window adds a tick, µs (client + X) | added, share of the main window'"'"'s tick |%s\n' \
        "$compare_header"
    printf '|---|---|---|---|---|---|%s\n' "${COMPARE:+---|}"
    for n in $COUNTS; do
        cc=$(median <"$WORK/$n-closed.client"); cs=$(median <"$WORK/$n-closed.server")
        oc=$(median <"$WORK/$n-open.client"); os=$(median <"$WORK/$n-open.server")
        before=$(before_cell "$n")
        awk -v n="$n" -v cc="$cc" -v cs="$cs" -v oc="$oc" -v os="$os" -v r="$TICKS_PER_SECOND" -v before="$before" 'BEGIN {
            tick = (cc + cs) / r * 1000; added = (oc + os - cc - cs) / r * 1000
            printf "| %d | %.2f + %.2f | %.2f + %.2f | %.0f | %.0f (%.0f + %.0f) | %.2f |%s\n", n, cc, cs, oc, os, tick, added,
                   (oc - cc) / r * 1000, (os - cs) / r * 1000, added / tick, before }'
    done
else
    printf '\n| processors | window closed: client + X ms/s | open: client + X ms/s | the open window adds, ms/s (client + X) |%s\n' \
        "$compare_header"
    printf '|---|---|---|---|%s\n' "${COMPARE:+---|}"
    for n in $COUNTS; do
        cc=$(median <"$WORK/$n-closed.client"); cs=$(median <"$WORK/$n-closed.server")
        oc=$(median <"$WORK/$n-open.client"); os=$(median <"$WORK/$n-open.server")
        before=$(before_cell "$n")
        awk -v n="$n" -v cc="$cc" -v cs="$cs" -v oc="$oc" -v os="$os" -v before="$before" 'BEGIN {
            printf "| %d | %.2f + %.2f | %.2f + %.2f | %.2f (%.2f + %.2f) |%s\n", n, cc, cs, oc, os, oc + os - cc - cs,
                   oc - cc, os - cs, before }'
    done
    bc=$(median <"$WORK/bare.client"); bs=$(median <"$WORK/bare.server")
    awk -v c="$bc" -v s="$bs" 'BEGIN {
        printf "\nbare Qt window, one small rectangle repainted a second (the floor): %.2f + %.2f = %.2f ms/s (client + X)\n", c, s, c + s }'
fi
awk -v c="$xc" -v s="$xs" -v n="$(nproc)" -v r="$TICKS_PER_SECOND" 'BEGIN {
    printf "\nxosview, a meter for each of the host'"'"'s %d processors, %s samplings a second: %.2f + %.2f = %.2f ms/s (client + X)\n", n, r, c, s, c + s }'

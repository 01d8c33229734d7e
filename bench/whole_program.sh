#!/usr/bin/env bash
# The whole program's cost under a real X server: kvt-sim running at 1 and 10 track-bar units beside xosview
# (its CPU meter alone, at the same refresh) and a bare Qt window, each on an Xvfb of its own. Every
# configuration runs for the whole benchmark; the measuring windows go round-robin over them, several
# times, so the machine's noise spreads over all of them. Prints medians and the ratios to xosview.
#
#   bench/whole_program.sh [--build DIR] [--compare DIR] [--window SECONDS] [--repeats N] [--settle SECONDS]
#                          [--starts N]
#
# DIR defaults to build/release (configured and built when missing). --compare adds the kvt-sim of another
# build (an older version, say) to the same run, at both periods. Needs xvfb, xdotool, x11-utils and
# the Debian packages xosview and xfonts-base.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build/release"
WINDOW=20
REPEATS=3
SETTLE=5
STARTS=5
COMPARE=""
while [ $# -gt 0 ]; do
    case $1 in
        --build) BUILD=$(cd "$2" && pwd); shift 2 ;;
        --compare) COMPARE=$(cd "$2" && pwd); shift 2 ;;
        --window) WINDOW=$2; shift 2 ;;
        --repeats) REPEATS=$2; shift 2 ;;
        --settle) SETTLE=$2; shift 2 ;;
        --starts) STARTS=$2; shift 2 ;;
        *) echo "usage: $0 [--build DIR] [--compare DIR] [--window SECONDS] [--repeats N] [--settle SECONDS] [--starts N]" >&2
           exit 2 ;;
    esac
done

for tool in Xvfb xdotool xdpyinfo xosview; do
    command -v "$tool" >/dev/null || { echo "$0: $tool is missing (Debian: xvfb xdotool x11-utils xosview xfonts-base)" >&2; exit 2; }
done
if [ ! -x "$BUILD/app/kvt-sim" ] || [ ! -x "$BUILD/bench/kvt_bare_window" ]; then
    [ "$BUILD" = "$ROOT/build/release" ] || { echo "$0: $BUILD has no kvt-sim or kvt_bare_window" >&2; exit 2; }
    (cd "$ROOT" && cmake --preset release >/dev/null && cmake --build --preset release -j2 >/dev/null)
fi
LAUNCH="$BUILD/bench/kvt_exec_to_mapped"
TICKS=$(getconf CLK_TCK)

WORK=$(mktemp -d)
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
PIDS=()      # every process this script started, ended on exit
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

# Starts an Xvfb on a free display; sets XVFB (its pid) and DISP.
start_xvfb() {
    local n i
    for n in $(seq 150 220); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 1280x1024x24 -nolisten tcp -noreset >"$WORK/xvfb$n.log" 2>&1 &
        XVFB=$!
        PIDS+=("$XVFB")
        for i in $(seq 1 50); do
            if xdpyinfo -display ":$n" >/dev/null 2>&1; then DISP=":$n"; return 0; fi
            kill -0 "$XVFB" 2>/dev/null || break
            sleep 0.1
        done
    done
    echo "$0: could not start Xvfb" >&2
    exit 1
}

# Launches a program on display $1 from folder $2, waiting for a window named *$3*; sets APP (its pid)
# and MAPPED (milliseconds from exec to the window mapped).
launch() {
    local disp=$1 folder=$2 name=$3 out
    shift 3
    out=$(cd "$folder" && DISPLAY=$disp "$LAUNCH" "$name" "$@" 2>>"$WORK/launch.log") || true
    APP=${out%% *}
    MAPPED=${out##* }
    [ -n "$APP" ] && PIDS+=("$APP")
    [ "${MAPPED:--1}" != "-1" ] || { echo "$0: $* showed no window"; cat "$WORK/launch.log"; exit 1; } >&2
}

# CPU time of a process in nanoseconds: the sum of its threads' run time (schedstat), falling back to
# utime + stime where schedstat is missing.
cpu_ns() {
    local pid=$1 total=0 t v
    for t in /proc/"$pid"/task/*/schedstat; do
        read -r v _ <"$t" 2>/dev/null || continue
        total=$((total + v))
    done
    if [ "$total" -eq 0 ]; then
        read -r -a v </proc/"$pid"/stat
        total=$(((v[13] + v[14]) * 1000000000 / TICKS))
    fi
    echo "$total"
}

rss_kb() { awk '/^VmRSS:/ { print $2 }' /proc/"$1"/status; }

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

# kvt-sim at a track-bar position: unfold the option panel, set the period, press Start.
start_kvt_run() {
    local disp=$1 units=$2 id
    id=$(DISPLAY=$disp xdotool search --onlyvisible --name '^KORVALENT' | head -n 1)
    DISPLAY=$disp xdotool mousemove --window "$id" 552 136 click 1  # ">>"
    sleep 0.5
    DISPLAY=$disp xdotool mousemove --window "$id" 628 216 click 1  # the track bar takes the focus
    sleep 0.3
    if [ "$units" -eq 1 ]; then DISPLAY=$disp xdotool key Home; else DISPLAY=$disp xdotool key End; fi
    sleep 0.3
    DISPLAY=$disp xdotool mousemove --window "$id" 388 292 click 1  # Start
    DISPLAY=$disp xdotool mousemove 1270 1010                      # the pointer away from the window
}

# name | label | ticks per second
CONFIGS=(kvt1 xosview1 kvt10 xosview10 bare)
declare -A LABEL=(
    [kvt1]="kvt-sim, 1 unit (78.1 ms)" [xosview1]="xosview, CPU meter, 78.1 ms"
    [kvt10]="kvt-sim, 10 units (781 ms)" [xosview10]="xosview, CPU meter, 781 ms"
    [bare]="bare Qt 6 window, one QLabel (idle)")
declare -A RATE=([kvt1]=12.8 [xosview1]=12.8 [kvt10]=1.28 [xosview10]=1.28 [bare]=0 [other1]=12.8 [other10]=1.28)
if [ -n "$COMPARE" ]; then
    [ -x "$COMPARE/app/kvt-sim" ] || { echo "$0: $COMPARE has no app/kvt-sim" >&2; exit 2; }
    CONFIGS+=(other1 other10)
    LABEL[other1]="kvt-sim of $(basename "$COMPARE"), 1 unit"
    LABEL[other10]="kvt-sim of $(basename "$COMPARE"), 10 units"
fi
declare -A CLIENT SERVER
XOSVIEW_OFF=(-load -mem -swap -battery -gfx -wireless -net -page -disk -int -irqrate -lmstemp -coretemp
             -acpitemp -bsdsensor -cpus)

echo "Start-up, exec to the main window mapped, $STARTS times each, alternating:"
for i in $(seq 1 "$STARTS"); do
    start_xvfb
    launch "$DISP" "$BUILD/app" "KORVALENT" ./kvt-sim
    echo "$MAPPED" >>"$WORK/start.kvt"
    kill "$APP"; wait "$APP" 2>/dev/null || true
    launch "$DISP" "$BUILD/bench" "bare Qt window" ./kvt_bare_window
    echo "$MAPPED" >>"$WORK/start.bare"
    kill "$APP" "$XVFB"; wait "$APP" "$XVFB" 2>/dev/null || true
done

for c in "${CONFIGS[@]}"; do
    start_xvfb
    SERVER[$c]=$XVFB
    case $c in
        kvt1 | kvt10)
            launch "$DISP" "$BUILD/app" "KORVALENT" ./kvt-sim
            start_kvt_run "$DISP" "${c#kvt}" ;;
        other1 | other10)
            launch "$DISP" "$COMPARE/app" "KORVALENT" ./kvt-sim
            start_kvt_run "$DISP" "${c#other}" ;;
        xosview1 | xosview10)
            launch "$DISP" "$WORK" "xosview" xosview -samplesPerSec "${RATE[$c]}" -xrm 'xosview*cpuPriority: 1' \
                +cpu "${XOSVIEW_OFF[@]}" ;;
        bare)
            launch "$DISP" "$BUILD/bench" "bare Qt window" ./kvt_bare_window ;;
    esac
    CLIENT[$c]=$APP
done
sleep "$SETTLE"

echo "Measuring: $REPEATS rounds of ${WINDOW} s per configuration, round-robin."
for r in $(seq 1 "$REPEATS"); do
    # Each round starts at another configuration, so none always follows the same neighbour.
    for k in $(seq 0 $((${#CONFIGS[@]} - 1))); do
        c=${CONFIGS[$(((k + r - 1) % ${#CONFIGS[@]}))]}
        c0=$(cpu_ns "${CLIENT[$c]}"); s0=$(cpu_ns "${SERVER[$c]}"); t0=$(date +%s%N)
        sleep "$WINDOW"
        c1=$(cpu_ns "${CLIENT[$c]}"); s1=$(cpu_ns "${SERVER[$c]}"); t1=$(date +%s%N)
        awk -v d=$((c1 - c0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.3f\n", d / t * 1000 }' >>"$WORK/$c.client"
        awk -v d=$((s1 - s0)) -v t=$((t1 - t0)) 'BEGIN { printf "%.3f\n", d / t * 1000 }' >>"$WORK/$c.server"
        rss_kb "${CLIENT[$c]}" >>"$WORK/$c.rss"
        echo "  round $r: $c done"
    done
done

for c in "${CONFIGS[@]}"; do
    kill -0 "${CLIENT[$c]}" 2>/dev/null || { echo "$0: $c ended during the benchmark" >&2; exit 1; }
done

printf '\n| program, one refresh every | client CPU ms/s | X server CPU ms/s | both, ratio to xosview | one tick, µs (client + X) | RSS MB |\n'
printf '|---|---|---|---|---|---|\n'
declare -A PEER=([kvt1]=xosview1 [xosview1]=xosview1 [kvt10]=xosview10 [xosview10]=xosview10 [other1]=xosview1
                 [other10]=xosview10)
declare -A MED_C MED_S MED_R
for c in "${CONFIGS[@]}"; do
    MED_C[$c]=$(median <"$WORK/$c.client")
    MED_S[$c]=$(median <"$WORK/$c.server")
    MED_R[$c]=$(median <"$WORK/$c.rss")
done
for c in "${CONFIGS[@]}"; do
    ratio="–"
    tick="–"
    if [ -n "${PEER[$c]:-}" ]; then
        ratio=$(awk -v a="${MED_C[$c]}" -v b="${MED_S[$c]}" -v pa="${MED_C[${PEER[$c]}]}" -v pb="${MED_S[${PEER[$c]}]}" \
            'BEGIN { if (pa + pb > 0) printf "%.2f", (a + b) / (pa + pb); else print "–" }')
        tick=$(awk -v a="${MED_C[$c]}" -v b="${MED_S[$c]}" -v r="${RATE[$c]}" 'BEGIN { printf "%.0f", (a + b) / r * 1000 }')
    fi
    printf '| %s | %.2f | %.2f | %s | %s | %.1f |\n' "${LABEL[$c]}" "${MED_C[$c]}" "${MED_S[$c]}" "$ratio" "$tick" \
        "$(awk -v k="${MED_R[$c]}" 'BEGIN { print k / 1024 }')"
done
k=$(median <"$WORK/start.kvt")
b=$(median <"$WORK/start.bare")
printf '\nStart-up, exec to mapped (median of %s): kvt-sim %.0f ms, bare Qt window %.0f ms (+%.0f ms).\n' \
    "$STARTS" "$k" "$b" "$(awk -v k="$k" -v b="$b" 'BEGIN { print k - b }')"
printf 'RSS: kvt-sim %.1f MB over the bare Qt window (1 unit), %.1f MB (10 units).\n' \
    "$(awk -v k="${MED_R[kvt1]}" -v b="${MED_R[bare]}" 'BEGIN { print (k - b) / 1024 }')" \
    "$(awk -v k="${MED_R[kvt10]}" -v b="${MED_R[bare]}" 'BEGIN { print (k - b) / 1024 }')"

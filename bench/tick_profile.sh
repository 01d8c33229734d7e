#!/usr/bin/env bash
# Where a running tick's cost goes, counted in instructions (callgrind), so the figures repeat whatever
# else the machine does: kvt-sim and its Xvfb both run under callgrind, kvt-sim is brought into a run at
# one track-bar unit (78.1 ms), and after it settles both count for a window of wall time. Prints the
# instructions per tick of the client and of the X server, and keeps both profiles for callgrind_annotate.
#
#   bench/tick_profile.sh [--build DIR] [--window SECONDS] [--settle SECONDS] [--out FOLDER]
#
# --settle is how long the run goes before counting (5 s): the read-outs' panels and the level bars'
# pictures are drawn the first time each is needed, so a long settle counts a tick as a long run pays it.
# With --processors-idle N nothing runs: the Processors window of a simulated machine of N processors
# (KVT_SIM_CPUS) is open beside the main window and samples once a second, and the figures are per sampling.
set -euo pipefail

ROOT=$(cd "$(dirname "$0")/.." && pwd)
BUILD="$ROOT/build/release"
WINDOW=30
SETTLE=5
OUT=$(pwd)/tick-profile
IDLE=""
while [ $# -gt 0 ]; do
    case $1 in
        --build) BUILD=$(cd "$2" && pwd); shift 2 ;;
        --window) WINDOW=$2; shift 2 ;;
        --settle) SETTLE=$2; shift 2 ;;
        --out) OUT=$2; shift 2 ;;
        --processors-idle) IDLE=$2; shift 2 ;;
        *) echo "usage: $0 [--build DIR] [--window SECONDS] [--settle SECONDS] [--out FOLDER] [--processors-idle N]" >&2
           exit 2 ;;
    esac
done
command -v valgrind >/dev/null || { echo "$0: valgrind is missing" >&2; exit 2; }
mkdir -p "$OUT"
OUT=$(cd "$OUT" && pwd)
rm -f "$OUT"/client.out* "$OUT"/server.out*

WORK=$(mktemp -d)
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
PIDS=()
cleanup() {
    local pid
    for pid in "${PIDS[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$WORK"
}
trap cleanup EXIT

SCREEN=1280x1024x24
[ -n "$IDLE" ] && SCREEN=2560x1600x24  # as bench/processors_view.sh has it
for n in $(seq 150 220); do
    [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
    valgrind --tool=callgrind --callgrind-out-file="$OUT/server.out" \
        Xvfb ":$n" -screen 0 "$SCREEN" -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
    SERVER=$!
    PIDS+=("$SERVER")
    for i in $(seq 1 300); do
        xdpyinfo -display ":$n" >/dev/null 2>&1 && break
        sleep 0.1
    done
    export DISPLAY=":$n"
    break
done
xdpyinfo >/dev/null 2>&1 || { echo "$0: no Xvfb" >&2; exit 1; }

EXTRA=()
[ -n "$IDLE" ] && EXTRA=(--processors)
(cd "$BUILD/app" && KVT_SIM_CPUS=${IDLE:-${KVT_SIM_CPUS:-}} exec valgrind --tool=callgrind --instr-atstart=no \
    --callgrind-out-file="$OUT/client.out" ./kvt-sim "${EXTRA[@]}" >"$WORK/client.log" 2>&1) &
CLIENT=$!
PIDS+=("$CLIENT")
id=""
for i in $(seq 1 600); do
    id=$(xdotool search --onlyvisible --name '^KORVALENT' 2>/dev/null | head -n 1 || true)
    [ -n "$id" ] && break
    sleep 0.1
done
[ -n "$id" ] || { echo "$0: kvt-sim showed no window" >&2; cat "$WORK/client.log" >&2; exit 1; }
sleep 2
if [ -n "$IDLE" ]; then
    processors=""
    for _ in $(seq 1 300); do
        processors=$(xdotool search --onlyvisible --name '^Processors$' 2>/dev/null | head -n 1 || true)
        [ -n "$processors" ] && break
        sleep 0.1
    done
    [ -n "$processors" ] || { echo "$0: no Processors window" >&2; exit 1; }
    # Placed and sized as bench/processors_view.sh places them.
    xdotool windowmove "$id" 0 0 windowmove "$processors" 730 0
    [ "$IDLE" -gt 16 ] && xdotool windowsize "$processors" 1830 1600
else
    xdotool mousemove --window "$id" 552 136 click 1  # ">>"
    sleep 1
    xdotool mousemove --window "$id" 628 216 click 1  # the track bar
    sleep 0.5
    xdotool key Home                                   # one unit
    sleep 0.5
    xdotool mousemove --window "$id" 388 292 click 1  # Start
fi
xdotool mousemove 1270 1010
sleep "$SETTLE"

valgrind_pid() { pgrep -f "callgrind-out-file=$1" | head -n 1; }
callgrind_control -z "$(valgrind_pid "$OUT/server.out")" >/dev/null
callgrind_control -i on "$(valgrind_pid "$OUT/client.out")" >/dev/null
sleep "$WINDOW"
callgrind_control -d "$(valgrind_pid "$OUT/client.out")" >/dev/null
callgrind_control -d "$(valgrind_pid "$OUT/server.out")" >/dev/null
sleep 1

client=$(ls -t "$OUT"/client.out.* | head -n 1)
server=$(ls -t "$OUT"/server.out.* | head -n 1)
total() { awk '/^summary:|^totals:/ { print $2; exit }' "$1"; }
# Ticks: the calls of the window's tick handler (or of the Processors window's sampler) in the client's
# profile: that function alone, not the guard around its body that the compiler may keep as a function
# of its own under a longer name.
handler='ui::TForm1::Timer1Timer()'
[ -n "$IDLE" ] && handler='measure::CounterSampler::sample()'
ticks=$(awk -v handler="$handler" '/^cfn=\(/ { current = $1; sub(/^cfn=\(/, "", current); sub(/\).*/, "", current) }
             /^c?fn=\([0-9]+\) / && substr($0, index($0, ") ") + 2) == handler {
                 id = $1; sub(/^c?fn=\(/, "", id); sub(/\).*/, "", id) }
             /^calls=/ && current == id && id != "" { split($1, c, "="); n += c[2] }
             END { print n + 0 }' "$client")
c=$(total "$client")
s=$(total "$server")
echo "ticks: $ticks in ${WINDOW} s"  # samplings, with --processors-idle
awk -v c="$c" -v s="$s" -v t="$ticks" 'BEGIN {
    if (t == 0) { print "no tick counted"; exit 1 }
    printf "instructions per tick: client %.0f, X server %.0f, both %.0f\n", c / t, s / t, (c + s) / t }'
echo "profiles: $client $server (callgrind_annotate --inclusive=yes FILE)"

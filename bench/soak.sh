#!/usr/bin/env bash
# Soak benchmark (not a test): kvt-sim measuring at 1 unit (about 78 ms a tick) under Xvfb for a long
# time, its resident set size sampled every 30 s, and the growth per hour from a least-squares line.
#
#   bench/soak.sh [BUILD_DIR] [MINUTES]      (defaults: build/release, 10)
#
# Prints one "seconds rss_kB" line per sample, then the slope over the whole run and over the part after
# the first 150 s (start-up caches settle there).
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build=${1:-build/release}
minutes=${2:-10}
app="$build/app/kvt-sim"
[ -x "$app" ] || { echo "no $app: build the configuration first" >&2; exit 1; }

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
finish() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null && wait "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT

bench_start_xvfb 150 199 "$work/xvfb.log" || { echo "could not start Xvfb" >&2; exit 1; }
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"

(cd "$(dirname "$app")" && exec ./kvt-sim) >"$work/app.log" 2>&1 &
app_pid=$!
main=""
for _ in $(seq 1 200); do
    main=$(xdotool search --onlyvisible --name '^KORVALENT' 2>/dev/null | head -n 1 || true)
    [ -n "$main" ] && break
    sleep 0.1
done
[ -n "$main" ] || { echo "no main window" >&2; exit 1; }
sleep 1
xdotool mousemove --window "$main" 552 136 click 1  # ">>": the option panel with the track bar
sleep 0.5
xdotool mousemove --window "$main" 628 216 click 1  # the track bar takes the focus
sleep 0.3
xdotool key Home                                    # 1 unit
sleep 0.3
xdotool mousemove --window "$main" 388 292 click 1  # Start
sleep 0.5
xdotool mousemove 1200 1000                         # the pointer off the window: no input from here on
sleep 2
mkdir -p "$build/screenshots"
import -window "$main" "$build/screenshots/soak-running.png"

rss() { awk '/^VmRSS:/ { print $2 }' "/proc/$app_pid/status"; }
start=$(date +%s)
samples="$work/samples"
: >"$samples"
end=$((start + minutes * 60))
while :; do
    now=$(date +%s)
    kill -0 "$app_pid" 2>/dev/null || { echo "kvt-sim ended during the soak" >&2; cat "$work/app.log" >&2; exit 1; }
    printf '%d %d\n' $((now - start)) "$(rss)" | tee -a "$samples"
    [ "$now" -ge "$end" ] && break
    sleep 30
done
ps -o pid=,etime=,time=,rss= -p "$app_pid" | awk '{ print "kvt-sim: elapsed " $2 ", CPU " $3 ", RSS " $4 " kB" }'

slope() {  # least squares over "seconds kB" lines, in kB per hour
    awk -v from="$1" '$1 >= from { n++; sx += $1; sy += $2; sxx += $1 * $1; sxy += $1 * $2 }
        END { d = n * sxx - sx * sx; if (n < 2 || d == 0) print "n/a"; else printf "%.1f", (n * sxy - sx * sy) / d * 3600 }' "$samples"
}
first=$(head -n 1 "$samples" | cut -d' ' -f2)
last=$(tail -n 1 "$samples" | cut -d' ' -f2)
echo "RSS: first $first kB, last $last kB, growth $((last - first)) kB"
echo "slope, whole run: $(slope 0) kB/h; after 150 s: $(slope 150) kB/h"

#!/usr/bin/env bash
# The Processors window of kvt-sim: F2 opens it, its rows follow a load pinned to one processor with
# taskset, closing it stops its sampling, the charts' context menu opens it again; --processors and
# KVT_SIM_CPUS give 16 and 256 rows, also through --counters perf and at twice the scale.
source "$(dirname "$0")/lib.sh"
start_xvfb

# Each row's level bar in a screenshot of the window, top to bottom, as "filled/width": the bars are the
# only long runs of the bar's white base and the usage colour (#FFAA00) in the window's left half.
bars() {
    convert "$1" txt:- | python3 -c '
import re, sys
amber, white = "#FFAA00", "#FFFFFF"
pixels, width = {}, 0
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+):.*?(#[0-9A-F]{6})", line)
    if m:
        x, y = int(m.group(1)), int(m.group(2))
        width = max(width, x + 1)
        pixels.setdefault(y, {})[x] = m.group(3)
bands, last = [], -2
for y in sorted(pixels):
    row = pixels[y]
    best, run, filled, runFilled = (0, 0), 0, 0, 0
    for x in range(width // 2):
        c = row.get(x)
        if c in (amber, white):
            run += 1
            runFilled += c == amber
            best = max(best, (run, runFilled))
        else:
            run, runFilled = 0, 0
    if best[0] >= 40:
        if y != last + 1:
            bands.append(best)
        else:
            bands[-1] = max(bands[-1], best)
        last = y
for run, filled in bands:
    print(f"{filled}/{run}")
'
}
# The bar of row $2 (from 0) in screenshot $1, in percent.
bar_percent() {
    bars "$1" | sed -n "$(($2 + 1))p" | awk -F/ '{ if ($2 > 0) print int(100 * $1 / $2) }'
}
rows_shown() {
    bars "$1" | wc -l
}
# "X Y" of the middle of each row's level bar in screenshot $1 (window coordinates), top to bottom.
bar_centres() {
    convert "$1" txt:- | python3 -c '
import re, sys
amber, white = "#FFAA00", "#FFFFFF"
pixels, width = {}, 0
for line in sys.stdin:
    m = re.match(r"(\d+),(\d+):.*?(#[0-9A-F]{6})", line)
    if m:
        x, y = int(m.group(1)), int(m.group(2))
        width = max(width, x + 1)
        pixels.setdefault(y, {})[x] = m.group(3)
bands, last = [], -2
for y in sorted(pixels):
    row = pixels[y]
    best, run, start = (0, 0), 0, 0
    for x in range(width // 2):
        if row.get(x) in (amber, white):
            if run == 0:
                start = x
            run += 1
            best = max(best, (run, start))
        else:
            run = 0
    if best[0] >= 40:
        if y != last + 1:
            bands.append([y, y, best[1], best[0]])
        else:
            bands[-1][1] = y
        last = y
for top, bottom, start, run in bands:
    print(start + run // 2, (top + bottom) // 2)
'
}
# The processors the program's main thread (the one that measures) may run on, as taskset -p lists them.
main_thread_processors() {
    awk '/^Cpus_allowed_list:/ { print $2 }' "/proc/$program/task/$program/status"
}
# Voluntary context switches of the program's main thread: it wakes for nothing but its timers.
wakeups() {
    awk '/^voluntary_ctxt_switches:/ { print $2 }' "/proc/$program/task/$program/status"
}

launch "$APP_DIR" env KVT_SIM_CPUS=2 ./kvt-sim
main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
program=$(pgrep -P "$APP_PID" -x kvt-sim) || fail "kvt-sim is not running"
press_key "$main" F2
processors=$(wait_window '^Processors$')
sleep 1.5
screenshot "$processors" processors-2
[ "$(rows_shown "$SHOTS/processors-2.png")" = 2 ] || fail "not two rows: $(bars "$SHOTS/processors-2.png")"

# A load pinned to processor 1, then moved to processor 0: the row of its processor fills.
taskset -c 1 sh -c 'while :; do :; done' &
load=$!
trap 'kill $load 2>/dev/null || true; cleanup' EXIT
for cpu in 1 0; do
    taskset -p -c "$cpu" "$load" >/dev/null
    full=""
    for _ in 1 2 3 4 5 6 7 8; do
        sleep 1
        screenshot "$processors" "processors-load-on-$cpu" >/dev/null
        percent=$(bar_percent "$SHOTS/processors-load-on-$cpu.png" "$cpu")
        if [ -n "$percent" ] && [ "$percent" -ge 90 ]; then
            full=yes
            break
        fi
    done
    [ -n "$full" ] || fail "a load on processor $cpu leaves its bar at ${percent:-?} %: $(bars "$SHOTS/processors-load-on-$cpu.png")"
done
kill "$load"
wait "$load" 2>/dev/null || true

# A double click on a row chooses the processor Start measures: the run keeps the main thread there. During
# the run the row's menu chooses for the next Start, which then measures there; the thread is free between.
read -r x1 y1 <<<"$(bar_centres "$SHOTS/processors-2.png" | sed -n 2p)"
read -r x0 y0 <<<"$(bar_centres "$SHOTS/processors-2.png" | sed -n 1p)"
[ -n "${y1:-}" ] && [ -n "${y0:-}" ] || fail "no rows found in the screenshot"
double_click_at "$processors" "$x1" "$y1"
screenshot "$processors" processors-chosen-1 >/dev/null
click_at "$main" 388 292  # Start
[ "$(main_thread_processors)" = 1 ] || fail "the run keeps the thread on $(main_thread_processors), not on the chosen 1"
screenshot "$processors" processors-run-1 >/dev/null
read -r x0 y0 <<<"$(bar_centres "$SHOTS/processors-run-1.png" | sed -n 1p)"
xdotool mousemove --window "$processors" "$x0" "$y0" click 3
sleep 0.5
xdotool key Down Return
sleep 0.3
screenshot "$processors" processors-run-chosen-0 >/dev/null
[ "$(main_thread_processors)" = 1 ] || fail "the choice during the run moved the run's thread"
click_at "$main" 452 292  # Stop
[ "$(main_thread_processors)" = 0-1 ] || fail "after Stop the thread is kept on $(main_thread_processors)"
click_at "$main" 388 292
[ "$(main_thread_processors)" = 0 ] || fail "the next Start keeps the thread on $(main_thread_processors), not on the chosen 0"
click_at "$main" 452 292

# Open, it wakes once a second to sample; closed, nothing wakes the idle program.
before=$(wakeups)
sleep 3
open=$(($(wakeups) - before))
[ "$open" -ge 3 ] || fail "the open window woke the program $open times in 3 s"
close_window "$processors"
wait_window_gone '^Processors$'
sleep 0.5
before=$(wakeups)
sleep 3
closed=$(($(wakeups) - before))
[ "$closed" -le 1 ] || fail "closed, the window still woke the program $closed times in 3 s"

# The charts' context menu has one entry, which opens the window again.
xdotool mousemove --window "$main" 80 120 click 3
sleep 0.5
xdotool key Down Return
processors=$(wait_window '^Processors$')
close_window "$main"
expect_exit 0

# Started under taskset -c 1, with no row chosen, Start measures processor 1.
launch "$APP_DIR" taskset -c 1 env KVT_SIM_CPUS=2 ./kvt-sim --processors
main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
processors=$(wait_window '^Processors$')
program=$(pgrep -P "$APP_PID" -x kvt-sim) || fail "kvt-sim is not running"
sleep 1
click_at "$main" 388 292
[ "$(main_thread_processors)" = 1 ] || fail "under taskset -c 1 the run keeps the thread on $(main_thread_processors)"
screenshot "$processors" processors-taskset-1 >/dev/null
close_window "$main"
expect_exit 0

# Many processors: --processors at start-up, through the simulated kernel's perf events too, and at 200 %.
for setting in "16 perf 1" "256 msr 1" "256 perf 2"; do
    read -r cpus access scale <<<"$setting"
    launch "$APP_DIR" env KVT_SIM_CPUS="$cpus" QT_SCALE_FACTOR="$scale" ./kvt-sim --counters "$access" --processors
    processors=$(wait_window '^Processors$')
    sleep 2.5
    shot="processors-$cpus-$access-scale$scale"
    screenshot "$processors" "$shot"
    shown=$(rows_shown "$SHOTS/$shot.png")
    # The window is full of rows and scrolls: with the sensors' columns it is wider than the room beside the
    # centred main window on this screen (1280 x 1024), so it goes below it, with room for twelve rows of 16.
    # At twice the scale the main window (714 x 482 unfolded) leaves this screen (640 x 512 at that scale) no
    # room, and the window takes its least size, four rows, in the corner away from the main window's charts
    # and Start.
    least=10
    [ "$scale" = 2 ] && least=4
    [ "$shown" -ge "$least" ] && [ "$shown" -lt "$cpus" ] || fail "$shot: $shown rows shown of $cpus"
    close_window "$(wait_window '^KORVALENT Intel RazeVI 0 ')"
    expect_exit 0
done
echo "processors: ok"

#!/usr/bin/env bash
# Counting through perf events. kvt on this machine (no hardware counters): the message that says so, and
# nothing left behind. kvt-sim --counters perf: a run whose recording replays to its log, and each of the
# simulated kernel's misbehaviours (KVT_SIM_PERF) giving its message.
source "$(dirname "$0")/lib.sh"
start_xvfb
REPLAY="$KVT_BINARY_DIR/tools/replay/kvt-replay"
NO_COUNTERS="Error|This machine offers no hardware performance counters (a virtual machine without a virtual PMU?).|kvt-sim shows the program on a simulated machine.|OK"

# Fails unless the box, copied, starts with the lines given (joined by '|').
expect_box_start() {
    local id=$1 want=$2 joined
    joined=$(box_text "$id" | grep -v -- '^---' | paste -sd'|')
    [ "${joined#"$want"}" != "$joined" ] || fail "box shows [$joined], expected it to begin [$want]"
}

# Starts a program, expects the start-up's Error box beginning with the lines given, dismisses it, and
# expects exit 1 (a start that failed) with no main window ever shown.
expect_startup_error() {
    local want=$1 shot=$2
    shift 2
    : >"$WORK/exit"
    launch "$@"
    local box
    box=$(wait_window '^Error$')
    sleep 0.3
    screenshot "$box" "$shot"
    expect_box_start "$box" "$want"
    xdotool search --onlyvisible --name '^KORVALENT' >/dev/null 2>&1 && fail "a main window opened"
    press_key "$box" Return
    expect_exit 1
}

# --- kvt on this machine, from a folder without msr.sys: perf needs no driver ------------------------------
if [ ! -e /sys/bus/event_source/devices/cpu ] && [ ! -e /sys/bus/event_source/devices/cpu_core ]; then
    mkdir -p "$WORK/anywhere"
    registered_before=$(find /run/kvt/services -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)
    expect_startup_error "$NO_COUNTERS" perf-no-hardware-counters "$WORK/anywhere" "$APP_DIR/kvt"
    sleep 0.5
    for pid in $(pgrep -x kvt-helper || true); do
        case $(readlink "/proc/$pid/exe" 2>/dev/null) in
        "$KVT_BINARY_DIR"/*) fail "a helper outlived kvt" ;;
        esac
    done
    [ "$(find /run/kvt/services -mindepth 1 -maxdepth 1 2>/dev/null | wc -l)" = "$registered_before" ] ||
        fail "kvt registered a service"
    [ -z "$(ls -A "$WORK/anywhere")" ] || fail "kvt left files in its folder"
else
    echo "SKIP: this machine has hardware counters; kvt's refusal needs a machine without them"
fi

# --- The simulated kernel's refusals at start-up, from a folder without msr.sys -----------------------------
mkdir -p "$WORK/nodriver"
expect_startup_error "$NO_COUNTERS" perf-sim-none "$WORK/nodriver" env KVT_SIM_PERF=none "$APP_DIR/kvt-sim" \
    --counters perf
expect_startup_error "Error|kvt may not count every program on processor " perf-sim-denied "$WORK/nodriver" \
    env KVT_SIM_PERF=denied "$APP_DIR/kvt-sim" --counters perf

# --- busy: the pair cannot be scheduled; Start says so and the window stays idle ----------------------------
: >"$WORK/exit"
launch "$WORK/nodriver" env KVT_SIM_PERF=busy "$APP_DIR/kvt-sim" --counters perf
main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
click_at "$main" 388 292  # Start
box=$(wait_window '^KVT$')
sleep 0.3
screenshot "$box" perf-sim-busy
expect_box_start "$box" "KVT|The performance counters of processor "
box_text "$box" | grep -q "are held by another program for itself alone." || fail "busy: not the EBUSY message"
press_key "$box" Return
wait_window_gone '^KVT$'
sleep 1.5
[ -z "$(xdotool search --onlyvisible --name '^KVT$' 2>/dev/null)" ] || fail "busy: a tick ran after the refusal"
close_window "$main"
expect_exit 0

# --- A run through the simulated kernel: its recording replays to its log ----------------------------------
# KVT_SIM_PERF=shared on a second run: every other tick is left out because the counters were shared; the
# window says so without a box, the run goes on, and the ticks between keep the unshared figures.
for mode in normal shared; do
    : >"$WORK/exit"
    launch "$WORK/nodriver" env KVT_SIM_PERF="$mode" "$APP_DIR/kvt-sim" --counters perf \
        --log "$WORK/$mode.csv" --record "$WORK/$mode.trace"
    main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
    click_at "$main" 388 292  # Start
    sleep 4.3
    [ -z "$(xdotool search --onlyvisible --name '^KVT$' 2>/dev/null)" ] || fail "$mode: a box stands over the run"
    screenshot "$main" "perf-sim-$mode-window"
    click_at "$main" 452 292  # Stop
    sleep 0.5
    close_window "$main"
    expect_exit 0
    tr -d '\r' <"$WORK/$mode.csv" >"$WORK/$mode.log"
    echo "$mode log:" && cat "$WORK/$mode.log"
    ticks=$(($(wc -l <"$WORK/$mode.log") - 1))
    [ "$ticks" -ge 4 ] || fail "$mode: only $ticks ticks"
    # The status, which may hold a comma, up to the last column (the processor).
    statuses=$(tail -n +2 "$WORK/$mode.log" | cut -d, -f17- | sed 's/,[0-9]*$//' | sort | uniq -c)
    # The recording replays to the log, a shared tick's status included.
    "$REPLAY" --csv "$WORK/$mode.trace" | tr -d '\r' >"$WORK/$mode.replayed" || fail "kvt-replay refused it"
    diff <(tail -n +2 "$WORK/$mode.log" | cut -d, -f3-) <(tail -n +2 "$WORK/$mode.replayed" | cut -d, -f2-) ||
        fail "$mode: the log's figures differ from kvt-replay's"
    if [ "$mode" = normal ]; then
        tail -n +2 "$WORK/$mode.log" | cut -d, -f17 | grep -vqx ok && fail "a tick did not end ok: $statuses"
        # The figures are real: some cycles and instructions were counted.
        tail -n +2 "$WORK/$mode.log" | cut -d, -f3 | grep -qvx '0' || fail "the run counted nothing"
    else
        grep -q '^shared [0-9]* [0-9]* [0-9]*$' "$WORK/$mode.trace" || fail "shared: the recording has no shared tick"
        echo "$statuses" | grep -q "Counters shared" || fail "shared: no tick said so: $statuses"
        echo "$statuses" | grep -qx ' *[0-9]* ok' || fail "shared: no tick between went on: $statuses"
        # A shared row shows no figures; after the first two ticks the others keep the machine's 2.9 GHz
        # time-stamp rate (a tick that spanned two intervals would double it).
        awk -F, 'NR > 1 && /Counters shared/ && $3$4$5$6$7$8$9 != "" {exit 1}' "$WORK/$mode.log" ||
            fail "shared: a shared row shows figures"
        awk -F, 'NR > 3 && $17 == "ok" && $7 != "" && ($7 < 2871 || $7 > 2929) {exit 1}' "$WORK/$mode.log" ||
            fail "shared: the frequency left 2,900 MHz"
    fi
done
echo "PASS"

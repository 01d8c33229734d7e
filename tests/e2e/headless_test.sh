#!/usr/bin/env bash
# kvt-sim --headless without a display: the table (plain into a pipe), JSON lines, the end after --count and
# at each end signal with exit code 0 and the window's teardown (the recording's stop), a reader that goes
# away, and a process that measures with nothing of Qt's widgets or the X platform loaded.
source "$(dirname "$0")/lib.sh"
export KVT_SIM_CPUS=4
HEADLESS="$KVT_BINARY_DIR/libexec/kvt/kvt-sim-headless"
[ -x "$HEADLESS" ] || fail "no $HEADLESS"

# Runs kvt-sim from the app folder without a display; $rc, $WORK/out and $WORK/err hold what it did.
run() {
    (cd "$APP_DIR" && env -u DISPLAY -u WAYLAND_DISPLAY ./kvt-sim "$@" >"$WORK/out" 2>"$WORK/err") && rc=0 || rc=$?
}

# --- the table into a file: the header once, then a row a processor and "all" at each interval
run --headless --interval 0.1 --count 3
[ "$rc" = 0 ] || fail "--count 3 ended with $rc: $(cat "$WORK/err")"
[ ! -s "$WORK/err" ] || fail "stderr: $(cat "$WORK/err")"
[ "$(grep -c INTERVAL "$WORK/out")" = 1 ] || fail "the header is not printed once into a file: $(cat "$WORK/out")"
[ "$(wc -l <"$WORK/out")" = $((1 + 3 * 5)) ] || fail "not 3 × (4 processors + all) rows: $(cat "$WORK/out")"
for n in 1 2 3; do
    [ "$(awk -v n=$n '$1 == n' "$WORK/out" | awk '{print $2}' | tr '\n' ' ')" = "0 1 2 3 all " ] ||
        fail "interval $n has not the rows 0 1 2 3 all: $(cat "$WORK/out")"
done
awk 'NR > 1 && (NF != 8 || $3 !~ /^[0-9.]+$/ || $3 > 100 || $4 !~ /^([0-9.]+|-)$/ || $5 !~ /^([0-9]+|-)$/ || $6 !~ /^[0-9]+$/) {exit 1}' "$WORK/out" ||
    fail "a row without figures: $(cat "$WORK/out")"
awk '{ if (length($0) > 80) exit 1 }' "$WORK/out" || fail "a line wider than 80 columns"

# --- JSON lines: what the table shows, with the counts; at every interval, on either way to the counters,
# the time-stamp frequency is the time-stamp ticks over the time measured (the simulated machine's 2.9 GHz),
# and the average clock is the cycles over that time.
for counters in msr perf; do
    for interval in 0.05 0.077 0.1 0.3; do
        run --headless --counters "$counters" --interval "$interval" --count 3 --json
        [ "$rc" = 0 ] || fail "--json ended with $rc: $(cat "$WORK/err")"
        python3 - "$WORK/out" "$interval" <<'PY' || fail "JSON lines at $interval s on $counters: $(cat "$WORK/out")"
import json, sys
lines = open(sys.argv[1]).read().splitlines()
interval = float(sys.argv[2])
assert len(lines) == 3, lines
for n, line in enumerate(lines, 1):
    o = json.loads(line)
    assert o["interval"] == n and abs(o["seconds"] - interval) < 0.5 * interval, o
    assert [p["cpu"] for p in o["processors"]] == [0, 1, 2, 3], o
    for p in o["processors"] + [o["all"]]:
        assert 0 <= p["usage"] <= 100 and p["tsc"] > 0, p
        assert (p["ipc"] is None and p["cycles"] == 0) or p["ipc"] >= 0, p  # no cycles: no IPC
    for p in o["processors"]:
        # Each processor's own interval: the measured one is read by the engine's tick, a moment earlier.
        assert abs(p["seconds"] - o["seconds"]) < 0.5 * interval, (p, o["seconds"])
        rate = p["tsc"] / p["seconds"] / 1e6
        assert abs(p["mhz"] - rate) <= 0.005 * rate, (p["mhz"], rate, p["seconds"])
        clock = p["cycles"] / p["seconds"] / 1e6
        # The measured processor's first interval counts from Start, as the engine's does: no clock then.
        assert (p["avg_mhz"] is None and p["measured"] and n == 1) or abs(p["avg_mhz"] - clock) <= 0.005 * rate, (p, clock)
        # Usage, IPC and rate from the same counts, as the engine computes them (clamped at 99.99).
        usage = 100 * p["cycles"] / p["tsc"]
        assert abs(p["usage"] - (99.99 if usage > 99.9999 else usage)) <= 1e-5 * max(1, usage), (p, usage)
        if p["cycles"] > 0:
            ipc = p["instructions"] / p["cycles"]
            assert abs(p["ipc"] - ipc) <= 1e-12 * ipc, (p, ipc)
            assert abs(p["rate"] - min(ipc / 6 * 100, 99.99)) <= 1e-5 * max(1, ipc), (p, ipc)
    assert sum(p["cycles"] for p in o["processors"]) == o["all"]["cycles"]
    assert sum(1 for p in o["processors"] if p["measured"]) == 1
PY
    done
done

# --- counters that another program shares every other reading: each processor's interval is either left
# out (no figures, the reason) or counts one interval, never two
(cd "$APP_DIR" && env -u DISPLAY KVT_SIM_PERF=shared ./kvt-sim --headless --counters perf --interval 0.1 --count 6 --json >"$WORK/out" 2>"$WORK/err") ||
    fail "shared: $(cat "$WORK/err")"
python3 - "$WORK/out" <<'PY' || fail "JSON lines with shared counters: $(cat "$WORK/out")"
import json, sys
left_out = counted = 0
for line in open(sys.argv[1]):
    o = json.loads(line)
    for p in o["processors"]:
        if p["problem"].startswith("Counters shared"):
            assert p["usage"] is None and p["mhz"] is None and p["avg_mhz"] is None and p["tsc"] == 0, p
            left_out += 1
        else:
            assert p["problem"] == "", p
            rate = p["tsc"] / p["seconds"] / 1e6
            assert abs(p["mhz"] - 2900) <= 0.005 * 2900 and abs(rate - 2900) <= 0.005 * 2900, (p, rate)
            counted += 1
assert left_out > 0 and counted > 0, (left_out, counted)
PY

# --- a reader that goes away ends the run quietly, within an interval, whatever it reads
set +o pipefail
# (a log or a recording keeps the window's ticks, so its interval is one of them)
for output in "--interval 0.05" "--interval 0.05 --json" "--interval 0.077 --log -" "--interval 0.077 --record -"; do
    rm -f "$WORK/rc"
    # shellcheck disable=SC2086
    timeout 20 bash -c "cd '$APP_DIR' && env -u DISPLAY ./kvt-sim --headless $output 2>'$WORK/err'; echo rc=\$? >'$WORK/rc'" |
        head -n 3 >/dev/null
    [ "$(cat "$WORK/rc" 2>/dev/null)" = rc=0 ] || fail "a closed pipe ($output) ended it with $(cat "$WORK/rc" 2>/dev/null)"
    [ ! -s "$WORK/err" ] || fail "a closed pipe ($output): $(cat "$WORK/err")"
done
set -o pipefail

# --- every end signal: exit code 0, and the teardown's Stop in the recording
for signal in INT TERM HUP; do
    rm -f "$WORK/run.trace" "$WORK/run.csv"
    (cd "$APP_DIR" && exec env -u DISPLAY ./kvt-sim --headless --interval 0.077 --log "$WORK/run.csv" \
        --record "$WORK/run.trace" >"$WORK/out" 2>"$WORK/err") &
    pid=$!
    for _ in $(seq 1 100); do
        [ "$(grep -c ' all ' "$WORK/out" 2>/dev/null)" -ge 2 ] && break
        sleep 0.1
    done
    [ "$(grep -c ' all ' "$WORK/out")" -ge 2 ] || fail "SIG$signal: no rows within 10 s: $(cat "$WORK/err")"
    # The process that measures is the one started: kvt-sim exec'd the headless program in its place.
    [ "$(readlink "/proc/$pid/exe")" = "$(readlink -f "$HEADLESS")" ] ||
        fail "the measuring process is $(readlink "/proc/$pid/exe")"
    if grep -E 'libQt6(Widgets|Gui)|libxcb|libX11|/platforms/' "/proc/$pid/maps"; then
        fail "the headless process has Qt's widgets or the X platform loaded"
    fi
    kill -"$signal" "$pid"
    rc=0
    wait "$pid" || rc=$?
    [ "$rc" = 0 ] || fail "SIG$signal ended it with $rc: $(cat "$WORK/err")"
    [ ! -s "$WORK/err" ] || fail "SIG$signal: stderr: $(cat "$WORK/err")"
    [ "$(tail -n 1 "$WORK/run.trace")" = stop ] || fail "SIG$signal: the recording does not end with stop"
    grep -q '^start 1 1 1 ' "$WORK/run.trace" || fail "the recording's start: $(head -3 "$WORK/run.trace")"
    # Without a window too, the recording and the log name the processor measured.
    grep -q '^processor [0-9][0-9]*$' "$WORK/run.trace" || fail "the recording names no processor"
    awk -F, 'NR > 1 && $NF !~ /^[0-9]+\r?$/ {exit 1}' "$WORK/run.csv" || fail "the log's processor column is empty"
    rows=$(($(wc -l <"$WORK/run.csv") - 1))
    ticks=$(grep -c '^tick ' "$WORK/run.trace")
    [ "$rows" -ge 2 ] && [ "$rows" = "$ticks" ] || fail "SIG$signal: $rows log rows for $ticks recorded ticks"
done
"$KVT_BINARY_DIR/tools/replay/kvt-replay" --csv "$WORK/run.trace" >"$WORK/replayed.csv" 2>"$WORK/err" ||
    fail "kvt-replay on the headless recording: $(cat "$WORK/err")"

# --- the counting modes reach the engine
(cd "$APP_DIR" && env -u DISPLAY ./kvt-sim --headless --no-os --interval 0.077 --count 1 --record - >"$WORK/out" 2>"$WORK/err") ||
    fail "--no-os: $(cat "$WORK/err")"
grep -q '^start 1 0 1 ' "$WORK/out" || fail "--no-os does not reach Start: $(cat "$WORK/out")"

# --- mistakes and refusals: one line, and the right exit code
run --headless --serve 192.0.2.1:9100
[ "$rc" = 1 ] || fail "an address not this machine's: exit code $rc"
grep -q '^kvt-sim: cannot listen on 192.0.2.1:9100 ' "$WORK/err" || fail "an address not this machine's: $(cat "$WORK/err")"
run --json
[ "$rc" = 2 ] && grep -q -- '--json needs --headless' "$WORK/err" || fail "--json alone: $rc $(cat "$WORK/err")"
# Refusals of the start-up are lines on stderr and fail with 1 (the window's message box and 0 would hide
# them from a service manager).
(cd "$APP_DIR" && env -u DISPLAY KVT_SIM_VENDOR=AuthenticAMD ./kvt-sim --headless --count 1 >"$WORK/out" 2>"$WORK/err") && rc=0 || rc=$?
[ "$rc" = 1 ] && [ "$(cat "$WORK/err")" = $'kvt-sim: This program supports ONLY\nIntel Intel Core XX processors' ] ||
    fail "the processor gate: $rc $(cat "$WORK/err")"
(cd "$APP_DIR" && env -u DISPLAY KVT_SIM_PERF=denied ./kvt-sim --headless --counters perf --count 1 >"$WORK/out" 2>"$WORK/err") && rc=0 || rc=$?
[ "$rc" = 1 ] && grep -q '^kvt-sim: kvt may not count every program on processor [0-9]*:' "$WORK/err" ||
    fail "perf refused: $rc $(cat "$WORK/err")"
[ ! -s "$WORK/out" ] || fail "a refused start printed: $(cat "$WORK/out")"

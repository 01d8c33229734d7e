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

# --- the table into a file: the header once, then at each interval the summary row "all" and a row a
# processor, each with the sampling's local time, its package and core (the simulated machine's default
# shape: one package, two threads a core, numbered as Linux numbers an Intel machine's), the processor
# measured marked, as the recording names it; at the end the averages of the run.
before=$(date +%s)
run --headless --interval 0.077 --count 3 --record "$WORK/table.trace"
after=$(date +%s)
[ "$rc" = 0 ] || fail "--count 3 ended with $rc: $(cat "$WORK/err")"
[ ! -s "$WORK/err" ] || fail "stderr: $(cat "$WORK/err")"
[ "$(grep -c INTERVAL "$WORK/out")" = 1 ] || fail "the header is not printed once into a file: $(cat "$WORK/out")"
[ "$(wc -l <"$WORK/out")" = $((1 + 3 * 5 + 5)) ] || fail "not 3 × (all + 4 processors) rows and the averages: $(cat "$WORK/out")"
measured=$(sed -n 's/^processor //p' "$WORK/table.trace")
[ -n "$measured" ] || fail "the recording names no processor"
python3 - "$WORK/out" "$before" "$after" "$measured" <<'PY' || fail "the table: $(cat "$WORK/out")"
import sys, time
lines = open(sys.argv[1]).read().splitlines()
before, after, measured = int(sys.argv[2]), int(sys.argv[3]), sys.argv[4]
assert lines[0].split() == ["TIME", "INTERVAL", "CPU", "PKG", "CORE", "USAGE%", "IPC", "AVG", "MHz", "TSC", "MHz",
                            "TURBO", "RATE%"], lines[0]
clocks = {time.strftime("%H:%M:%S", time.localtime(t)) for t in range(before, after + 1)}
place = {"0": ("0", "0"), "1": ("0", "1"), "2": ("0", "0"), "3": ("0", "1")}
rows = [line.split() for line in lines[1:]]
usages = {}
for n in (1, 2, 3):
    block = rows[(n - 1) * 5:n * 5]
    assert [r[1] for r in block] == [str(n)] * 5, block
    assert [r[2].rstrip("*") for r in block] == ["all", "0", "1", "2", "3"], block
    assert [r[2] for r in block if r[2].endswith("*")] == [measured + "*"], (block, measured)
    for r in block:
        assert r[0] in clocks, (r[0], clocks)
        assert len(r) == 11, r
        assert 0 <= float(r[5]) <= 100 and (r[6] == "-" or float(r[6]) >= 0) and float(r[8]) > 0, r
        if r[2] == "all":
            assert r[3:5] == ["-", "-"], r
        else:
            assert tuple(r[3:5]) == place[r[2].rstrip("*")], r
            usages.setdefault(r[2].rstrip("*"), []).append(float(r[5]))
averages = rows[15:]
assert [r[0] for r in averages] == ["Average:"] * 5 and [r[1] for r in averages] == ["1-3"] * 5, averages
assert [r[2].rstrip("*") for r in averages] == ["all", "0", "1", "2", "3"], averages
assert [r[2] for r in averages if r[2].endswith("*")] == [measured + "*"], averages
for r in averages[1:]:
    cpu = r[2].rstrip("*")
    assert tuple(r[3:5]) == place[cpu], r
    # The run's usage, weighed by each interval's counts, lies within the intervals' own.
    assert min(usages[cpu]) - 0.01 <= float(r[5]) <= max(usages[cpu]) + 0.01, (r, usages[cpu])
PY
awk '{ if (length($0) > 80) exit 1 }' "$WORK/out" || fail "a line wider than 80 columns"

# --- --cpus: only those processors, in the table, the JSON lines and /metrics; "all" is theirs.
run --headless --interval 0.1 --count 2 --cpus 1,3
[ "$rc" = 0 ] || fail "--cpus ended with $rc: $(cat "$WORK/err")"
[ "$(awk 'NR > 1 {print $3}' "$WORK/out" | tr -d '*' | tr '\n' ' ')" = "all 1 3 all 1 3 all 1 3 " ] ||
    fail "--cpus 1,3: $(cat "$WORK/out")"
run --headless --interval 0.1 --count 2 --cpus 2-3 --json
python3 - "$WORK/out" <<'PY' || fail "--cpus 2-3 --json: $(cat "$WORK/out")"
import json, sys
for line in open(sys.argv[1]):
    o = json.loads(line)
    assert [p["cpu"] for p in o["processors"]] == [2, 3], o
    assert o["all"]["cycles"] == sum(p["cycles"] for p in o["processors"]), o
PY
port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
(cd "$APP_DIR" && exec env -u DISPLAY ./kvt-sim --headless --interval 0.1 --cpus 0,2 --serve "127.0.0.1:$port" \
    >/dev/null 2>"$WORK/err") &
pid=$!
for _ in $(seq 1 100); do
    curl -sf "http://127.0.0.1:$port/metrics" 2>/dev/null | grep -q '^kvt_cpu_usage_ratio' && break
    sleep 0.1
done
curl -sf "http://127.0.0.1:$port/metrics" >"$WORK/scrape.txt" || fail "--cpus --serve: no scrape: $(cat "$WORK/err")"
kill -TERM "$pid"
wait "$pid" || fail "--cpus --serve ended with $?"
[ "$(grep -o '^kvt_cpu_usage_ratio{cpu="[0-9]*"}' "$WORK/scrape.txt" | tr '\n' ' ')" = \
    'kvt_cpu_usage_ratio{cpu="0"} kvt_cpu_usage_ratio{cpu="2"} ' ] || fail "--cpus 0,2 --serve: $(cat "$WORK/scrape.txt")"
grep -qx 'kvt_cpu_info{cpu="2",package="0",core="0"} 1' "$WORK/scrape.txt" || fail "no place of processor 2: $(cat "$WORK/scrape.txt")"
run --headless --count 1 --cpus 0,4
[ "$rc" = 2 ] && [ "$(head -n 1 "$WORK/err")" = "kvt-sim: --cpus names processor 4, but this machine has processors 0 to 3." ] ||
    fail "--cpus beyond the machine: $rc $(cat "$WORK/err")"

# --- another shape: KVT_SIM_TOPOLOGY sets packages, cores and threads (and the count); one that disagrees
# with KVT_SIM_CPUS is named and the default shape stays.
(cd "$APP_DIR" && env -u DISPLAY -u KVT_SIM_CPUS KVT_SIM_TOPOLOGY=2x2x2 ./kvt-sim --headless --interval 0.1 --count 1 \
    >"$WORK/out" 2>"$WORK/err") || fail "KVT_SIM_TOPOLOGY=2x2x2: $(cat "$WORK/err")"
shape() {  # each processor's number, package and core at the first interval
    awk '$1 != "Average:" && $2 == 1 && $3 != "all" {print $3 "/" $4 "/" $5}' "$WORK/out" | tr -d '*' | tr '\n' ' '
}
[ "$(shape)" = "0/0/0 1/0/1 2/1/0 3/1/1 4/0/0 5/0/1 6/1/0 7/1/1 " ] || fail "KVT_SIM_TOPOLOGY=2x2x2: $(cat "$WORK/out")"
(cd "$APP_DIR" && env -u DISPLAY KVT_SIM_TOPOLOGY=2x2x2 ./kvt-sim --headless --interval 0.1 --count 1 \
    >"$WORK/out" 2>"$WORK/err") || fail "KVT_SIM_TOPOLOGY with KVT_SIM_CPUS: $(cat "$WORK/err")"
grep -q '^kvt-sim: KVT_SIM_TOPOLOGY=2x2x2 makes 8 processors, but KVT_SIM_CPUS=4;' "$WORK/err" ||
    fail "a shape that disagrees with the count: $(cat "$WORK/err")"
[ "$(shape)" = "0/0/0 1/0/1 2/0/0 3/0/1 " ] || fail "the default shape: $(cat "$WORK/out")"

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
        assert abs(p["tsc_mhz"] - rate) <= 0.005 * rate, (p["tsc_mhz"], rate, p["seconds"])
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
    # The default shape of four: processors 0 and 2 are core 0, 1 and 3 core 1, in package 0; no problem.
    assert [(p["package"], p["core"]) for p in o["processors"]] == [(0, 0), (0, 1), (0, 0), (0, 1)], o
    assert all(p["problem"] is None for p in o["processors"]), o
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
        if p["problem"] is not None and p["problem"].startswith("Counters shared"):
            assert p["usage"] is None and p["tsc_mhz"] is None and p["avg_mhz"] is None and p["tsc"] == 0, p
            left_out += 1
        else:
            assert p["problem"] is None, p
            rate = p["tsc"] / p["seconds"] / 1e6
            assert abs(p["tsc_mhz"] - 2900) <= 0.005 * 2900 and abs(rate - 2900) <= 0.005 * 2900, (p, rate)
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
    # The table ends with the run's averages, the summary first and a row a processor.
    [ "$(tail -n 5 "$WORK/out" | awk '{print $1 " " $3}' | tr -d '*' | tr '\n' ' ')" = \
        "Average: all Average: 0 Average: 1 Average: 2 Average: 3 " ] || fail "SIG$signal: no averages: $(tail -n 6 "$WORK/out")"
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
[ "$(cat "$WORK/err")" = "kvt-sim: cannot listen on 192.0.2.1:9100: Cannot assign requested address (the address is not this machine's)" ] ||
    fail "an address not this machine's: $(cat "$WORK/err")"
run --json
[ "$rc" = 2 ] && grep -q -- '--json needs --headless' "$WORK/err" || fail "--json alone: $rc $(cat "$WORK/err")"
# Refusals of the start-up are lines on stderr and fail with 1, so that a service manager sees them. A
# missing driver image says where it was looked for and the way that needs none.
(cd "$WORK" && env -u DISPLAY "$APP_DIR/kvt-sim" --headless --count 1 >"$WORK/out" 2>"$WORK/err") && rc=0 || rc=$?
[ "$rc" = 1 ] && [ "$(head -n 1 "$WORK/err")" = "kvt-sim: MSR Driver file not found" ] &&
    [ "$(sed -n 2p "$WORK/err")" = "Looked for msr.sys in $WORK (the current folder) and $(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$KVT_BINARY_DIR/CMakeCache.txt")/share/kvt-sim." ] &&
    [ "$(sed -n 3p "$WORK/err")" = "--counters perf counts without a driver image." ] ||
    fail "no driver image: $rc $(cat "$WORK/err")"
(cd "$APP_DIR" && env -u DISPLAY KVT_SIM_VENDOR=AuthenticAMD ./kvt-sim --headless --count 1 >"$WORK/out" 2>"$WORK/err") && rc=0 || rc=$?
[ "$rc" = 1 ] && [ "$(cat "$WORK/err")" = $'kvt-sim: This program supports ONLY\nIntel Intel Core XX processors' ] ||
    fail "the processor gate: $rc $(cat "$WORK/err")"
# The counters held by another program: the way to try again is this command's, not the window's Start.
(cd "$APP_DIR" && env -u DISPLAY KVT_SIM_PERF=busy ./kvt-sim --headless --counters perf --count 1 >"$WORK/out" 2>"$WORK/err") && rc=0 || rc=$?
[ "$rc" = 1 ] && [ "$(tail -n 1 "$WORK/err")" = "End that program and start kvt-sim --headless again." ] ||
    fail "busy counters: $rc $(cat "$WORK/err")"
(cd "$APP_DIR" && env -u DISPLAY KVT_SIM_PERF=denied ./kvt-sim --headless --counters perf --count 1 >"$WORK/out" 2>"$WORK/err") && rc=0 || rc=$?
[ "$rc" = 1 ] && grep -q '^kvt-sim: kvt may not count every program on processor [0-9]*:' "$WORK/err" ||
    fail "perf refused: $rc $(cat "$WORK/err")"
[ ! -s "$WORK/out" ] || fail "a refused start printed: $(cat "$WORK/out")"

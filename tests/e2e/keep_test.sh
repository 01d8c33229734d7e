#!/usr/bin/env bash
# kvt-sim --log and --record: the log holds what the window showed and what kvt-replay --csv prints for the
# recording, field for field; an existing file or a link in a file's place is refused; a write error is
# shown once and the measurement goes on.
source "$(dirname "$0")/lib.sh"
start_xvfb
REPLAY="$KVT_BINARY_DIR/tools/replay/kvt-replay"

# --- Refusals: nothing is overwritten, no link is followed, and nothing starts ------------------------------
printf 'an earlier run\n' >"$WORK/old.csv"
ln -s "$WORK/elsewhere" "$WORK/link.trace"
refused() {
    local says=$1
    shift
    local code=0
    (cd "$APP_DIR" && ./kvt-sim "$@") >"$WORK/refusal.out" 2>&1 || code=$?
    [ "$code" = 1 ] || fail "kvt-sim $* ended with $code, expected 1: $(cat "$WORK/refusal.out")"
    grep -qF -- "$says" "$WORK/refusal.out" || fail "kvt-sim $* said [$(cat "$WORK/refusal.out")], not [$says]"
}
refused "kvt-sim: The log file $WORK/old.csv already exists; it is not overwritten." \
    --record "$WORK/new.trace" --log "$WORK/old.csv"
refused "kvt-sim: The recording file $WORK/link.trace is a symbolic link; it is not followed." \
    --log "$WORK/new.csv" --record "$WORK/link.trace"
[ "$(cat "$WORK/old.csv")" = "an earlier run" ] || fail "the existing log was changed"
[ ! -e "$WORK/elsewhere" ] || fail "the link was followed"
[ ! -e "$WORK/new.trace" ] && [ ! -e "$WORK/new.csv" ] || fail "a refused start left a new file behind"

# --- Two runs with both files -----------------------------------------------------------------------------
launch "$APP_DIR" ./kvt-sim --log "$WORK/run.csv" --record "$WORK/run.trace"
main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
click_at "$main" 269 320  # "show": the lower block with the totals
wait_size "$main" 567x448
timeout 5 sh -c 'while :; do :; done' &
click_at "$main" 388 292  # Start
sleep 4.5
click_at "$main" 452 292  # Stop
sleep 1
click_at "$main" 388 292  # Start: a second run into the same files
sleep 2.6
click_at "$main" 452 292  # Stop
sleep 1
shown=$(readout "$main" 436 386)  # TSC clk, as the window shows it at the end
close_window "$main"
expect_exit 0
stat -c '%a' "$WORK/run.csv" "$WORK/run.trace" | sort -u | grep -qx 644 || fail "the files are not mode 0644"

tr -d '\r' <"$WORK/run.csv" >"$WORK/log"
"$REPLAY" --csv "$WORK/run.trace" >"$WORK/replayed.crlf" || fail "kvt-replay refused the recording"
tr -d '\r' <"$WORK/replayed.crlf" >"$WORK/replayed"
grep -c $'\r$' "$WORK/run.csv" | grep -qx "$(wc -l <"$WORK/run.csv")" || fail "the log's lines do not all end CRLF"
echo "log:" && cat "$WORK/log"
echo "recording:" && cat "$WORK/run.trace"
ticks=$(($(wc -l <"$WORK/log") - 1))
[ "$ticks" -ge 7 ] || fail "only $ticks rows for two runs"
[ "$(head -n 1 "$WORK/log")" = "time,$(head -n 1 "$WORK/replayed")" ] || fail "the headers differ"
[ "$(wc -l <"$WORK/replayed")" = "$(wc -l <"$WORK/log")" ] || fail "kvt-replay printed another number of rows"
# Field for field: the read-outs, bars and status exactly; the elapsed time of the log is the wall clock's,
# kvt-replay's is the timer's schedule, so those agree within a share of a tick.
diff <(tail -n +2 "$WORK/log" | cut -d, -f3-) <(tail -n +2 "$WORK/replayed" | cut -d, -f2-) ||
    fail "the log's figures differ from kvt-replay's"
paste -d, <(tail -n +2 "$WORK/log" | cut -d, -f2) <(tail -n +2 "$WORK/replayed" | cut -d, -f1) |
    awk -F, '{ d = $1 - $2; if (d < 0) d = -d; if (d > 0.3) { print "elapsed " $1 " vs " $2; bad = 1 } } END { exit bad }' ||
    fail "the elapsed times disagree"
tail -n +2 "$WORK/log" | grep -Evq '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{3}[+-][0-9]{2}:[0-9]{2},' &&
    fail "a wall-clock time is not ISO 8601 with milliseconds and offset"
# A run's first tick comes one interval (781 ms) after its Start, the next ones an interval apart.
[ "$(tail -n +2 "$WORK/log" | cut -d, -f2 | awk '$1 < 1.17' | wc -l)" = 2 ] ||
    fail "the elapsed time does not restart at each Start"
[ "$(tail -n 1 "$WORK/log" | cut -d, -f13)" = "$shown" ] || fail "the log's last TSC clk is not the window's [$shown]"
tail -n +2 "$WORK/log" | cut -d, -f17 | grep -vqx ok && fail "a tick did not end ok"
[ "$(grep -c '^start ' "$WORK/run.trace")" = 2 ] && [ "$(grep -c '^stop$' "$WORK/run.trace")" = 2 ] ||
    fail "the recording does not hold two runs"

# --- The plot: the log, and kvt-replay's table of the recording, each become a PNG of the three charts -------
PLOT="$KVT_SOURCE_DIR/tools/plot/kvt-plot"
"$PLOT" "$WORK/run.csv" "$SHOTS/plot-log.png" || fail "kvt-plot failed on the log"
"$PLOT" "$WORK/replayed.crlf" "$SHOTS/plot-replayed.png" || fail "kvt-plot failed on kvt-replay's table"
for png in plot-log plot-replayed; do
    [ "$(identify -format '%m %wx%h' "$SHOTS/$png.png")" = "PNG 1200x900" ] || fail "$png.png is not the plot"
done
code=0
"$PLOT" "$WORK/run.trace" "$WORK/not.png" >"$WORK/plot.out" 2>&1 || code=$?
[ "$code" = 1 ] && grep -q "is not a KVT log" "$WORK/plot.out" || fail "kvt-plot took a recording for a log: $(cat "$WORK/plot.out")"
# A file that is not there is named as such, not as a file of the wrong kind.
code=0
"$PLOT" "$WORK/no such.csv" "$WORK/not.png" >"$WORK/plot.out" 2>&1 || code=$?
[ "$code" = 1 ] && [ "$(cat "$WORK/plot.out")" = "kvt-plot: $WORK/no such.csv: no such file" ] ||
    fail "kvt-plot on a missing file: $code $(cat "$WORK/plot.out")"

# --- A write error in the middle of a run: one box, and the measurement goes on -------------------------------
# A file-size limit of 1 KiB: the log's header and a few rows fit, then a write fails (EFBIG, as a full disk
# fails with ENOSPC); the recording's shorter lines fit for the whole test.
launch "$APP_DIR" bash -c "ulimit -f 1; trap '' XFSZ; exec ./kvt-sim --log '$WORK/small.csv' --record '$WORK/small.trace'"
main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
click_at "$main" 388 292  # Start
box=$(wait_window '^KVT$' 30)
sleep 0.3
screenshot "$box" write-error
expect_box "$box" KVT "Cannot write to the log file $WORK/small.csv: File too large. Nothing more is written to it; the measurement goes on."
before=$(grep -c '^tick ' "$WORK/small.trace")
sleep 1.7
during=$(grep -c '^tick ' "$WORK/small.trace")
[ "$during" -gt "$before" ] || fail "no tick while the box was open"
press_key "$box" Return
wait_window_gone '^KVT$'
sleep 2.5
xdotool search --onlyvisible --name '^KVT$' >/dev/null 2>&1 && fail "the write error was shown again"
after=$(grep -c '^tick ' "$WORK/small.trace")
[ "$after" -gt "$during" ] || fail "the measurement stopped after the write error ($before, $during, $after ticks): $(cat "$WORK/small.trace")"
click_at "$main" 452 292  # Stop
close_window "$main"
expect_exit 0
[ "$(tail -c 2 "$WORK/small.csv" | od -An -c | tr -d ' ')" = '\r\n' ] || fail "the log does not end with a whole row"
rows=$(($(wc -l <"$WORK/small.csv") - 1))
[ "$rows" -ge 1 ] && [ "$rows" -lt "$before" ] || fail "the log has $rows rows for $before ticks before the error"
diff <(tail -n +2 "$WORK/small.csv" | tr -d '\r' | cut -d, -f3-) \
    <("$REPLAY" --csv "$WORK/small.trace" | tr -d '\r' | tail -n +2 | head -n "$rows" | cut -d, -f2-) ||
    fail "the rows kept before the error differ from kvt-replay's"
echo "PASS"

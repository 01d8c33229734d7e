#!/usr/bin/env bash
# kvt-sim measures: Start, a few ticks with the machine under load, plausible figures in the read-outs,
# Stop keeps them; a screenshot of the running window.
source "$(dirname "$0")/lib.sh"
start_xvfb

# Succeeds when $1 is a number within [$2, $3].
within() {
    awk -v v="$1" -v lo="$2" -v hi="$3" 'BEGIN { exit !(v ~ /^-?[0-9.]+(E-?[0-9]+)?$/ && v + 0 >= lo && v + 0 <= hi) }'
}

launch "$APP_DIR" ./kvt-sim
main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
wait_size "$main" 567x338
click_at "$main" 269 320  # "show": the lower block with the totals
wait_size "$main" 567x448

# The processors the window's thread may run on: all of them before Start, one during the run, all again
# after Stop.
program=$(pgrep -P "$APP_PID" -x kvt-sim) || fail "kvt-sim is not running"
allowed() { awk '/^Cpus_allowed_list:/ { print $2 }' "/proc/$program/status"; }
before=$(allowed)

# Keep one processor busy so the charts have something to show.
timeout 8 sh -c 'while :; do :; done' &
burner=$!
click_at "$main" 388 292  # Start
sleep 4.5                 # about five ticks at the initial 770 ms
screenshot "$main" main-running
during=$(allowed)
[[ "$during" =~ ^[0-9]+$ ]] || fail "during the run the thread may use processors [$during], not one"

usage=$(readout "$main" 84 250)
rate=$(readout "$main" 436 250)
turbo=$(readout "$main" 84 290)
frequency=$(readout "$main" 260 290)
tsc=$(readout "$main" 436 386)
echo "usage=$usage rate=$rate turbo=$turbo frequency=$frequency tsc=$tsc"
within "$usage" 0 100 || fail "CPU usage [$usage] is not a percentage"
# The measured processor runs kvt-sim itself, so it is never seen fully halted: a rate, not NAN.
within "$rate" 0 100 || fail "CPU rate [$rate] is not a percentage"
within "$turbo" 1 2 || fail "Turbo [$turbo] is not a ratio from 1 to 2"
within "$frequency" 2700 3100 || fail "CPU frequency [$frequency] is not near the simulated 2900 MHz"
within "$tsc" 1E9 1E11 || fail "TSC clk [$tsc] is not the run's time-stamp total"

click_at "$main" 452 292  # Stop
kill "$burner" 2>/dev/null || true
sleep 1.6                 # two intervals: no tick may change the read-outs now
[ "$(allowed)" = "$before" ] || fail "after Stop the thread may use [$(allowed)], not [$before] as before"
after=$(readout "$main" 436 386)
[ "$after" = "$(readout "$main" 436 386)" ] || fail "TSC clk still changes after Stop"
within "$after" 1E9 1E11 || fail "TSC clk [$after] was not kept after Stop"

close_window "$main"
expect_exit 0
echo "PASS"

#!/usr/bin/env bash
# A machine whose kernel refuses the register writes (as under Secure Boot lockdown): Start shows the error
# and the window stays idle, Start enabled and Stop disabled; nothing measures.
source "$(dirname "$0")/lib.sh"
start_xvfb

launch "$APP_DIR" env KVT_SIM_WRITES_FAIL=1 ./kvt-sim
main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
wait_size "$main" 567x338
click_at "$main" 388 292  # Start
box=$(wait_window '^KVT$')
sleep 0.3
screenshot "$box" write-failure-error
expect_box "$box" KVT "Can't write the performance counter registers"
press_key "$box" Return
wait_window_gone '^KVT$'
sleep 1.6  # two ticks at the initial interval, had the timer started
screenshot "$main" write-failure-idle

# Idle: Start takes a click again and shows the error again (a running window would have Start disabled).
click_at "$main" 388 292
box=$(wait_window '^KVT$')
press_key "$box" Return
wait_window_gone '^KVT$'
close_window "$main"
expect_exit 0
echo "PASS"

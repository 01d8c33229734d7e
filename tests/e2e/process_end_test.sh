#!/usr/bin/env bash
# Every way the process ends: SIGTERM, SIGHUP and SIGINT end it as closing the main window does (exit code
# 0, the driver connection torn down), idle, during a run and while a message box waits; a lost X server
# ends it with the teardown and a message; a killed kvt's registration is recovered by the next start,
# while a live one still refuses a second instance.
source "$(dirname "$0")/lib.sh"
start_xvfb

# The program itself: launch runs it as a child of a subshell.
program_pid() {
    local pid="" i
    for i in $(seq 1 50); do
        pid=$(pgrep -P "$APP_PID" | head -n 1 || true)
        [ -n "$pid" ] && break
        sleep 0.1
    done
    [ -n "$pid" ] || fail "the program's process was not found"
    echo "$pid"
}

# kvt-sim, idle and measuring, ended by each signal.
for signal in TERM HUP INT; do
    for phase in idle running; do
        : >"$WORK/exit"
        launch "$APP_DIR" ./kvt-sim
        main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
        if [ "$phase" = running ]; then
            click_at "$main" 388 292  # Start
            sleep 1.5
        fi
        kill -s "$signal" "$(program_pid)"
        expect_exit 0 10
        wait_window_gone '^KORVALENT' 5
        echo "kvt-sim, $phase, SIG$signal: exit 0"
    done
done

# Two signals in a row, the second 1 to 10 ms after the first, during a run: still the normal end, exit 0.
for gap in 0.001 0.002 0.005 0.01; do
    : >"$WORK/exit"
    launch "$APP_DIR" ./kvt-sim
    main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
    click_at "$main" 388 292  # Start
    sleep 0.8
    pid=$(program_pid)
    kill -s TERM "$pid"
    sleep "$gap"
    kill -s INT "$pid" 2>/dev/null || true
    expect_exit 0 10
    echo "kvt-sim, SIGTERM then SIGINT ${gap}s later: exit 0"
done

# A signal that comes before the program could have a handler (sent to the process while it was blocked,
# and inherited pending through exec) ends the start-up the same way, before any window is shown.
: >"$WORK/exit"
launch "$APP_DIR" python3 -c 'import os, signal
signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGTERM})
os.kill(os.getpid(), signal.SIGTERM)
os.execv("./kvt-sim", ["./kvt-sim"])'
expect_exit 0 20
xdotool search --onlyvisible --name '^KORVALENT' >/dev/null 2>&1 && fail "a window stayed after an early SIGTERM"
echo "kvt-sim, SIGTERM pending from before main: exit 0"

# A box open before the message loop runs (the processor refusal) is no hiding place from a signal.
: >"$WORK/exit"
launch "$APP_DIR" env KVT_SIM_VENDOR=AuthenticAMD ./kvt-sim
wait_window '^Fatal error$' >/dev/null
kill -s TERM "$(program_pid)"
expect_exit 0 10
echo "kvt-sim, refusal box open, SIGTERM: exit 0"

# The X server goes away during a run: the process ends, says why, and does not abort.
: >"$WORK/exit"
launch "$APP_DIR" ./kvt-sim
main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
click_at "$main" 388 292
sleep 1
kill "$XVFB_PID"
wait "$XVFB_PID" 2>/dev/null || true
XVFB_PID=""
expect_exit 1 10
grep -q "X11 connection broke" "$WORK/app.log" || fail "no message about the lost X server"
grep -q "the driver connection is torn down" "$WORK/app.log" || fail "no teardown on the lost X server"
echo "kvt-sim, X server killed: exit 1 with: $(paste -sd' ' "$WORK/app.log")"
start_xvfb

# The real kvt, on a processor it refuses, holds its registration while the refusal box waits: its helper
# (the child that keeps root) owns the registration, and the window runs as nobody. Each run is isolated in a
# private mount namespace: a tmpfs registry on /run/kvt, stand-in msr device files, and a stand-in rdpmc
# setting, so that nothing of the machine's own is touched.
real_vendor=$(awk -F': ' '/^vendor_id/ { print $2; exit }' /proc/cpuinfo)
if [ "$(id -u)" -ne 0 ] || [ "$real_vendor" = "GenuineIntel" ] || [ ! -d /dev/cpu/0 ] ||
    ! unshare -m true 2>/dev/null; then
    echo "SKIP: the real kvt's ends need root, mount namespaces and a processor that is not Intel's"
    echo "PASS"
    exit 0
fi

# The driver image in a folder that only root can change (the temporary folder is everyone's).
mkdir -p /run/kvt
source "$(dirname "$0")/../support/root_only_scratch.sh"
REAL=$(root_only_scratch process-end)
"$KVT_FAKE_MODULE" >"$REAL/msr.sys"
chmod 0644 "$REAL/msr.sys"
cpus=$(cd /dev/cpu && ls -d [0-9]* | paste -sd' ')
unshare -m --propagation private sh -c '
    mount -t tmpfs -o mode=0700 kvt-test /run/kvt &&
    mount -t tmpfs kvt-test /dev/cpu &&
    for n in $1; do mkdir "/dev/cpu/$n" && : >"/dev/cpu/$n/msr"; done &&
    mount -t tmpfs kvt-test /sys/bus/event_source/devices &&
    mkdir /sys/bus/event_source/devices/cpu && echo 1 >/sys/bus/event_source/devices/cpu/rdpmc &&
    exec sleep 3600' sh "$cpus" &
HOLDER=$!
stop_holder() {
    kill "$HOLDER" 2>/dev/null || true
    rm -rf "$REAL"
    cleanup
}
trap stop_holder EXIT
NS="/proc/$HOLDER/root"
for _ in $(seq 1 50); do
    [ -f "$NS/sys/bus/event_source/devices/cpu/rdpmc" ] && break
    sleep 0.1
done
[ -f "$NS/sys/bus/event_source/devices/cpu/rdpmc" ] || fail "the private mount namespace was not set up"
REG="$NS/run/kvt/services/MSR"
KNOB="$NS/sys/bus/event_source/devices/cpu/rdpmc"

launch_kvt() {
    : >"$WORK/exit"
    launch "$REAL" nsenter -t "$HOLDER" -m --wd="$REAL" -- env SUDO_UID=65534 SUDO_GID=65534 "$APP_DIR/kvt" --counters msr
    KVT_BOX=$(wait_window '^Fatal error$')
    KVT_PID=$(program_pid)
    HELPER_PID=$(pgrep -P "$KVT_PID") || fail "kvt ($KVT_PID) has no helper"
    [ "$(cut -d' ' -f1 "$REG/owner")" = "$HELPER_PID" ] ||
        fail "the registration does not name kvt's helper ($HELPER_PID) as owner"
}

# Whether the running service permitted user-mode RDPMC depends on how this kernel answers the stand-in
# load (a kernel without module loading lets the device decide, and the service runs). If it did, the
# setting is 2 while kvt runs and the old one is saved in the registration.
expect_running_rdpmc() {
    if [ -e "$REG/rdpmc" ]; then
        [ "$(cat "$KNOB")" = 2 ] && [ "$(cat "$REG/rdpmc")" = 1 ] ||
            fail "running: rdpmc is $(cat "$KNOB"), saved $(cat "$REG/rdpmc"); expected 2, saved 1"
    else
        [ "$(cat "$KNOB")" = 1 ] || fail "a service that did not run changed rdpmc to $(cat "$KNOB")"
    fi
}

for signal in TERM HUP INT; do
    launch_kvt
    expect_running_rdpmc
    kill -s "$signal" "$KVT_PID"
    expect_exit 0 10
    [ -e "$REG" ] && fail "SIG$signal left the MSR registration behind"
    [ "$(cat "$KNOB")" = 1 ] || fail "SIG$signal left rdpmc at $(cat "$KNOB")"
    echo "kvt, refusal box open, SIG$signal: exit 0, nothing registered, rdpmc back to 1"
done

# Killed outright, window and helper at once: the registration stays, and so does the setting it changed
# (where the service did not run here, the test writes what a run leaves). The next start restores the saved
# setting before its own service saves one, goes on, and owns the registration.
launch_kvt
kill -s KILL "$HELPER_PID" "$KVT_PID"
expect_exit 137 10
[ -d "$REG" ] || fail "the killed kvt's registration is not there"
if [ ! -e "$REG/rdpmc" ]; then
    echo 1 >"$REG/rdpmc"
    echo 2 >"$KNOB"
fi
[ "$(cat "$KNOB")" = 2 ] || fail "the killed kvt's rdpmc setting is $(cat "$KNOB")"
launch_kvt
expect_running_rdpmc
echo "kvt after kill -9: the next start recovered the registration and the saved rdpmc setting"

# That kvt still runs: a second one is refused with "Can't create service" and changes nothing of it.
owner_before=$(cat "$REG/owner")
first_pid=$KVT_PID
first_box=$KVT_BOX
(cd "$REAL" && nsenter -t "$HOLDER" -m --wd="$REAL" -- env SUDO_UID=65534 SUDO_GID=65534 "$APP_DIR/kvt" --counters msr \
    >"$WORK/second.log" 2>&1 && code=0 || code=$?; echo "$code" >"$WORK/second.exit") &
second_box=$(wait_window '^Error$')
expect_box "$second_box" Error "Can't create service"
press_key "$second_box" Return
for _ in $(seq 1 100); do [ -s "$WORK/second.exit" ] && break; sleep 0.1; done
[ "$(cat "$WORK/second.exit" 2>/dev/null)" = 1 ] ||
    fail "the second kvt did not end with exit code 1: $(cat "$WORK/second.exit" "$WORK/second.log" 2>&1)"
[ "$(cat "$REG/owner")" = "$owner_before" ] || fail "the second kvt changed the first one's registration"
kill -0 "$first_pid" || fail "the first kvt is gone"
echo "kvt, a second instance while one runs: Can't create service, the first untouched"
expect_running_rdpmc
press_key "$first_box" Return
expect_exit 1
[ -e "$REG" ] && fail "kvt left the MSR registration behind"
[ "$(cat "$KNOB")" = 1 ] || fail "kvt left rdpmc at $(cat "$KNOB")"

# The X server goes away while kvt holds its registration: the teardown still runs.
launch_kvt
kill "$XVFB_PID"
wait "$XVFB_PID" 2>/dev/null || true
XVFB_PID=""
expect_exit 1 10
[ -e "$REG" ] && fail "the lost X server left the MSR registration behind"
[ "$(cat "$KNOB")" = 1 ] || fail "the lost X server left rdpmc at $(cat "$KNOB")"
grep -q "the driver connection is torn down" "$WORK/app.log" || fail "no teardown message"
echo "kvt, X server killed: exit 1, nothing registered"
echo "PASS"

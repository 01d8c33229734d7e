#!/usr/bin/env bash
# The driver connection's messages in the whole program: each box captioned "Error", dismissed with a key
# press, exit code 1 (a start that failed), and nothing left registered.
source "$(dirname "$0")/lib.sh"
start_xvfb

# Starts "$@" from folder $1 and expects the "Error" box showing $2; saves a screenshot named $3.
expect_driver_error() {
    local folder=$1 text=$2 shot=$3
    shift 3
    : >"$WORK/exit"
    launch "$folder" "$@"
    local box
    box=$(wait_window '^Error$')
    sleep 0.3
    screenshot "$box" "$shot"
    expect_box "$box" Error "$text"
    if xdotool search --onlyvisible --name '^KORVALENT' >/dev/null 2>&1; then
        fail "a main window opened"
    fi
    press_key "$box" Return
    expect_exit 1
}

# kvt-sim from a folder without msr.sys, and from one where msr.sys is a directory.
empty="$WORK/empty"
mkdir -p "$empty" "$WORK/dir/msr.sys"
# The box names the folders it looked in (the current one, then kvt-sim's installed one) and the way that
# needs no image, below the message itself.
prefix=$(sed -n 's/^CMAKE_INSTALL_PREFIX:PATH=//p' "$KVT_BINARY_DIR/CMakeCache.txt")
datadir=$(sed -n 's/^CMAKE_INSTALL_DATADIR:PATH=//p' "$KVT_BINARY_DIR/CMakeCache.txt")
[[ "$datadir" == /* ]] || datadir="$prefix/${datadir:-share}"
not_found() {
    echo "MSR Driver file not found|Looked for msr.sys in $1 (the current folder) and $datadir/kvt-sim.|--counters perf counts without a driver image."
}
expect_driver_error "$empty" "$(not_found "$empty")" driver-file-not-found "$APP_DIR/kvt-sim"
expect_driver_error "$WORK/dir" "$(not_found "$WORK/dir")" driver-file-is-directory "$APP_DIR/kvt-sim"

# kvt on this machine: a root-owned driver image, but no msr device for it to provide.
if [ "$(id -u)" -eq 0 ] && [ ! -e /dev/cpu/0/msr ]; then
    registry=/run/kvt/services/MSR
    [ -e "$registry" ] && fail "a stale MSR registration exists before the test: $registry"
    mkdir -p "$WORK/real"
    printf 'not a kernel module\n' >"$WORK/real/msr.sys"
    chmod 0644 "$WORK/real/msr.sys"
    expect_driver_error "$WORK/real" "Can't create virtual device" no-virtual-device "$APP_DIR/kvt" --counters msr
    [ -e "$registry" ] && fail "kvt left the MSR registration behind"
else
    echo "SKIP: kvt on the real machine needs root and a machine without /dev/cpu/0/msr"
fi
echo "PASS"

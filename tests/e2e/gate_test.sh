#!/usr/bin/env bash
# A processor that is not Intel family 6 is refused: the message box, found by its caption and dismissed
# with a key press; no main window; exit code 1 (a start that failed).
source "$(dirname "$0")/lib.sh"
start_xvfb

refuse() {
    local vendor=$1 signature=$2
    : >"$WORK/exit"
    launch "$APP_DIR" env KVT_SIM_VENDOR="$vendor" KVT_SIM_SIGNATURE="$signature" ./kvt-sim
    local box
    box=$(wait_window '^Fatal error$')
    sleep 0.3
    screenshot "$box" "refusal-$vendor-$signature"
    expect_box "$box" "Fatal error" "This program supports ONLY|Intel Intel Core XX processors"
    if xdotool search --onlyvisible --name '^KORVALENT' >/dev/null 2>&1; then
        fail "a main window opened for $vendor $signature"
    fi
    press_key "$box" Return
    expect_exit 1
}

refuse AuthenticAMD 0x00A20F10
refuse GenuineIntel 0x00000F29  # family 15

# kvt on this machine, with the real CPUID. Its driver connection comes first and needs an msr device for
# every online processor; a machine without the msr driver gets stand-in files for the length of the test
# (removed again on exit), so that the start-up reaches the gate.
real_vendor=$(awk -F': ' '/^vendor_id/ { print $2; exit }' /proc/cpuinfo)
if [ "$(id -u)" -eq 0 ] && [ "$real_vendor" != "GenuineIntel" ] && [ -d /dev/cpu/0 ]; then
    made=()
    remove_stand_ins() { rm -f "${made[@]}"; cleanup; }
    trap remove_stand_ins EXIT
    for folder in /dev/cpu/[0-9]*; do
        if [ ! -e "$folder/msr" ]; then
            : >"$folder/msr"
            made+=("$folder/msr")
        fi
    done
    mkdir -p "$WORK/real"
    printf 'not a kernel module\n' >"$WORK/real/msr.sys"
    chmod 0644 "$WORK/real/msr.sys"
    : >"$WORK/exit"
    launch "$WORK/real" "$APP_DIR/kvt" --counters msr
    box=$(wait_window '^Fatal error$')
    expect_box "$box" "Fatal error" "This program supports ONLY|Intel Intel Core XX processors"
    press_key "$box" Return
    expect_exit 1
    [ -e /run/kvt/services/MSR ] && fail "kvt left the MSR registration behind"
else
    echo "SKIP: kvt's own refusal needs root on a processor that is not Intel's"
fi
echo "PASS"

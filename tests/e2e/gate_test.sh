#!/usr/bin/env bash
# A processor that is not Intel family 6 is refused: the message box, found by its caption and dismissed
# with a key press; no main window; exit code 0.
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
    expect_exit 0
}

refuse AuthenticAMD 0x00A20F10
refuse GenuineIntel 0x00000F29  # family 15
echo "PASS"

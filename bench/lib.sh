# Shared by the bench scripts that run a program under an Xvfb of their own.
# shellcheck shell=bash

# bench_start_xvfb FIRST LAST LOG [SIZE]: starts Xvfb on the first free display from FIRST to LAST, logging
# to LOG, with a screen of SIZE (default 1280x1024); sets xvfb_pid and exports DISPLAY. Non-zero when no
# display was free.
bench_start_xvfb() {
    local n
    for n in $(seq "$1" "$2"); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 "${4:-1280x1024}x24" -nolisten tcp -noreset >"$3" 2>&1 &
        xvfb_pid=$!
        for _ in $(seq 1 50); do
            xdpyinfo -display ":$n" >/dev/null 2>&1 && break
            sleep 0.1
        done
        export DISPLAY=":$n"
        return 0
    done
    return 1
}

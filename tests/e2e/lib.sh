# Helpers for the whole-program tests: a private Xvfb, finding windows, real X input, screenshots.
# shellcheck shell=bash
set -euo pipefail

: "${KVT_BINARY_DIR:?run through ctest}"
APP_DIR="$KVT_BINARY_DIR/app"
SHOTS="$KVT_BINARY_DIR/screenshots"
mkdir -p "$SHOTS"
WORK=$(mktemp -d)
export XDG_RUNTIME_DIR="$WORK/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
XVFB_PID=""
APP_PID=""

fail() {
    echo "FAIL: $*" >&2
    if [ -s "$WORK/app.log" ]; then
        echo "--- the program's output:" >&2
        cat "$WORK/app.log" >&2
    fi
    exit 1
}

cleanup() {
    if [ -n "$APP_PID" ]; then
        pkill -P "$APP_PID" 2>/dev/null || true
        kill "$APP_PID" 2>/dev/null || true
    fi
    [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null && wait "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT

# Starts Xvfb on the first free display from :90 on and exports DISPLAY. $1: the screen's size
# (default 1280x1024).
start_xvfb() {
    local n size=${1:-1280x1024}
    for n in $(seq 90 140); do
        [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] && continue
        Xvfb ":$n" -screen 0 "${size}x24" -nolisten tcp -noreset >"$WORK/xvfb.log" 2>&1 &
        XVFB_PID=$!
        local i
        for i in $(seq 1 50); do
            if xdpyinfo -display ":$n" >/dev/null 2>&1; then
                export DISPLAY=":$n"
                return 0
            fi
            kill -0 "$XVFB_PID" 2>/dev/null || break
            sleep 0.1
        done
        XVFB_PID=""
    done
    fail "could not start Xvfb"
}

# Prints the id of the first visible window whose name matches the regular expression, waiting up to
# $2 seconds (default 20).
wait_window() {
    local pattern=$1 timeout=${2:-20} id="" i
    for i in $(seq 1 $((timeout * 10))); do
        id=$(xdotool search --onlyvisible --name "$pattern" 2>/dev/null | head -n 1 || true)
        if [ -n "$id" ]; then
            echo "$id"
            return 0
        fi
        sleep 0.1
    done
    fail "no window named /$pattern/ within ${timeout}s"
}

# Waits until no visible window matches.
wait_window_gone() {
    local pattern=$1 timeout=${2:-20} i
    for i in $(seq 1 $((timeout * 10))); do
        xdotool search --onlyvisible --name "$pattern" >/dev/null 2>&1 || return 0
        sleep 0.1
    done
    fail "window /$pattern/ still there after ${timeout}s"
}

# "WIDTHxHEIGHT" of a window.
window_size() {
    local WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(WIDTH|HEIGHT)=')"
    echo "${WIDTH}x${HEIGHT}"
}

# "X,Y" of a window's top-left corner.
window_position() {
    local X Y
    eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y)=')"
    echo "${X},${Y}"
}

# Waits until the window has the given size.
wait_size() {
    local id=$1 want=$2 i got=""
    for i in $(seq 1 50); do
        got=$(window_size "$id")
        [ "$got" = "$want" ] && return 0
        sleep 0.1
    done
    fail "window $id is $got, expected $want"
}

# A real left click at client coordinates of a window.
click_at() {
    xdotool mousemove --window "$1" "$2" "$3" click 1
    sleep 0.3
}

double_click_at() {
    xdotool mousemove --window "$1" "$2" "$3" click --repeat 2 --delay 80 1
    sleep 0.3
}

# Focuses a window and presses a key there (real key events through XTEST).
press_key() {
    xdotool windowfocus --sync "$1" 2>/dev/null || xdotool windowfocus "$1"
    sleep 0.2
    xdotool key "$2"
}

screenshot() {
    import -window "$1" "$SHOTS/$2.png"
    echo "screenshot: $SHOTS/$2.png"
}

# Starts an executable in the background from a folder; its exit code lands in $WORK/exit.
launch() {
    local folder=$1
    shift
    # errexit off in the subshell: a non-zero exit code is recorded, not the end of the subshell. The code
    # lands whole (written aside, then renamed), and an earlier launch's code is gone before this one starts.
    rm -f "$WORK/exit"
    (cd "$folder" && set +e && "$@" >"$WORK/app.log" 2>&1; echo $? >"$WORK/exit.new" && mv "$WORK/exit.new" "$WORK/exit") &
    APP_PID=$!
}

# Waits for the launched program to end and checks its exit code.
expect_exit() {
    local want=$1 timeout=${2:-30} i
    for i in $(seq 1 $((timeout * 10))); do
        if [ -s "$WORK/exit" ]; then
            local got
            got=$(cat "$WORK/exit")
            APP_PID=""
            [ "$got" = "$want" ] || { cat "$WORK/app.log" >&2; fail "exit code $got, expected $want"; }
            return 0
        fi
        sleep 0.1
    done
    fail "the program did not end within ${timeout}s"
}

# Asks a window to close as a window manager would (WM_DELETE_WINDOW).
close_window() {
    "$KVT_X_CLOSE" "$1"
}

# Empties the clipboard (a placeholder that xclip serves until another program takes the clipboard).
ClipboardPlaceholder="<nothing copied>"
clear_clipboard() {
    printf '%s' "$ClipboardPlaceholder" | xclip -i -selection clipboard >/dev/null 2>&1
}

# Waits up to $1 tenths of a second until a program has copied something, and prints it; status 1 when
# nothing came.
try_copied_text() {
    local i text
    for i in $(seq 1 "$1"); do
        text=$(xclip -o -selection clipboard 2>/dev/null || true)
        if [ -n "$text" ] && [ "$text" != "$ClipboardPlaceholder" ]; then
            printf '%s\n' "$text" | tr -d '\r'
            return 0
        fi
        sleep 0.1
    done
    return 1
}

# The text of a read-out, as the edit copies it (click, select all, Ctrl+C). A tick that rewrites the
# read-out between the selection and the copy clears the selection, so that is tried again.
readout() {
    local id=$1 x=$2 y=$3 attempt
    for attempt in 1 2 3 4 5 6; do
        clear_clipboard
        click_at "$id" "$x" "$y"
        xdotool key ctrl+a ctrl+c
        try_copied_text 10 && return 0
    done
    fail "read-out at $x,$y copied nothing"
}

copied_text() {
    try_copied_text 50 || fail "nothing was copied to the clipboard"
}

# The text of a message box as the box itself copies it (Ctrl+C): caption, text and buttons.
box_text() {
    clear_clipboard
    press_key "$1" ctrl+c
    copied_text
}

# Fails unless the message box shows the caption and text given (text lines joined by '|').
expect_box() {
    local id=$1 caption=$2 text=$3 copied joined
    copied=$(box_text "$id")
    joined=$(printf '%s\n' "$copied" | grep -v -- '^---' | paste -sd'|')
    [ "$joined" = "$caption|$text|OK" ] || fail "box shows [$joined], expected [$caption|$text|OK]"
}

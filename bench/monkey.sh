#!/usr/bin/env bash
# Monkey run (not a test; minutes long): random clicks, double clicks and key presses on kvt-sim's real
# windows under Xvfb, best with the sanitizer build. The program must stay up, show at most one message box
# at a time, and end with exit code 0 when its main window is closed at the end.
#
#   bench/monkey.sh [BUILD_DIR] [MINUTES] [SEED]      (defaults: build/asan, 3, 1)
set -euo pipefail
source "$(dirname "$0")/lib.sh"

build=${1:-build/asan}
minutes=${2:-3}
seed=${3:-1}
root=$(cd "$(dirname "$0")/.." && pwd)
app="$build/app/kvt-sim"
close_tool="$build/tests/e2e/kvt_x_close"
[ -x "$app" ] && [ -x "$close_tool" ] || { echo "build $build first (with its tests)" >&2; exit 1; }
app=$(cd "$(dirname "$app")" && pwd)/kvt-sim
close_tool=$(cd "$(dirname "$close_tool")" && pwd)/kvt_x_close

work=$(mktemp -d)
xvfb_pid=""
app_pid=""
finish() {
    [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null || true
    [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap finish EXIT
fail() {
    echo "FAIL: $*" >&2
    echo "--- the program's output:" >&2
    cat "$work/app.log" >&2 || true
    exit 1
}

bench_start_xvfb 200 249 "$work/xvfb.log" || fail "could not start Xvfb"
export XDG_RUNTIME_DIR="$work/runtime"
mkdir -m 0700 "$XDG_RUNTIME_DIR"
export LSAN_OPTIONS="suppressions=$root/tests/lsan.supp:print_suppressions=0"

(cd "$(dirname "$app")" && set +e && ./kvt-sim >"$work/app.log" 2>&1; echo $? >"$work/exit") &
launcher=$!
main=""
for _ in $(seq 1 300); do
    main=$(xdotool search --onlyvisible --name '^KORVALENT' 2>/dev/null | head -n 1 || true)
    [ -n "$main" ] && break
    sleep 0.1
done
[ -n "$main" ] || fail "no main window"
app_pid=$(pgrep -P "$launcher" | head -n 1)

# The program's visible dialog windows: its message boxes (menus and tool tips are other window types).
boxes() {
    local id
    for id in $(xdotool search --onlyvisible --pid "$app_pid" --name '.*' 2>/dev/null || true); do
        xprop -id "$id" _NET_WM_WINDOW_TYPE 2>/dev/null | grep -q _NET_WM_WINDOW_TYPE_DIALOG && echo "$id"
    done
}

RANDOM=$seed
keys=(Return Escape space Tab shift+Tab Left Right Up Down Home End Page_Up Page_Down a 1 9 Delete BackSpace ctrl+c ctrl+a)
actions=0 most_boxes=0 box_closes=0 splash_closes=0
end=$(($(date +%s) + minutes * 60))
while [ "$(date +%s)" -lt "$end" ]; do
    kill -0 "$app_pid" 2>/dev/null || fail "kvt-sim ended during the monkey run after $actions actions"
    mapfile -t open < <(boxes)
    [ "${#open[@]}" -gt "$most_boxes" ] && most_boxes=${#open[@]}
    if [ "${#open[@]}" -gt 1 ]; then
        for id in "${open[@]}"; do
            echo "open: $(xdotool getwindowname "$id") $(xprop -id "$id" _NET_WM_WINDOW_TYPE)" >&2
            mkdir -p "$build/screenshots" && import -window "$id" "$build/screenshots/monkey-box-$id.png" || true
        done
        fail "${#open[@]} message boxes open at once"
    fi
    splash=$(xdotool search --onlyvisible --name '^Form2$' 2>/dev/null | head -n 1 || true)
    if [ "${#open[@]}" -eq 1 ] && [ $((RANDOM % 3)) -eq 0 ]; then
        xdotool windowfocus "${open[0]}" 2>/dev/null && xdotool key Return
        box_closes=$((box_closes + 1))
    elif [ -n "$splash" ] && [ $((RANDOM % 4)) -eq 0 ]; then
        xdotool mousemove --window "$splash" $((RANDOM % 300)) $((RANDOM % 250)) click 1
        splash_closes=$((splash_closes + 1))
    else
        # Anywhere on the largest unfolded window (the fold changes its size as the monkey clicks).
        x=$((RANDOM % 720)) y=$((RANDOM % 460))
        case $((RANDOM % 10)) in
            0 | 1 | 2 | 3) xdotool mousemove --window "$main" "$x" "$y" click 1 ;;
            4 | 5) xdotool mousemove --window "$main" "$x" "$y" click --repeat 2 --delay 80 1 ;;
            6) xdotool mousemove --window "$main" "$x" "$y" click 3 ;;
            *) xdotool key "${keys[RANDOM % ${#keys[@]}]}" ;;
        esac
    fi
    actions=$((actions + 1))
    sleep 0.$((RANDOM % 3))$((RANDOM % 10))
done

# The end: dismiss what is open, then close the main window as a window manager would.
for _ in 1 2 3; do
    for id in $(boxes); do
        xdotool windowfocus "$id" 2>/dev/null && xdotool key Return || true
    done
    sleep 0.3
done
splash=$(xdotool search --onlyvisible --name '^Form2$' 2>/dev/null | head -n 1 || true)
[ -n "$splash" ] && xdotool mousemove --window "$splash" 150 125 click 1 && sleep 0.3
"$close_tool" "$main"
for _ in $(seq 1 300); do
    [ -s "$work/exit" ] && break
    sleep 0.1
done
[ -s "$work/exit" ] || fail "kvt-sim did not end after its main window was closed"
code=$(cat "$work/exit")
app_pid=""
grep -q "ERROR: AddressSanitizer\|runtime error:\|ERROR: LeakSanitizer" "$work/app.log" && fail "a sanitizer report"
[ "$code" = 0 ] || fail "exit code $code"
echo "monkey: $actions actions in $minutes min (seed $seed), $box_closes box dismissals, $splash_closes clicks on the splash, at most $most_boxes box open at once, exit code 0"

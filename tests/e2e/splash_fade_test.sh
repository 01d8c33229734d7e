#!/usr/bin/env bash
# The splash fades in on its own: after the double click that shows it, with no further input, its
# opacity as the X server holds it (_NET_WM_WINDOW_OPACITY) climbs step by step to opaque.
source "$(dirname "$0")/lib.sh"
start_xvfb

# The opacity in 0..255; Qt removes the property at full opacity.
opacity() {
    local value
    value=$(xprop -id "$1" _NET_WM_WINDOW_OPACITY 2>/dev/null | sed -n 's/.* = //p')
    if [ -z "$value" ]; then
        echo 255
    else
        echo $((value * 255 / 4294967295))
    fi
}

launch "$APP_DIR" ./kvt-sim
main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
sleep 0.3
screenshot "$main" main-before-splash
xdotool mousemove --window "$main" 550 250 click --repeat 2 --delay 80 1
splash=$(wait_window '^Form2$' 5)
# From here on nothing but reading: no input reaches the program, nothing else flushes its connection.
seen=()
for _ in $(seq 1 40); do
    seen+=("$(opacity "$splash")")
    [ "${seen[-1]}" = 255 ] && break
    sleep 0.25
done
echo "opacity every 0.25 s: ${seen[*]}"
[ "${seen[0]}" -lt 255 ] || fail "the splash was opaque at once: no fade"
[ "${seen[-1]}" = 255 ] || fail "the splash did not reach full opacity within 10 s: ${seen[*]}"
steps=0
for i in $(seq 1 $((${#seen[@]} - 1))); do
    [ "${seen[i]}" -ge "${seen[i - 1]}" ] || fail "the opacity went back: ${seen[*]}"
    [ "${seen[i]}" -gt "${seen[i - 1]}" ] && steps=$((steps + 1))
done
[ "$steps" -ge 3 ] || fail "the opacity did not climb step by step: ${seen[*]}"
screenshot "$splash" splash-faded-in
# Behind the splash the main window keeps its look (only its input is held back): the strip of chart
# captions above the splash is as it was, not greyed.
screenshot "$main" main-behind-splash
strip() { convert "$SHOTS/$1.png" -crop 560x14+0+6 +repage "$WORK/$1-strip.png"; }
strip main-before-splash
strip main-behind-splash
changed=$(compare -metric AE -fuzz 10% "$WORK/main-before-splash-strip.png" "$WORK/main-behind-splash-strip.png" null: 2>&1) || true
[ "${changed%% *}" -lt 20 ] || fail "the main window looks other behind the splash ($changed pixels of its captions changed)"
click_at "$splash" 150 125
wait_window_gone '^Form2$'
close_window "$main"
expect_exit 0
echo "PASS"

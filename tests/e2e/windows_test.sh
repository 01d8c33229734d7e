#!/usr/bin/env bash
# kvt-sim opens its main window centred, with the caption; the folds change the window's geometry and keep its
# top-left corner; a double click on the bare surface shows the splash (centred), a click on the picture closes it;
# closing the main window ends the program with exit code 0.
source "$(dirname "$0")/lib.sh"
start_xvfb

launch "$APP_DIR" ./kvt-sim
main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
# No window manager under Xvfb: the window's size is its client area.
wait_size "$main" 567x338
corner=$(window_position "$main")
# Centred: (1280 x 1024 - outer size 575 x 372) / 2.
[ "$corner" = "352,326" ] || fail "the main window opened at $corner, not centred at 352,326"
sleep 0.5
screenshot "$main" main-folded

click_at "$main" 552 136  # ">>": the option panel
wait_size "$main" 706x338
click_at "$main" 269 320  # "show": the lower block
wait_size "$main" 706x448
[ "$(window_position "$main")" = "$corner" ] || fail "the folds moved the window from $corner"
sleep 0.3
screenshot "$main" main-unfolded
click_at "$main" 552 136  # "<<"
wait_size "$main" 567x448
click_at "$main" 269 320  # "hide"
wait_size "$main" 567x338

# A double click on a chart does nothing; on the bare surface it opens the splash.
double_click_at "$main" 80 120
sleep 0.5
if xdotool search --onlyvisible --name '^Form2$' >/dev/null 2>&1; then
    fail "a double click on a chart opened the splash"
fi
double_click_at "$main" 550 250
splash=$(wait_window '^Form2$')
wait_size "$splash" 300x250
[ "$(window_position "$splash")" = "490,387" ] || fail "the splash opened at $(window_position "$splash"), not 490,387"
sleep 4.5  # the fade: 256 ticks of the timer
screenshot "$splash" splash
# The main window takes no input while the splash is shown.
click_at "$main" 552 136
sleep 0.3
[ "$(window_size "$main")" = "567x338" ] || fail "the main window took a click while the splash was shown"
click_at "$splash" 150 125
wait_window_gone '^Form2$'
click_at "$main" 552 136  # enabled again
wait_size "$main" 706x338
click_at "$main" 552 136
wait_size "$main" 567x338

close_window "$main"
expect_exit 0
echo "PASS"

#!/usr/bin/env bash
# Where the Processors window opens on a 1920x1080 screen, at scales 1 to 2 with 2 to 256 processors: inside
# the screen and never over the main window, also once the main window's panels are unfolded (">>" and
# "show"), so that its charts, Start and Stop stay in view. Screenshots of the whole screen for each.
source "$(dirname "$0")/lib.sh"
start_xvfb 1920x1080

# "X Y W H" of a window, in the screen's pixels.
rect_of() {
    local X Y WIDTH HEIGHT
    eval "$(xdotool getwindowgeometry --shell "$1" | grep -E '^(X|Y|WIDTH|HEIGHT)=')"
    echo "$X $Y $WIDTH $HEIGHT"
}
# Whether two rectangles "X Y W H" share a pixel.
overlap() {
    local ax ay aw ah bx by bw bh
    read -r ax ay aw ah <<<"$1"
    read -r bx by bw bh <<<"$2"
    [ $((ax < bx + bw && bx < ax + aw && ay < by + bh && by < ay + ah)) = 1 ]
}
inside_screen() {
    local x y w h
    read -r x y w h <<<"$1"
    [ "$x" -ge 0 ] && [ "$y" -ge 0 ] && [ $((x + w)) -le 1920 ] && [ $((y + h)) -le 1080 ]
}
# A left click at a main-window point given in the window's own (unscaled) pixels.
click_scaled() {
    local x y
    x=$(awk -v v="$2" -v s="$4" 'BEGIN { printf "%d", v * s }')
    y=$(awk -v v="$3" -v s="$4" 'BEGIN { printf "%d", v * s }')
    click_at "$1" "$x" "$y"
}

for setting in "2 1" "64 1" "256 1" "2 1.5" "16 1.5" "2 2" "64 2" "256 2"; do
    read -r cpus scale <<<"$setting"
    launch "$APP_DIR" env KVT_SIM_CPUS="$cpus" QT_SCALE_FACTOR="$scale" ./kvt-sim --processors
    main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
    processors=$(wait_window '^Processors$')
    sleep 1.5
    name="place-$cpus-scale$scale"
    m=$(rect_of "$main")
    p=$(rect_of "$processors")
    inside_screen "$p" || fail "$name: the Processors window ($p) leaves the screen"
    overlap "$m" "$p" && fail "$name: the Processors window ($p) covers the main window ($m)"
    # The option panel and the lower block unfolded.
    click_scaled "$main" 552 136 "$scale"
    click_scaled "$main" 269 320 "$scale"
    sleep 0.5
    unfolded=$(rect_of "$main")
    [ "$unfolded" != "$m" ] || fail "$name: the main window did not unfold"
    overlap "$unfolded" "$p" && fail "$name: the unfolded main window ($unfolded) goes under the Processors window ($p)"
    import -window root "$SHOTS/$name.png"
    echo "$name: main $unfolded, Processors $p"
    close_window "$main"
    expect_exit 0
done
echo "processors placement: ok"

#!/usr/bin/env bash
# On a high-density screen (QT_SCALE_FACTOR=2) the window keeps its layout at twice the size, folded and
# unfolded, and the charts are drawn sharp: every chart pixel is a uniform 2 x 2 block of device pixels
# (a smoothed, blurred chart would mix neighbouring colours). Screenshots of both states.
source "$(dirname "$0")/lib.sh"
start_xvfb 2560x1600  # the unfolded window, 1412 x 896, stays on the screen

launch "$APP_DIR" env QT_SCALE_FACTOR=2 ./kvt-sim
main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
wait_size "$main" 1134x676  # 567 x 338, doubled

timeout 8 sh -c 'while :; do :; done' &
burner=$!
click_at "$main" 776 584  # Start (388, 292)
sleep 4.5
click_at "$main" 1104 272  # ">>" (552, 136)
wait_size "$main" 1412x676
click_at "$main" 538 640  # "show" (269, 320)
wait_size "$main" 1412x896
sleep 0.5
screenshot "$main" main-running-scale2
kill "$burner" 2>/dev/null || true

# The three charts (logical 153 x 200 at x = 8, 184, 360, y = 24): each must survive being sampled down
# to one pixel per logical pixel and back up unchanged.
for left in 8 184 360; do
    chart="$WORK/chart-$left.png"
    convert "$SHOTS/main-running-scale2.png" -crop "306x400+$((left * 2))+48" +repage "$chart"
    convert "$chart" -sample 50% -sample 200% "$WORK/resampled.png"
    differing=$(compare -metric AE "$chart" "$WORK/resampled.png" null: 2>&1 || true)
    [ "$differing" = "0" ] || fail "the chart at x=$left is not sharp: $differing device pixels differ"
    colours=$(convert "$chart" -format %k info:)
    [ "$colours" -ge 3 ] || fail "the chart at x=$left shows no bars ($colours colours)"
done

close_window "$main"
expect_exit 0
echo "PASS"

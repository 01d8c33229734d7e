#!/usr/bin/env bash
# A read-out looks the same before and after its editor held the text (a click into it, then Tab away),
# on a real X server, for a table of settings: greyscale and subpixel text (a fontconfig file each), the
# Fusion and Windows styles, scales 1, 1.5 and 2. The screenshots before and after must match to the
# pixel; subpixel text must really show colour at the glyphs' edges, greyscale none.
source "$(dirname "$0")/lib.sh"
start_xvfb 1600x1200
FONTS="$KVT_SOURCE_DIR/tests/support/fonts"

# The read-outs in view in the folded window: name, left, top (logical pixels; 153 x 21 each).
READOUTS=("LabeledEdit1 8 240" "LabeledEdit3 360 240" "LabeledEdit4 8 280" "LabeledEdit5 184 280")

# Client pixels at scale $1 for logical pixels $2.
at() { awk -v s="$1" -v v="$2" 'BEGIN { printf "%d", v * s + 0.5 }'; }

# Crops a read-out from a screenshot: $1 shot, $2 scale, $3 left, $4 top, $5 output.
crop() {
    local x y w h
    x=$(at "$2" "$3")
    y=$(at "$2" "$4")
    w=$(at "$2" 153)
    h=$(at "$2" 21)
    convert "$1" -crop "${w}x${h}+${x}+${y}" +repage "$5"
}

# Pixels whose red and blue differ: the colour fringes of subpixel text.
coloured() {
    convert "$1" -fx 'abs(r-b) > 0.02 ? 1 : 0' -format '%[fx:round(mean*w*h)]' info:
}

for aa in grey subpixel; do
    for style in Fusion Windows; do
        for scale in 1 1.5 2; do
            setting="$aa-$style-$scale"
            launch "$APP_DIR" env FONTCONFIG_FILE="$FONTS/$aa.conf" QT_SCALE_FACTOR="$scale" \
                QT_STYLE_OVERRIDE="$style" ./kvt-sim
            main=$(wait_window '^KORVALENT Intel RazeVI 0 ')
            wait_size "$main" "$(at "$scale" 567)x$(at "$scale" 338)"
            click_at "$main" "$(at "$scale" 388)" "$(at "$scale" 292)"  # Start
            sleep 2.5                                                    # a few ticks
            click_at "$main" "$(at "$scale" 452)" "$(at "$scale" 292)"  # Stop: the texts stay
            xdotool mousemove --window "$main" "$(at "$scale" 170)" "$(at "$scale" 290)"  # bare surface
            sleep 0.5
            screenshot "$main" "readouts-$setting-before" >/dev/null
            for entry in "${READOUTS[@]}"; do
                read -r name left top <<<"$entry"
                click_at "$main" "$(at "$scale" $((left + 76)))" "$(at "$scale" $((top + 10)))"
                xdotool key Tab
                xdotool mousemove --window "$main" "$(at "$scale" 170)" "$(at "$scale" 290)"
                sleep 0.4
                screenshot "$main" "readouts-$setting-after-$name" >/dev/null
                crop "$SHOTS/readouts-$setting-before.png" "$scale" "$left" "$top" "$WORK/before.png"
                crop "$SHOTS/readouts-$setting-after-$name.png" "$scale" "$left" "$top" "$WORK/after.png"
                differing=$(compare -metric AE "$WORK/before.png" "$WORK/after.png" null: 2>&1 || true)
                [ "$differing" = "0" ] ||
                    fail "$setting: $name looks different after its editor held the text ($differing pixels)"
                fringes=$(coloured "$WORK/before.png")
                if [ "$aa" = subpixel ]; then
                    [ "$fringes" -gt 0 ] || fail "$setting: $name shows no subpixel text"
                else
                    [ "$fringes" -eq 0 ] || fail "$setting: $name shows coloured text ($fringes pixels)"
                fi
            done
            echo "$setting: the read-outs look the same before and after their editors"
            close_window "$main"
            expect_exit 0
        done
    done
done
echo "PASS"

#!/usr/bin/env bash
# Compares two folders of kvt_window_shots pictures (before and after a change to the window's painting):
# per picture, the pixels that differ between the two full repaints, between the two screens, and where
# the screens differ (x,y boxes). A change that keeps the look has no full-repaint difference.
#   bench/compare_shots.sh BEFORE-FOLDER AFTER-FOLDER
set -euo pipefail
[ $# -eq 2 ] || { echo "usage: $0 BEFORE-FOLDER AFTER-FOLDER" >&2; exit 2; }
status=0
for before in "$1"/full-*.png; do
    n=$(basename "$before" .png)
    n=${n#full-}
    full=$(compare -metric AE "$before" "$2/full-$n.png" null: 2>&1 || true)
    screen=$(compare -metric AE "$1/shot-$n.png" "$2/shot-$n.png" null: 2>&1 || true)
    boxes=$(convert "$1/shot-$n.png" "$2/shot-$n.png" -compose difference -composite -threshold 0 \
        -define connected-components:verbose=true -connected-components 8 null: 2>/dev/null |
        awk 'NR > 1 && $NF != "srgb(0,0,0)" { printf "%s ", $2 }')
    echo "tick $n: full repaints differ in $full pixels; screens in $screen ${boxes:+at $boxes}"
    [ "$full" = "0" ] || status=1
done
exit $status

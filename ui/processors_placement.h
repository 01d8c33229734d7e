// Where the Processors window goes on the screen: never over the main window's controls. Beside the main
// window where the screen has room for the whole window (on its right, else its left), else below or above
// it; where it fits nowhere whole, in the largest room left beside, below or above, where it scrolls. Plain
// arithmetic on rectangles, so a table of screens, scales and processor counts tests it without a window.
#pragma once

#include <QRect>
#include <QSize>

#include "ui/processor_grid_layout.h"

namespace ui {

enum class PlacementSide { Right, Left, Below, Above, Over };

struct Placement {
    QRect frame;  // the window's outer rectangle, its frame included
    PlacementSide side = PlacementSide::Right;
};

// The grid's size that shows every line (`rows` processors' rows and their packages' headers) at its least
// size: a block for each sixteen rows, side by side, as many as `width` holds (at least one).
QSize wantedGridSize(int rows, int lines, const GridMetrics& metrics, int width);

// The gap between the two windows, in the screen's logical pixels.
inline constexpr int PlacementGap = 8;

// `screen`: the screen's available area. `keepClear`: the main window's outer rectangle, as large as its
// panels unfold (they grow to the right and down). `wanted`: the outer size that shows every row. `least`:
// the smallest outer size worth showing; only a screen with no such room beside the main window gets the
// window over it (`Over`), and then as far from the main window's corner as the screen allows.
Placement placeProcessors(const QRect& screen, const QRect& keepClear, const QSize& wanted,
                          const QSize& least);

}  // namespace ui

// Where the Processors window's rows and their cells go: blocks of rows side by side, as many as the width
// holds and the rows need, each row stretched across its block's width (the level bar and the minute strip
// take the room beyond the least) and, while a few rows fit in one block, down the height up to three times
// the least.
// Plain arithmetic, so it is tested without a window.
#pragma once

#include <QRect>
#include <QSize>

namespace ui {

// The least sizes a grid is laid out with, in the window's pixels.
struct GridMetrics {
    int rowHeight = 18;
    int headerHeight = 18;
    int numberWidth = 40;  // the marker and the number
    int barWidth = 60;
    int usageWidth = 44;
    int ipcWidth = 36;
    int clockWidth = 44;   // the average clock
    int tscWidth = 44;     // the time-stamp counter's rate, the main window's "CPU frequency Mhz"
    int busyWidth = 44;    // the clock while unhalted
    int idleWidth = 44;    // the core's deepest idle state, %
    int tempWidth = 30;    // the core's temperature
    int stripWidth = 120;  // a pixel column every half second: a minute
    int gap = 6;           // between two cells of a row
    int blockGap = 18;     // between two blocks
    int margin = 6;

    // The least width of a block.
    int blockWidth() const {
        return numberWidth + barWidth + usageWidth + ipcWidth + clockWidth + tscWidth + busyWidth +
               idleWidth + tempWidth + stripWidth + 9 * gap;
    }
};

// A row grows at most this many times its least height, and only in a grid of this many lines at most.
inline constexpr int RowStretchLimit = 3;
inline constexpr int TallRowsAtMost = 32;

struct GridLayout {
    int blocks = 1;
    int rowsPerBlock = 0;
    int blockWidth = 0;  // each block's width, the least or more
    int rowHeight = 0;   // each row's height, the least or more
    QSize size;          // the whole grid, margins included
    // Row `index` (0 = the first processor listed).
    QRect row(int index, const GridMetrics& metrics) const;
    // Every row of a block, without its header.
    QRect block(int block, const GridMetrics& metrics) const;
};

// The rows laid out for a room of `room` (the scroll area's viewport). Fewer blocks than the width holds
// when the rows fit the height in fewer; a room narrower than one block gives a grid wider than the room,
// which then scrolls.
GridLayout layOutGrid(int rows, const QSize& room, const GridMetrics& metrics);

// The cells of a row: the number and the figures keep their widths; the bar takes a quarter of the room a
// row has beyond the least (up to twice its least width), the strip the rest.
struct RowCells {
    QRect number, bar, usage, ipc, clock, tsc, busy, idle, temp, strip;
};
RowCells rowCells(const QRect& row, const GridMetrics& metrics);

}  // namespace ui

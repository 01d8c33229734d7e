#include "ui/processor_grid_layout.h"

#include <algorithm>

namespace ui {

QRect GridLayout::row(int index, const GridMetrics& m) const {
    const int perBlock = std::max(1, rowsPerBlock);
    const int inBlock = index / perBlock;
    const int line = index % perBlock;
    return QRect(m.margin + inBlock * (blockWidth + m.blockGap), m.margin + m.headerHeight + line * rowHeight,
                 blockWidth, rowHeight);
}

QRect GridLayout::block(int index, const GridMetrics& m) const {
    return QRect(m.margin + index * (blockWidth + m.blockGap), m.margin + m.headerHeight, blockWidth,
                 std::max(0, rowsPerBlock) * rowHeight);
}

GridLayout layOutGrid(int rows, const QSize& room, const GridMetrics& m) {
    GridLayout layout;
    const int least = m.blockWidth();
    const int byWidth = (room.width() - 2 * m.margin + m.blockGap) / (least + m.blockGap);
    const int fitHeight = std::max(1, (room.height() - 2 * m.margin - m.headerHeight) / m.rowHeight);
    const int byHeight = (rows + fitHeight - 1) / fitHeight;
    layout.blocks = std::clamp(byHeight, 1, std::clamp(byWidth, 1, std::max(1, rows)));
    layout.rowsPerBlock = (rows + layout.blocks - 1) / layout.blocks;
    // No empty block at the end: 5 rows in 4 blocks of 2 are 3 blocks.
    if (layout.rowsPerBlock > 0) {
        layout.blocks = (rows + layout.rowsPerBlock - 1) / layout.rowsPerBlock;
    }
    layout.blockWidth =
        std::max(least, (room.width() - 2 * m.margin - (layout.blocks - 1) * m.blockGap) / layout.blocks);
    // Taller rows only for a few rows (32 lines at most) in one block: a grid that scrolls, stands in
    // blocks or holds more lines keeps the least height, where taller rows would draw more than they show.
    const int tall = layout.rowsPerBlock > 0 && layout.blocks == 1 && rows <= TallRowsAtMost
                         ? (room.height() - 2 * m.margin - m.headerHeight) / layout.rowsPerBlock
                         : m.rowHeight;
    layout.rowHeight = std::clamp(tall, m.rowHeight, RowStretchLimit * m.rowHeight);
    layout.size = QSize(2 * m.margin + layout.blocks * layout.blockWidth + (layout.blocks - 1) * m.blockGap,
                        2 * m.margin + m.headerHeight + layout.rowsPerBlock * layout.rowHeight);
    return layout;
}

RowCells rowCells(const QRect& row, const GridMetrics& m) {
    const int extra = std::max(0, row.width() - m.blockWidth());
    const int barExtra = std::min(extra / 4, m.barWidth);  // at most twice its least width
    // The bar and the strip keep the least row's insets; on a taller row they grow with it.
    const int barInset = std::max(4, row.height() / 5);
    RowCells c;
    int x = row.left();
    const auto next = [&](int width, int inset) {
        const QRect cell(x, row.top() + inset, width, row.height() - 2 * inset);
        x += width + m.gap;
        return cell;
    };
    c.number = next(m.numberWidth, 0);
    c.bar = next(m.barWidth + barExtra, barInset);
    c.usage = next(m.usageWidth, 0);
    c.ipc = next(m.ipcWidth, 0);
    c.clock = next(m.clockWidth, 0);
    c.tsc = next(m.tscWidth, 0);
    c.busy = next(m.busyWidth, 0);
    c.idle = next(m.idleWidth, 0);
    c.temp = next(m.tempWidth, 0);
    c.strip = next(m.stripWidth + extra - barExtra, 2);
    return c;
}

}  // namespace ui

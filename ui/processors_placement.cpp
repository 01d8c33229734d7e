#include "ui/processors_placement.h"

#include <algorithm>
#include <array>

namespace ui {
namespace {

struct Room {
    PlacementSide side;
    QRect area;  // may be empty (zero or negative width or height)
};

// The four rooms around the main window, in the order they are preferred.
std::array<Room, 4> roomsAround(const QRect& screen, const QRect& keep) {
    const int gap = PlacementGap;
    return {{
        {PlacementSide::Right, QRect(QPoint(keep.right() + 1 + gap, screen.top()), screen.bottomRight())},
        {PlacementSide::Left, QRect(screen.topLeft(), QPoint(keep.left() - 1 - gap, screen.bottom()))},
        {PlacementSide::Below, QRect(QPoint(screen.left(), keep.bottom() + 1 + gap), screen.bottomRight())},
        {PlacementSide::Above, QRect(screen.topLeft(), QPoint(screen.right(), keep.top() - 1 - gap))},
    }};
}

// A window of `size` in the room: against the main window's side, and level with its top (or left edge)
// as far as the room allows.
QRect within(const Room& room, const QRect& keep, const QSize& size) {
    const QRect& a = room.area;
    const auto along = [](int wantedStart, int low, int high, int length) {
        return std::clamp(wantedStart, low, std::max(low, high - length + 1));
    };
    switch (room.side) {
        case PlacementSide::Right:
            return QRect(QPoint(a.left(), along(keep.top(), a.top(), a.bottom(), size.height())), size);
        case PlacementSide::Left:
            return QRect(
                QPoint(a.right() + 1 - size.width(), along(keep.top(), a.top(), a.bottom(), size.height())),
                size);
        case PlacementSide::Below:
            return QRect(QPoint(along(keep.left(), a.left(), a.right(), size.width()), a.top()), size);
        case PlacementSide::Above:
        case PlacementSide::Over:
            break;
    }
    return QRect(
        QPoint(along(keep.left(), a.left(), a.right(), size.width()), a.bottom() + 1 - size.height()), size);
}

long long areaOf(const QSize& size) {
    return static_cast<long long>(std::max(0, size.width())) * std::max(0, size.height());
}

}  // namespace

QSize wantedGridSize(int rows, int lines, const GridMetrics& m, int width) {
    rows = std::max(1, rows);
    lines = std::max(rows, lines);
    const int fitting = std::max(1, (width - 2 * m.margin + m.blockGap) / (m.blockWidth() + m.blockGap));
    const int blocks = std::clamp((rows + 15) / 16, 1, fitting);
    const int perBlock = (lines + blocks - 1) / blocks;
    return QSize(2 * m.margin + blocks * m.blockWidth() + (blocks - 1) * m.blockGap,
                 2 * m.margin + m.headerHeight + perBlock * m.rowHeight);
}

Placement placeProcessors(const QRect& screen, const QRect& keepClear, const QSize& wanted,
                          const QSize& least) {
    const std::array<Room, 4> rooms = roomsAround(screen, keepClear);
    for (const Room& room : rooms) {
        if (room.area.width() >= wanted.width() && room.area.height() >= wanted.height()) {
            return {within(room, keepClear, wanted), room.side};
        }
    }
    // Nowhere whole: the room that shows most of it, where it scrolls.
    const Room* best = nullptr;
    QSize bestSize;
    for (const Room& room : rooms) {
        const QSize size = wanted.boundedTo(room.area.size());
        if (size.width() >= least.width() && size.height() >= least.height() &&
            (best == nullptr || areaOf(size) > areaOf(bestSize))) {
            best = &room;
            bestSize = size;
        }
    }
    if (best != nullptr) {
        return {within(*best, keepClear, bestSize), best->side};
    }
    // A screen the main window nearly fills: the least size in the screen's corner farthest from the main
    // window's top-left, where its charts and Start are.
    const QSize size = least.boundedTo(wanted).boundedTo(screen.size());
    const bool right = keepClear.left() < screen.center().x();
    const bool down = keepClear.top() < screen.center().y();
    const QPoint corner(right ? screen.right() + 1 - size.width() : screen.left(),
                        down ? screen.bottom() + 1 - size.height() : screen.top());
    return {QRect(corner, size), PlacementSide::Over};
}

}  // namespace ui

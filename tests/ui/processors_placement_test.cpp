// Where the Processors window goes, on screens of common sizes at scales 1 to 2 with 2 to 256 processors:
// never over the main window as large as its panels unfold (its charts, Start and Stop), inside the screen,
// beside the main window when it fits there, else below or above, else in the largest room left, where it
// scrolls.
#include <gtest/gtest.h>

#include <QRect>
#include <QSize>
#include <algorithm>
#include <string>

#include "ui/main_window.h"
#include "ui/processor_grid_layout.h"
#include "ui/processors_placement.h"

namespace {

using ui::PlacementSide;

const char* sideName(PlacementSide side) {
    switch (side) {
        case PlacementSide::Right:
            return "right";
        case PlacementSide::Left:
            return "left";
        case PlacementSide::Below:
            return "below";
        case PlacementSide::Above:
            return "above";
        case PlacementSide::Over:
            break;
    }
    return "over";
}

// What the window adds around its grid: margins and a scroll bar's width, a caption and a note of two lines.
constexpr QSize Chrome(12 + 15, 12 + 18 + 4 + 34 + 4);

struct Setting {
    QSize screen;  // physical pixels
    double scale;
    int processors;
    bool mainAtCorner;  // the main window dragged to the screen's top-left corner, else centred as it opens
};

struct Outcome {
    QRect screen, keep;
    QSize wanted, least;
    ui::Placement placement;
};

Outcome place(const Setting& s) {
    Outcome o;
    o.screen = QRect(QPoint(0, 0), QSize(static_cast<int>(s.screen.width() / s.scale),
                                         static_cast<int>(s.screen.height() / s.scale)));
    const QSize folded(ui::NarrowOuterWidth, ui::ShortOuterHeight);
    const QPoint corner = s.mainAtCorner ? o.screen.topLeft() : ui::centredTopLeft(o.screen, folded);
    // The panels unfold to the right and down.
    o.keep = QRect(corner, QSize(ui::WideOuterWidth, ui::TallOuterHeight));
    const ui::GridMetrics metrics;
    o.wanted = ui::wantedGridSize(s.processors, s.processors + 1, metrics,
                                  o.screen.width() * 9 / 10 - Chrome.width()) +
               Chrome;
    o.least = QSize(std::min(o.wanted.width(), metrics.numberWidth + metrics.gap + metrics.barWidth +
                                                   2 * metrics.margin + Chrome.width()),
                    std::min(o.wanted.height(), Chrome.height() + 2 * metrics.margin + metrics.headerHeight +
                                                    4 * metrics.rowHeight));
    o.placement = ui::placeProcessors(o.screen, o.keep, o.wanted, o.least);
    return o;
}

long long area(const QSize& size) {
    return static_cast<long long>(std::max(0, size.width())) * std::max(0, size.height());
}

TEST(ProcessorsPlacement, NeverCoversTheMainWindowAndTakesTheBestRoomOnEveryScreenScaleAndCount) {
    const QSize screens[] = {{1920, 1080}, {1366, 768},  {1280, 1024},
                             {1600, 900},  {2560, 1440}, {3840, 2160}};
    for (const QSize& screen : screens) {
        for (const double scale : {1.0, 1.25, 1.5, 2.0}) {
            for (const int processors : {2, 8, 16, 64, 256}) {
                for (const bool atCorner : {false, true}) {
                    const Setting setting{screen, scale, processors, atCorner};
                    SCOPED_TRACE(std::to_string(screen.width()) + "x" + std::to_string(screen.height()) +
                                 " at " + std::to_string(scale) + ", " + std::to_string(processors) +
                                 " processors" + (atCorner ? ", main window at the corner" : ""));
                    const Outcome o = place(setting);
                    const QRect& frame = o.placement.frame;
                    EXPECT_TRUE(o.screen.contains(frame));
                    EXPECT_LE(frame.width(), o.wanted.width());
                    EXPECT_LE(frame.height(), o.wanted.height());
                    // The rooms the window could have had, in the order they are preferred; it takes the
                    // first that holds all of it, else the one that shows most of it.
                    const int gap = ui::PlacementGap;
                    const QSize rooms[] = {
                        {o.screen.right() - o.keep.right() - gap, o.screen.height()},
                        {o.keep.left() - o.screen.left() - gap, o.screen.height()},
                        {o.screen.width(), o.screen.bottom() - o.keep.bottom() - gap},
                        {o.screen.width(), o.keep.top() - o.screen.top() - gap},
                    };
                    const auto whole =
                        std::find_if(std::begin(rooms), std::end(rooms), [&](const QSize& room) {
                            return room.width() >= o.wanted.width() && room.height() >= o.wanted.height();
                        });
                    const bool roomForLeast =
                        std::any_of(std::begin(rooms), std::end(rooms), [&](const QSize& room) {
                            return room.width() >= o.least.width() && room.height() >= o.least.height();
                        });
                    // Only a screen with no room for the least window beside the main window gets it over
                    // the main window; on a full-HD screen or larger that never happens.
                    EXPECT_EQ(o.placement.side == PlacementSide::Over, !roomForLeast);
                    if (screen.width() >= 1920 && screen.height() >= 1080) {
                        EXPECT_NE(o.placement.side, PlacementSide::Over);
                    }
                    if (o.placement.side == PlacementSide::Over) {
                        continue;
                    }
                    EXPECT_FALSE(frame.intersects(o.keep)) << sideName(o.placement.side);
                    EXPECT_GE(frame.width(), o.least.width());
                    EXPECT_GE(frame.height(), o.least.height());
                    if (whole != std::end(rooms)) {
                        EXPECT_EQ(frame.size(), o.wanted);
                        EXPECT_EQ(static_cast<int>(o.placement.side), whole - std::begin(rooms))
                            << sideName(o.placement.side);
                    } else {
                        for (const QSize& room : rooms) {
                            if (room.width() >= o.least.width() && room.height() >= o.least.height()) {
                                EXPECT_GE(area(frame.size()), area(o.wanted.boundedTo(room)));
                            }
                        }
                    }
                    // Beside it, the window starts level with the main window's top where the screen lets it.
                    if (o.placement.side == PlacementSide::Right || o.placement.side == PlacementSide::Left) {
                        EXPECT_EQ(frame.top(),
                                  std::min(o.keep.top(), o.screen.bottom() + 1 - frame.height()));
                    }
                }
            }
        }
    }
}

// The configurations the window used to cover the main window in, with where it goes now.
TEST(ProcessorsPlacement, WhereItGoesOnAFullHdScreen) {
    struct Case {
        Setting setting;
        PlacementSide side;
        bool whole;  // all of it shown, no scrolling
    };
    const Case cases[] = {
        // With the sensors' columns the window no longer fits right of a centred main window at scale 1.
        {{{1920, 1080}, 1.0, 2, false}, PlacementSide::Left, true},
        {{{1920, 1080}, 1.0, 16, false}, PlacementSide::Left, true},
        {{{1920, 1080}, 1.0, 64, false}, PlacementSide::Left, false},
        {{{1920, 1080}, 1.0, 256, false}, PlacementSide::Left, false},
        {{{1920, 1080}, 2.0, 2, false}, PlacementSide::Left, false},
        {{{1920, 1080}, 2.0, 2, true}, PlacementSide::Right, false},
        {{{1920, 1080}, 1.5, 16, false}, PlacementSide::Left, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.setting.scale) + ", " + std::to_string(c.setting.processors));
        const Outcome o = place(c.setting);
        EXPECT_STREQ(sideName(o.placement.side), sideName(c.side));
        EXPECT_EQ(o.placement.frame.size() == o.wanted, c.whole);
    }
}

// A screen smaller than the main window leaves no room: the window keeps its least size and goes to the
// corner away from the main window's charts.
TEST(ProcessorsPlacement, OnAScreenWithNoRoomItGoesToTheFarCorner) {
    const QRect screen(0, 0, 640, 480);
    const QRect keep(QPoint(10, 5), QSize(ui::WideOuterWidth, ui::TallOuterHeight));
    const ui::Placement p = ui::placeProcessors(screen, keep, QSize(500, 400), QSize(240, 200));
    EXPECT_EQ(p.side, PlacementSide::Over);
    EXPECT_EQ(p.frame, QRect(QPoint(400, 280), QSize(240, 200)));
}

}  // namespace

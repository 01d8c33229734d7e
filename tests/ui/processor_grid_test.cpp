// The Processors window's grid fed samplings made here: what a row's cells and tooltip say for an interval
// with figures, one without (the first, one left out, one that failed) and an offline processor; and a
// row's minute strip, which draws a column for each half second of samplings, the mean usage of the
// samplings that fell in it, whatever the interval.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QPalette>
#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include "measure/display.h"
#include "measure/processor_figures.h"
#include "platform/perf_events.h"
#include "platform/processor.h"
#include "ui/performance_graph.h"
#include "ui/processor_grid.h"

namespace {

constexpr int LeftOut = -1;  // a sampling whose counters were shared: no figures

measure::ProcessorFigures busy(int processor, int usage) {
    measure::ProcessorFigures figures;
    figures.processor = processor;
    if (usage == LeftOut) {
        figures.problem = platform::SharedInterval;
        return figures;
    }
    figures.usage = static_cast<float>(usage);
    figures.tscDelta = 1;  // an interval, not the first sampling
    return figures;
}

// A processor with no figures this interval, and why (empty: the first sampling).
measure::ProcessorFigures withoutFigures(std::string problem) {
    measure::ProcessorFigures figures;
    figures.processor = 3;
    figures.problem = std::move(problem);
    return figures;
}

// The average clock and the time-stamp rate stand in columns of their own, and the tooltip names each; a
// row without figures has only a word in their place that says why, and its tooltip gives the whole reason.
TEST(ProcessorGridRow, ShowsTheIntervalsFiguresOrWhyItHasNone) {
    // Three quarters busy at turbo 1 on a 2.9 GHz machine: the clock averages 2175 MHz, the time stamp
    // runs at 2900 all the same.
    measure::ProcessorFigures busyRow;
    busyRow.processor = 3;
    busyRow.measured = true;
    busyRow.usage = 75.0f;
    busyRow.repeatability = 0.5f;
    busyRow.cpuRate = 25.0f;
    busyRow.turbo = 1.0;
    busyRow.frequency = 2900.0;
    busyRow.ipc = 1.5;
    busyRow.averageClock = 2175.0;
    busyRow.tscDelta = 2'900'000'000;
    measure::ProcessorFigures idleRow = busyRow;
    idleRow.measured = false;
    idleRow.usage = 3.0f;
    idleRow.averageClock = 87.0;
    measure::ProcessorFigures offline = withoutFigures("");
    offline.online = false;
    struct Case {
        const char* what;
        measure::ProcessorFigures figures;
        int bar;
        const char *usage, *ipc, *clock, *tsc, *note;
        std::string detail;
    };
    measure::ProcessorFigures fullRow = busyRow;
    fullRow.usage = 99.99f;  // the clamp value: 99.9899978637695 as a double
    fullRow.turbo = static_cast<double>(129.97635f * 0.01L);
    const Case cases[] = {
        {"full", fullRow, 99, "100.0", "1.50", "2175", "2900", "",
         "Processor 3 (measured)\nCPU usage, %: 99.99\nCode repeatability: 0.5\nCPU rate, %(instructions): 25"
         "\nTurbo: 1.2997634\nAverage clock, MHz: 2175\nCPU frequency Mhz (time-stamp counter): 2900"
         "\nInstructions per cycle: 1.5"},
        {"busy", busyRow, 75, "75.0", "1.50", "2175", "2900", "",
         "Processor 3 (measured)\nCPU usage, %: 75\nCode repeatability: 0.5\nCPU rate, %(instructions): 25"
         "\nTurbo: 1\nAverage clock, MHz: 2175\nCPU frequency Mhz (time-stamp counter): 2900"
         "\nInstructions per cycle: 1.5"},
        {"idle", idleRow, 3, "3.0", "1.50", "87", "2900", "",
         "Processor 3\nCPU usage, %: 3\nCode repeatability: 0.5\nCPU rate, %(instructions): 25\nTurbo: 1"
         "\nAverage clock, MHz: 87\nCPU frequency Mhz (time-stamp counter): 2900"
         "\nInstructions per cycle: 1.5"},
        {"first sampling", withoutFigures(""), 0, "", "", "", "", "", "Processor 3"},
        {"interval shared", withoutFigures(platform::SharedInterval), 0, "", "", "", "", "shared",
         std::string("Processor 3\n") + platform::SharedInterval},
        {"tick shared", withoutFigures(platform::CountersShared), 0, "", "", "", "", "shared",
         std::string("Processor 3\n") + platform::CountersShared},
        {"unreadable", withoutFigures("Permission denied"), 0, "", "", "", "", "error",
         "Processor 3\nPermission denied"},
        {"offline", offline, 0, "", "", "", "", "", "Processor 3\noffline"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ui::ProcessorGrid grid;
        measure::ProcessorSampling sampling;
        sampling.processors = {c.figures};
        grid.showSampling(sampling, 1000, -1);
        const ui::ProcessorGrid::Shown& shown = grid.shown(0);
        EXPECT_EQ(shown.bar, c.bar);
        EXPECT_EQ(shown.usage, QString::fromUtf8(c.usage));
        EXPECT_EQ(shown.ipc, QString::fromUtf8(c.ipc));
        EXPECT_EQ(shown.clock, QString::fromUtf8(c.clock));
        EXPECT_EQ(shown.tsc, QString::fromUtf8(c.tsc));
        EXPECT_EQ(shown.note, QString::fromUtf8(c.note));
        EXPECT_EQ(grid.detail(0).toStdString(), c.detail);
    }
}

// A row fed the samplings of each column keeps the columns' means, and not their last samplings; a
// sampling left out has no share in its column's mean, and a column of nothing else is empty.
TEST(ProcessorGridStrip, AColumnIsTheMeanOfTheSamplingsInItsHalfSecond) {
    constexpr int Empty = ui::UsageStrip::Empty;
    struct Case {
        int intervalMilliseconds;
        std::vector<std::vector<int>> columns;  // the usages of the samplings that make each column
        std::vector<int> means;
    };
    const Case cases[] = {
        {100, {{0, 0, 0, 0, 100}, {100, 100, 100, 100, 0}}, {20, 80}},
        {125, {{0, 40, 40, 100}, {100, 50, 50, 0}}, {45, 50}},
        {250, {{90, 10}, {20, 60}}, {50, 40}},
        {125,
         {{LeftOut, 80, LeftOut, 40}, {LeftOut, LeftOut, LeftOut, LeftOut}, {30, 30, LeftOut, 90}},
         {60, Empty, 50}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intervalMilliseconds);
        ui::ProcessorGrid grid;
        grid.fitRoom(QSize(800, 200));
        for (std::size_t column = 0; column < c.columns.size(); ++column) {
            SCOPED_TRACE(column);
            const std::vector<int>& usages = c.columns[column];
            for (const int usage : usages) {
                measure::ProcessorSampling sampling;
                sampling.processors = {busy(0, usage)};
                grid.showSampling(sampling, c.intervalMilliseconds, -1);
            }
            const ui::UsageStrip& strip = grid.strip(0);
            ASSERT_EQ(strip.kept(), static_cast<int>(column + 1));
            for (std::size_t k = 0; k <= column; ++k) {
                EXPECT_EQ(strip.column(static_cast<int>(column - k)), c.means[k]) << "column " << k;
            }
            if (usages.back() != c.means[column] && usages.back() != LeftOut) {
                EXPECT_NE(strip.column(0), usages.back()) << "the column's last sampling alone";
            }
        }
    }
}

// The strip as drawn: the newest column at the right edge, each column's bar as high as its share of the
// strip's height in the usage chart's colour over black, an empty column black; a wider strip shows more of
// the past, column for column the same.
TEST(ProcessorGridStrip, DrawsTheNewestColumnsAtTheRightAndMoreOfThePastWhenWider) {
    ui::UsageStrip strip;
    const std::vector<int> usages = {100, 50, 0, -1, 25, 75};  // -1: an interval without figures
    for (const int usage : usages) {
        strip.feed(usage < 0 ? std::numeric_limits<double>::quiet_NaN() : usage, 500);
    }
    const QRgb bar = qRgb(255, 170, 0);
    const QRgb back = qRgb(0, 0, 0);
    const QRgb grid = qRgb(0, 128, 0);
    // The height of the bar column x draws, counted from the bottom (the grid's lines count as background).
    const auto barOf = [&](const QImage& picture, int x) {
        int height = 0;
        for (int y = picture.height() - 1; y >= 0 && picture.pixel(x, y) == bar; --y) {
            ++height;
        }
        return height;
    };
    for (const int width : {4, 6, 40}) {
        SCOPED_TRACE(width);
        QImage picture(width, 21, QImage::Format_RGB32);
        strip.render(picture, bar, back, grid);
        const int shown = std::min<int>(width, static_cast<int>(usages.size()));
        for (int i = 0; i < shown; ++i) {
            const int usage = usages[usages.size() - 1 - static_cast<std::size_t>(i)];
            EXPECT_EQ(barOf(picture, width - 1 - i), std::max(0, usage) * 21 / 100) << "column " << i;
        }
        // Left of the oldest column: nothing drawn yet, no bar.
        for (int x = 0; x < width - shown; ++x) {
            EXPECT_EQ(barOf(picture, x), 0) << x;
        }
    }
}

// A picture kept from before and moved on by the columns added since is the picture drawn anew, grid lines
// and all, however many columns came at once.
TEST(ProcessorGridStrip, MovingThePictureOnDrawsWhatDrawingItAnewDraws) {
    const QRgb bar = qRgb(255, 170, 0);
    const QRgb back = qRgb(0, 0, 0);
    const QRgb grid = qRgb(0, 128, 0);
    ui::UsageStrip strip;
    QImage kept(57, 23, QImage::Format_RGB32);
    strip.render(kept, bar, back, grid);
    int usage = 7;
    for (const int added : {1, 2, 3, 19, 1, 40, 57, 80}) {
        SCOPED_TRACE(added);
        for (int i = 0; i < added; ++i) {
            usage = (usage * 37 + 11) % 101;
            strip.feed(usage % 9 == 0 ? std::numeric_limits<double>::quiet_NaN() : usage, 500);
        }
        strip.renderAdded(kept, added, bar, back, grid);
        QImage anew(kept.size(), QImage::Format_RGB32);
        strip.render(anew, bar, back, grid);
        ASSERT_EQ(kept, anew);
    }
}

// The marks are copied from pictures kept from the first time they were drawn; what the user sees is the
// circle as the painter strokes it where it stands: on the measured row's band (filled), on the window beside
// the thin line of a new core, and on a plain row (hollow), at one, one and a half and two device pixels a
// pixel, and again after the palette changed.
TEST(ProcessorGridMarks, AMarkLooksAsTheCircleStrokedWhereItStands) {
    ui::ProcessorGrid grid;
    grid.fitRoom(QSize(800, 200));
    // Processors 0 and 1 share a core, 2 has one of its own: a line sets row 2 apart.
    grid.setShape({{0, 0, 0, 0}, {1, 0, 0, 1}, {2, 0, 1, 0}});
    measure::ProcessorSampling sampling;
    sampling.processors = {busy(0, 40), busy(1, 40), busy(2, 40)};
    sampling.processors[0].measured = true;
    struct Case {
        const char* what;
        int wouldMeasure;
        qreal ratio;
        QColor ink;
    };
    const Case cases[] = {
        {"hollow on a plain row", 1, 1, Qt::black},
        {"hollow beside a new core", 2, 1, Qt::black},
        {"hollow on a plain row at twice the pixels", 1, 2, Qt::black},
        {"hollow beside a new core at twice the pixels", 2, 2, Qt::black},
        {"hollow beside a new core at a fractional scale", 2, 1.5, Qt::black},
        {"in another palette", 1, 1, QColor(200, 30, 30)},
        {"in another palette at twice the pixels", 2, 2, QColor(30, 30, 200)},
    };
    const ui::GridMetrics& m = grid.metrics();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        QPalette palette = grid.palette();
        palette.setColor(QPalette::WindowText, c.ink);
        palette.setColor(QPalette::Highlight, c.ink.lighter(150));
        grid.setPalette(palette);
        grid.showSampling(sampling, 1000, c.wouldMeasure);
        QImage shown(grid.size() * c.ratio, QImage::Format_ARGB32_Premultiplied);
        shown.setDevicePixelRatio(c.ratio);
        grid.render(&shown);
        for (const int row : {0, grid.rowOf(c.wouldMeasure)}) {
            SCOPED_TRACE(row);
            const bool filled = row == 0;
            const QRect area = grid.rowRect(row);
            const ui::RowCells cells = ui::rowCells(area, m);
            const int marker = m.rowHeight / 2;
            const QRect dot(cells.number.left() + 1, area.top() + (area.height() - marker) / 2, marker - 2,
                            marker - 2);
            // The circle stroked directly on its ground, in a picture of the grid's size.
            QImage expected(shown.size(), QImage::Format_ARGB32_Premultiplied);
            expected.setDevicePixelRatio(c.ratio);
            expected.fill(palette.color(QPalette::Window));
            QPainter painter(&expected);
            if (filled) {
                QColor band = palette.color(QPalette::Highlight);
                band.setAlpha(60);
                painter.fillRect(area, band);
            }
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setPen(QPen(c.ink, 1.2));
            painter.setBrush(filled ? QBrush(c.ink) : QBrush(Qt::NoBrush));
            painter.drawEllipse(dot);
            painter.end();
            // Around the circle, short of the row's top (the line between cores) and of the number's digits.
            const QRect around = dot.adjusted(-2, -2, 2, 2).intersected(area.adjusted(0, 1, 0, 0));
            const QRect pixels(around.topLeft() * c.ratio, around.size() * c.ratio);
            int ink = 0;
            for (int y = pixels.top(); y <= pixels.bottom(); ++y) {
                for (int x = pixels.left(); x <= pixels.right(); ++x) {
                    ASSERT_EQ(QColor(shown.pixel(x, y)), QColor(expected.pixel(x, y))) << x << "," << y;
                    ink += expected.pixel(x, y) != expected.pixel(pixels.topLeft()) ? 1 : 0;
                }
            }
            EXPECT_GT(ink, dot.width() * c.ratio) << "no circle where the mark stands";
        }
    }
}

}  // namespace

/*
 * Tests TPerformanceGraph, a scrolling bar chart, against the pixels of its picture. It covers the
 * initial black background with a green grid, the conversion of colour values, and how DataPoint
 * and Update add a column at the right edge and scroll the rest left. It also covers bar scaling,
 * step size, clearing, and that the widget paints its picture both through grab and into a real
 * window's backing store. The Chart helper holds a graph sized like the main window's charts and
 * adds one point per Update. Several tests compare an incrementally scrolled picture with a full
 * redraw from the kept columns, triggered by setting an unchanged value again.
 */
#include "ui/performance_graph.h"

#include <gtest/gtest.h>

#include <QBackingStore>
#include <QCoreApplication>
#include <QImage>
#include <QPixmap>
#include <random>
#include <vector>

namespace {

using ui::TPerformanceGraph;

const QRgb Black = qRgb(0, 0, 0);
const QRgb Green = qRgb(0, 128, 0);
const QRgb Amber = qRgb(255, 170, 0);  // 0x00AAFF

// A chart as the main window sets it up: 153 x 200, step 1, grid 10, gradient 100.
struct Chart {
    // The default size of 153 x 200 matches the graphs on the main window.
    explicit Chart(int width = 153, int height = 200) { graph.resize(width, height); }
    // The default colour 0x00AAFF converts to Amber. Each call produces exactly one new column.
    void add(int value, ui::TColor colour = 0x00AAFF) {
        graph.DataPoint(colour, value);
        graph.Update();
    }
    QRgb at(int x, int y) { return graph.picture().pixel(x, y); }
    // The height of the bar of the given colour in pixel column x, counted from the bottom edge.
    int barHeight(int x, QRgb colour = Amber) {
        int h = 0;
        // Counting stops at the first pixel of another colour, so a bar of a different colour
        // lower down hides one above it. The count never exceeds the graph's height.
        while (h < graph.height() && at(x, graph.height() - 1 - h) == colour) {
            ++h;
        }
        return h;
    }
    // Returns true when every pixel is either black background or green grid, which is the state
    // before any bar is drawn.
    bool onlyBackgroundAndGrid() {
        const QImage& picture = graph.picture();
        for (int y = 0; y < picture.height(); ++y) {
            for (int x = 0; x < picture.width(); ++x) {
                if (picture.pixel(x, y) != Black && picture.pixel(x, y) != Green) {
                    return false;
                }
            }
        }
        return true;
    }
    TPerformanceGraph graph;
};

// Pixel columns of row y (not a horizontal grid row) that carry a vertical grid line.
std::vector<int> verticalLines(Chart& chart, int y) {
    // In a row that is not a horizontal grid line, green pixels can only belong to vertical grid
    // lines.
    std::vector<int> xs;
    for (int x = 0; x < chart.graph.width(); ++x) {
        if (chart.at(x, y) == Green) {
            xs.push_back(x);
        }
    }
    return xs;
}

TEST(PerformanceGraphTest, StartsAsBlackBackgroundWithGreenGridEveryTenPixels) {
    Chart chart;
    EXPECT_EQ(chart.graph.StepSize(), 1);
    EXPECT_EQ(chart.graph.GridSize(), 10);
    EXPECT_EQ(chart.graph.Gradient(), 100);
    EXPECT_EQ(chart.graph.Kind(), ui::pgBar);
    EXPECT_TRUE(chart.onlyBackgroundAndGrid());
    // Rows 0, 10, 100 and 190 are horizontal grid rows, so all 153 pixels in each of them are
    // green.
    for (int y : {0, 10, 100, 190}) {
        EXPECT_EQ(verticalLines(chart, y).size(), 153u) << "row " << y;
    }
    const std::vector<int> lines = verticalLines(chart, 5);
    // Row 5 lies between two horizontal lines. Across 153 pixels with spacing 10 there are 15
    // vertical lines, each one pixel wide, as the next two checks show.
    ASSERT_EQ(lines.size(), 15u);
    for (std::size_t i = 1; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i] - lines[i - 1], 10);
    }
    EXPECT_EQ(chart.at(lines[0], 5), Green);
    EXPECT_EQ(chart.at(lines[0] + 1, 5), Black);
}

TEST(PerformanceGraphTest, ConvertsWindowsColourValues) {
    struct Case {
        ui::TColor colour;
        QColor expected;
    };
    // These cases show the low byte as red, the middle byte as green and the high byte as blue;
    // for example, 0xFF0000 comes out pure blue.
    const Case cases[] = {{0x00AAFF, QColor(255, 170, 0)},
                          {0x00ABFF, QColor(255, 171, 0)},
                          {0x00FCFF, QColor(255, 252, 0)},
                          {0xFF0000, QColor(0, 0, 255)},
                          {0x000000, QColor(0, 0, 0)}};
    for (const Case& c : cases) {
        EXPECT_EQ(ui::colorFromTColor(c.colour), c.expected) << std::hex << c.colour;
    }
}

TEST(PerformanceGraphTest, UpdateDrawsTheNewColumnAtTheRightEdgeAndScrollsTheOthersLeft) {
    Chart chart;
    chart.graph.DataPoint(0x00AAFF, 50);
    // DataPoint only queues the value; nothing is drawn until Update.
    EXPECT_TRUE(chart.onlyBackgroundAndGrid()) << "DataPoint alone draws nothing";
    chart.graph.Update();
    // At scale 100 and height 200, the value 50 gives a bar of 50 * 200 / 100 = 100 pixels in the
    // rightmost column, 152.
    EXPECT_EQ(chart.graph.scale(), 100);
    EXPECT_EQ(chart.barHeight(152), 100);
    EXPECT_EQ(chart.barHeight(151), 0);

    chart.add(30, 0x00FCFF);
    EXPECT_EQ(chart.barHeight(151), 100);
    // The value 30 at scale 100 gives 60 pixels. The older bar has scrolled one column left, to
    // 151.
    EXPECT_EQ(chart.barHeight(152, qRgb(255, 252, 0)), 60);
    EXPECT_EQ(chart.barHeight(150), 0);
    // Above a bar the grid goes on.
    EXPECT_EQ(chart.at(151, 0), Green);
    EXPECT_NE(chart.at(151, 99), Amber);
    // A 100-pixel bar fills rows 100 to 199, so row 100 is its top and row 99 is above it.
    EXPECT_EQ(chart.at(151, 100), Amber);
}

TEST(PerformanceGraphTest, VerticalGridLinesMoveWithTheData) {
    Chart chart;
    const std::vector<int> before = verticalLines(chart, 5);
    chart.add(0);
    const std::vector<int> after = verticalLines(chart, 5);
    ASSERT_FALSE(before.empty());
    for (int x : before) {
        if (x > 0) {
            // After one step each line sits one pixel further left; the line at x = 0 scrolls off
            // the picture.
            EXPECT_NE(std::find(after.begin(), after.end(), x - 1), after.end()) << x;
        }
    }
    for (int i = 0; i < 9; ++i) {
        chart.add(0);
    }
    // Ten one-pixel steps equal the grid size of 10, so the line pattern repeats.
    EXPECT_EQ(verticalLines(chart, 5), before) << "ten steps bring the pattern back";
}

TEST(PerformanceGraphTest, BarHeightsAreTruncatedAndTinyBarsDrawNothing) {
    struct Case {
        int height;
        std::vector<int> values;  // the last one is the bar looked at
        int expectedScale;
        int expectedBar;
    };
    // In these cases the scale is the smallest multiple of 100 not below the largest value, or 0
    // when there is no positive value. The bar is value * height / scale, truncated. For example,
    // 33 * 150 / 100 = 49.5 becomes 49, 1 * 50 / 200 becomes 0, and 60 * 77 / 200 = 23.1 becomes
    // 23.
    const Case cases[] = {
        {200, {50}, 100, 100},  {150, {33}, 100, 49},   {200, {99}, 100, 198},
        {200, {0}, 0, 0},       {50, {150, 1}, 200, 0}, {200, {100}, 100, 200},
        {200, {101}, 200, 101}, {200, {-5}, 0, 0},      {77, {150, 60}, 200, 23},
    };
    for (const Case& c : cases) {
        Chart chart(153, c.height);
        for (int v : c.values) {
            chart.add(v);
        }
        EXPECT_EQ(chart.graph.scale(), c.expectedScale) << c.height << " " << c.values.back();
        EXPECT_EQ(chart.barHeight(152), c.expectedBar) << c.height << " " << c.values.back();
    }
}

TEST(PerformanceGraphTest, ScaleChangeRedrawsEveryKeptColumn) {
    Chart chart;
    chart.add(50);
    EXPECT_EQ(chart.barHeight(152), 100);
    chart.add(150);
    EXPECT_EQ(chart.graph.scale(), 200);
    // The value 150 raises the scale to 200, so the old 50 is redrawn at 50 * 200 / 200 = 50
    // pixels.
    EXPECT_EQ(chart.barHeight(151), 50) << "the older column redrawn at the new scale";
    EXPECT_EQ(chart.barHeight(152), 150);
}

TEST(PerformanceGraphTest, ScaleFollowsTheKeptColumnsNotOnlyTheVisibleOnes) {
    Chart chart;
    chart.add(150);
    // 153 visible columns plus one kept beyond the left edge (155 with the one under construction).
    for (int i = 0; i < 153; ++i) {
        chart.add(10);
    }
    // After 1 + 153 adds, the 150 is still one of the 154 kept columns, even though it is
    // off-screen.
    EXPECT_EQ(chart.graph.keptColumns(), 154u);
    EXPECT_EQ(chart.graph.scale(), 200) << "the 150 is out of view but still kept";
    EXPECT_EQ(chart.barHeight(0), 10);
    chart.add(10);
    EXPECT_EQ(chart.graph.scale(), 100);
    // The next add drops the 150, so the scale falls to 100 and column 0 is redrawn at 10 * 200 /
    // 100 = 20 pixels.
    EXPECT_EQ(chart.barHeight(0), 20) << "redrawn at the smaller scale";
}

TEST(PerformanceGraphTest, PointsOfOneColumnStack) {
    Chart chart;
    chart.graph.DataPoint(0x0000FF, 20);
    chart.graph.DataPoint(0xFF0000, 50);
    chart.graph.Update();
    // Each value is measured from the bottom and is not added to the previous one. The first
    // point's bar, red 20 giving 40 pixels, covers the lower part of the second point's blue bar,
    // which reaches 50 * 2 = 100 pixels.
    EXPECT_EQ(chart.barHeight(152, qRgb(255, 0, 0)), 40);
    for (int y = 200 - 100; y < 200 - 40; ++y) {
        EXPECT_EQ(chart.at(152, y), qRgb(0, 0, 255)) << y;
    }
    // Row 99 is just above the blue bar's top, so it is not blue.
    EXPECT_NE(chart.at(152, 200 - 101), qRgb(0, 0, 255));
}

TEST(PerformanceGraphTest, StepSizeBelowOneBecomesOneAndReLaysTheColumns) {
    Chart chart;
    for (int step : {0, -7}) {
        chart.graph.setStepSize(step);
        EXPECT_EQ(chart.graph.StepSize(), 1);
    }
    chart.add(50);
    chart.add(25);
    // Changing the step re-lays the kept columns three pixels wide. The newest value, 25 (50
    // pixels), fills x 150 to 152, the older 50 (100 pixels) fills x 147 to 149, and x 146 stays
    // empty.
    chart.graph.setStepSize(3);
    for (int x = 150; x < 153; ++x) {
        EXPECT_EQ(chart.barHeight(x), 50) << x;
    }
    for (int x = 147; x < 150; ++x) {
        EXPECT_EQ(chart.barHeight(x), 100) << x;
    }
    EXPECT_EQ(chart.barHeight(146), 0);
    chart.add(75);
    // The value 75 gives 150 pixels at the right edge, and each older column moves one full step
    // of three pixels left.
    EXPECT_EQ(chart.barHeight(152), 150);
    EXPECT_EQ(chart.barHeight(149), 50);
    EXPECT_EQ(chart.barHeight(146), 100);
    EXPECT_EQ(chart.barHeight(143), 0);
}

// Whatever mix of scrolled and redrawn columns produced the picture, it equals a full redraw, and the widget
// paints it as it is.
TEST(PerformanceGraphTest, ScrolledPictureEqualsAFullRedraw) {
    for (int step : {1, 3, 7}) {
        Chart chart;
        chart.graph.setStepSize(step);
        // A fixed seed makes the sequence reproducible. Every 97th value, starting at i = 5, is
        // 250, which forces scale changes partway through the run.
        std::mt19937 random(42);
        std::uniform_int_distribution<int> value(0, 99);
        for (int i = 0; i < 300; ++i) {
            chart.add(i % 97 == 5 ? 250 : value(random));
            if (i % 37 == 0) {
                const QImage scrolled = chart.graph.picture().copy();
                // What the widget paints is the picture, in the chart's order.
                ASSERT_EQ(chart.graph.grab().toImage().convertToFormat(QImage::Format_RGB32), scrolled)
                    << "step " << step << " update " << i;
                chart.graph.setGradient(100);  // same settings: a plain redraw from the kept columns
                ASSERT_EQ(scrolled, chart.graph.picture()) << "step " << step << " update " << i;
            }
        }
    }
}

TEST(PerformanceGraphTest, ClearingLeavesOnlyBackgroundAndGridAndTheNextBarEntersAtTheRightEdge) {
    Chart chart;
    for (int i = 0; i < 200; ++i) {
        chart.add(i % 100);
    }
    // After 200 adds the chart holds real bars, so the clear has something to remove.
    ui::resetGraph(chart.graph);
    EXPECT_EQ(chart.graph.StepSize(), 1);
    EXPECT_EQ(chart.graph.scale(), 0);
    EXPECT_TRUE(chart.onlyBackgroundAndGrid());

    chart.add(40);
    // The scale restarts from 0, so the value 40 alone sets it to 100 and draws 80 pixels. No
    // column from before the clear scrolls back in.
    EXPECT_EQ(chart.barHeight(152), 80);
    for (int x = 0; x < 152; ++x) {
        EXPECT_EQ(chart.barHeight(x), 0) << "an old column came back at " << x;
    }
}

TEST(PerformanceGraphTest, ClearingAnEmptyChartKeepsItEmpty) {
    Chart chart;
    ui::resetGraph(chart.graph);
    EXPECT_TRUE(chart.onlyBackgroundAndGrid());
    EXPECT_EQ(chart.graph.StepSize(), 1);
}

TEST(PerformanceGraphTest, PaintsItsOwnPicture) {
    Chart chart;
    chart.add(60);
    chart.add(20);
    const QImage shown = chart.graph.grab().toImage().convertToFormat(QImage::Format_RGB32);
    EXPECT_EQ(shown, chart.graph.picture());
}

// The widget's rectangle in its window's backing store, once the event loop has painted what was asked for.
QImage shown(const QWidget& widget) {
    // Pending paint events must run first, or the backing store would still hold the previous
    // frame.
    QCoreApplication::processEvents();
    const QWidget& window = *widget.window();
    // The backing store's paint device is not necessarily a QImage; when it is not, the test fails
    // instead of dereferencing null.
    const auto* store = dynamic_cast<const QImage*>(window.backingStore()->paintDevice());
    if (store == nullptr) {
        ADD_FAILURE() << "the window's backing store is not an image";
        return {};
    }
    // mapTo gives the widget's origin in window coordinates, which is where the crop of the store
    // begins.
    return store->copy(QRect(widget.mapTo(&window, QPoint()), widget.size()))
        .convertToFormat(QImage::Format_RGB32);
}

// After a history of ticks painted one by one, the window holds what a chart fed the same values paints from
// scratch, whatever each last change asks to repaint.
TEST(PerformanceGraphTest, WindowHoldsWhatAChartPaintedFromScratchPaints) {
    struct Case {
        const char* what;
        int step;
        std::vector<int> values;  // the last Updates, after the history
        bool batched;             // all of them before one paint
    };
    const Case cases[] = {
        {"steady, one pixel", 1, {40}, false},
        {"steady, three pixels", 3, {40}, false},
        {"two Updates before a paint", 1, {40, 60}, true},
        {"a scale change", 1, {250}, false},
        {"a step as wide as the chart", 153, {40}, false},
    };
    for (const Case& c : cases) {
        QWidget window;
        window.resize(180, 240);
        // The graph is owned by the window and is deleted with it at the end of each iteration.
        auto* graph = new TPerformanceGraph(&window);
        graph->setGeometry(8, 24, 153, 200);
        window.show();
        Chart fresh;
        for (TPerformanceGraph* g : {graph, &fresh.graph}) {
            g->setStepSize(c.step);
        }
        // A history that fills the chart and leaves its grid lines off their first phase.
        std::mt19937 random(7);
        std::uniform_int_distribution<int> value(0, 99);
        // 207 adds fill all 153 columns. Since 207 mod 10 = 7, the grid ends seven steps off its
        // starting phase when the step is one pixel.
        for (int i = 0; i < 207; ++i) {
            const int v = value(random);
            graph->DataPoint(0x00AAFF, v);
            graph->Update();
            // Painting after every Update keeps the window assembled from many partial repaints,
            // which is what the comparison exercises.
            QCoreApplication::processEvents();
            fresh.add(v);
        }
        for (int v : c.values) {
            for (TPerformanceGraph* g : {graph, &fresh.graph}) {
                // Each column gets two points: half the value in 0x00FCFF and the full value in
                // Amber.
                g->DataPoint(0x00FCFF, v / 2);
                g->DataPoint(0x00AAFF, v);
                g->Update();
            }
            // In the batched case two Updates happen before a single paint.
            if (!c.batched) {
                QCoreApplication::processEvents();
            }
        }
        fresh.graph.setGridSize(10);  // the same settings: drawn again from the kept columns
        // The window's copy must equal a grab of a chart that was never painted incrementally.
        EXPECT_EQ(shown(*graph), fresh.graph.grab().toImage().convertToFormat(QImage::Format_RGB32))
            << c.what;
    }
}

}  // namespace

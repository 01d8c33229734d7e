// The Processors window's grid fed samplings made here: a row's minute strip draws a column for each half
// second of samplings, the mean usage of the samplings that fell in it, whatever the interval.
#include <gtest/gtest.h>

#include <QImage>
#include <vector>

#include "measure/display.h"
#include "measure/processor_figures.h"
#include "ui/performance_graph.h"
#include "ui/processor_grid.h"

namespace {

measure::ProcessorFigures busy(int processor, int usage) {
    measure::ProcessorFigures figures;
    figures.processor = processor;
    figures.usage = static_cast<float>(usage);
    figures.tscDelta = 1;  // an interval, not the first sampling
    return figures;
}

// A chart set up as `strip` is.
void setUpLike(ui::TPerformanceGraph& chart, ui::TPerformanceGraph& strip) {
    chart.setKind(strip.Kind());
    chart.setGridSize(strip.GridSize());
    chart.setGradient(strip.Gradient());
    chart.setStepSize(strip.StepSize());
    chart.resize(strip.size());
}

// A row fed the samplings of each column draws the chart of the columns' means, and not that of their last
// samplings.
TEST(ProcessorGridStrip, AColumnIsTheMeanOfTheSamplingsInItsHalfSecond) {
    struct Case {
        int intervalMilliseconds;
        std::vector<std::vector<int>> columns;  // the usages of the samplings that make each column
        std::vector<int> means;
    };
    const Case cases[] = {
        {100, {{0, 0, 0, 0, 100}, {100, 100, 100, 100, 0}}, {20, 80}},
        {125, {{0, 40, 40, 100}, {100, 50, 50, 0}}, {45, 50}},
        {250, {{90, 10}, {20, 60}}, {50, 40}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.intervalMilliseconds);
        ui::ProcessorGrid grid;
        ui::TPerformanceGraph means;
        ui::TPerformanceGraph lasts;
        for (std::size_t column = 0; column < c.columns.size(); ++column) {
            SCOPED_TRACE(column);
            const std::vector<int>& usages = c.columns[column];
            for (const int usage : usages) {
                measure::ProcessorSampling sampling;
                sampling.processors = {busy(0, usage)};
                grid.showSampling(sampling, c.intervalMilliseconds, -1);
            }
            ui::TPerformanceGraph& strip = *grid.strip(0);
            ASSERT_EQ(strip.keptColumns(), column + 1);
            if (column == 0) {
                setUpLike(means, strip);
                setUpLike(lasts, strip);
            }
            means.DataPoint(measure::UsageColour, c.means[column]);
            means.Update();
            lasts.DataPoint(measure::UsageColour, usages.back());
            lasts.Update();
            EXPECT_EQ(strip.picture(), means.picture()) << "not the mean of the column's samplings";
            EXPECT_NE(strip.picture(), lasts.picture()) << "the column's last sampling alone";
        }
    }
}

}  // namespace

// A Display that records instead of drawing: what kvt-replay prints, what the tests and benchmarks check.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "measure/display.h"

namespace measure {

class RecordingDisplay final : public Display {
  public:
    std::array<std::string, 11> readouts;           // LabeledEdit1..11, empty until set
    std::array<int, 3> bars{};                      // ProgressBar1..3
    std::array<std::optional<int>, 3> chartValues;  // the DataPoint value of each chart since beginTick
    std::array<std::uint32_t, 3> chartColours{};    // the colour of that point
    std::vector<std::string> steps;                 // Start's and Stop's window steps, in order
    int timerInterval = 0;
    bool running = false;
    bool timerEnabled = false;

    // Forgets the chart points of the previous tick.
    void beginTick() { chartValues = {}; }

    void resetGraph(int chart) override;
    void setTimerInterval(int milliseconds) override;
    void setRunning(bool isRunning) override;
    void setTimerEnabled(bool enabled) override;
    void setReadout(int readout, const std::string& text) override;
    void setBar(int bar, int position) override;
    void addChartPoint(int chart, std::uint32_t colour, int value) override;
};

}  // namespace measure

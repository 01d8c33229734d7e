// What the engine needs of the main window: the steps of Start and Stop that touch controls, and the
// read-outs, bars and charts a tick fills. TForm1 implements it with its widgets, kvt-replay and the tests
// with a recorder.
#pragma once

#include <cstdint>
#include <string>

#include "measure/figure_text.h"

namespace measure {

// Chart colours (red in the low byte).
constexpr std::uint32_t UsageColour = 0x00AAFF;
constexpr std::uint32_t RepeatabilityColour = 0x00ABFF;
constexpr std::uint32_t RateColour = 0x00FCFF;

class Display {
  public:
    virtual ~Display() = default;

    // Start and Stop.
    // Empties PerformanceGraph<chart> (1..3): StepSize = Width, DataPoint(0, 0), Update, StepSize = 1.
    virtual void resetGraph(int chart) = 0;
    virtual void setTimerInterval(int milliseconds) = 0;
    // Running: BitBtn1 disabled, BitBtn2 enabled, BitBtn3 disabled, TrackBar1 disabled (in that order).
    // Idle: the reverse states, in the same order.
    virtual void setRunning(bool running) = 0;
    virtual void setTimerEnabled(bool enabled) = 0;

    // The tick. Read-outs are LabeledEdit1..11, bars ProgressBar1..3, charts PerformanceGraph1..3.
    virtual void setReadout(int readout, const std::string& text) = 0;
    // A read-out's figure, shown as figureText(value). A display that shows a read-out only when someone
    // can see or read it may keep the value and make the text then.
    virtual void setReadoutFigure(int readout, double value) { setReadout(readout, figureText(value)); }
    virtual void setBar(int bar, int position) = 0;
    // DataPoint(colour, value) and then Update.
    virtual void addChartPoint(int chart, std::uint32_t colour, int value) = 0;
};

}  // namespace measure

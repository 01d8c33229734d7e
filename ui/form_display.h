// The main window as the engine's Display: the steps of Start and Stop that touch controls, and the
// read-outs, bars and charts each tick fills.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "measure/display.h"

namespace ui {

class TForm1;
class TLabeledEdit;
class TPerformanceGraph;

class FormDisplay final : public measure::Display {
  public:
    explicit FormDisplay(TForm1& form) : form_(form) {}

    void resetGraph(int chart) override;
    void setTimerInterval(int milliseconds) override;
    void setRunning(bool running) override;
    void setTimerEnabled(bool enabled) override;
    void setReadout(int readout, const std::string& text) override;
    void setReadoutFigure(int readout, double value) override;
    void setBar(int bar, int position) override;
    void addChartPoint(int chart, std::uint32_t colour, int value) override;

  private:
    TPerformanceGraph& graph(int chart) const;
    TLabeledEdit& readout(int number) const;

    TForm1& form_;
};

}  // namespace ui

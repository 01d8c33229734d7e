// The Processors window: every logical processor at once beside the main window, one row each (see
// processor_grid.h), with the processor the run measures marked and named. It samples only while it is
// open: on the main window's own ticks during a run (the measured processor's row then takes the tick's
// readings, so it shows the main window's figures), every second otherwise.
#pragma once

#include <QLabel>
#include <QScrollArea>
#include <QWidget>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "measure/measurement_state.h"
#include "measure/processor_figures.h"
#include "measure/processor_sampler.h"
#include "platform/processor_reader.h"
#include "ui/processor_grid.h"
#include "ui/timer.h"

namespace ui {

inline constexpr const char* ProcessorsCaption = "Processors";
inline constexpr int IdleSamplingMilliseconds = 1000;

// The main window's run, as the Processors window follows it.
struct RunState {
    bool running = false;
    int position = 10;
    bool userMode = true;
    bool osMode = true;
    int processor = -1;  // the processor the run's thread is kept on
    // The run's record (fill rate, memory bandwidth, the run so far), read when the window begins sampling.
    const measure::MeasurementState* engine = nullptr;
};

// The tick's readings, when it took them all (measure::TickTap).
using TickReadings = std::optional<platform::CounterReading>;

// Where the window's sampler reads every processor from; the program hands it in at start-up.
using ProcessorSource = std::function<std::unique_ptr<platform::ProcessorReader>(bool userMode, bool osMode)>;
void setProcessorSource(ProcessorSource source);

class ProcessorsWindow : public QWidget {
    Q_OBJECT
  public:
    explicit ProcessorsWindow(QWidget* mainWindow);
    ~ProcessorsWindow() override;

    // The run began (the main window's timer was enabled) or ended.
    void followRun(const RunState& run);
    // After each of the main window's ticks while sampling.
    void engineTick(const TickReadings& readings);
    // Whether it samples now (it is open).
    bool sampling() const { return sampler_ != nullptr; }
    std::uint64_t samplings() const { return samplings_; }

    QLabel* Caption;
    QScrollArea* Scroll;
    ProcessorGrid* Grid;

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void begin();
    void end();
    void sampleNow();
    void describe(int wouldMeasure);
    void fit();
    // The first size: blocks side by side up to the screen's width, rows down to most of its height.
    void sizeToRows();

    Timer timer_;
    RunState run_;
    std::unique_ptr<measure::ProcessorSampler> sampler_;
    std::uint64_t samplings_ = 0;
    QString captionText_;
    bool sized_ = false;
};

}  // namespace ui

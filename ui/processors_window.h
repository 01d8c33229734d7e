// The Processors window: every logical processor at once beside the main window, one row each (see
// processor_grid.h), with the processor the run measures marked and named, and where the user chooses the
// processor the next Start measures. It samples only while it is open: on the main window's own ticks during
// a run (the measured processor's row then takes the tick's readings, so it shows the main window's
// figures), every second otherwise. It opens where it leaves the main window's controls uncovered
// (processors_placement.h).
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
    int chosen = -1;     // the processor the user chose for the next Start; -1: where the thread runs then
    // The run's record (fill rate, memory bandwidth, the run so far), read when the window begins sampling.
    const measure::MeasurementState* engine = nullptr;
};

// The tick's readings, when it took them all (measure::TickTap).
using TickReadings = std::optional<platform::CounterReading>;

// Where the window's sampler reads every processor from; the program hands it in at start-up.
using ProcessorSource = std::function<std::unique_ptr<platform::ProcessorReader>(bool userMode, bool osMode)>;
void setProcessorSource(ProcessorSource source);
// And the sensors beside the counters; none when the program hands in none.
using SensorSource = std::function<std::unique_ptr<platform::SensorReader>()>;
void setSensorSource(SensorSource source);

class ProcessorsWindow : public QWidget {
    Q_OBJECT
  public:
    explicit ProcessorsWindow(QWidget* mainWindow);
    ~ProcessorsWindow() override;

    // The run began (the main window's timer was enabled) or ended, or the choice of processor changed.
    void followRun(const RunState& run);
    // After each of the main window's ticks while sampling.
    void engineTick(const TickReadings& readings);
    // Whether it samples now (it is open).
    bool sampling() const { return sampler_ != nullptr; }
    std::uint64_t samplings() const { return samplings_; }

    // "Start measures processor" or "The run measures processor", then the number in a place of its own
    // (a thread that moves changes only the number: nothing else is laid out again), then what the marks
    // mean and how to choose.
    QLabel* Caption;
    QLabel* Number;
    QLabel* Note;
    QScrollArea* Scroll;
    ProcessorGrid* Grid;

  signals:
    // The user chose the processor the next Start measures in a row's menu or by a double click on it
    // (-1: the choice taken back).
    void processorChosen(int processor);

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    void begin();
    void end();
    void sampleNow();
    // The processor the next Start measures, as far as it is known now (-1: not known).
    int wouldMeasure() const;
    void describe(int wouldMeasure);
    void fit();
    // The size that shows every row (blocks of sixteen, side by side up to the screen's width), put where it
    // covers nothing of the main window.
    void place();

    Timer timer_;
    RunState run_;
    std::unique_ptr<measure::ProcessorSampler> sampler_;
    std::uint64_t samplings_ = 0;
    QString noteText_;
};

}  // namespace ui

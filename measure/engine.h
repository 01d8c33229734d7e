// The measurement engine: Start, the tick and Stop over the one MeasurementState. The order of every
// step lives here; the window only implements the Display's steps and hands over the processor.
//
// How TForm1's handlers call it (msrInterface is the driver connection):
//
//     measure::MachineProcessor processor(
//         [](std::uint32_t index, std::uint64_t value) { return msr::msrInterface.writeMsr(index, value); });
//
//     void TForm1::BitBtn1Click() {
//         ui::guarded([&] {
//             measure::start(measure::measurementState,
//                            {TrackBar1->value(), CheckBox1->isChecked(), CheckBox2->isChecked()}, processor,
//                            display);  // display: this window's measure::Display
//         });
//     }
//     void TForm1::Timer1Timer() {
//         ui::guarded([&] { measure::tick(measure::measurementState, TrackBar1->value(), processor, display);
//         });
//     }
//     void TForm1::BitBtn2Click() {
//         ui::guarded([&] { measure::stop(measure::measurementState, processor, display); });
//     }
//
// Around Start and Stop the window keeps its thread on one logical processor (platform::PinnedThread), since
// the readers answer for the processor the thread runs on; the engine itself does not know it.
//
// A tick that fails (platform::PrivilegedInstruction from a refused read, measure::DivisionByZero from the
// figures) throws; what it did before the failure stays. A Start or Stop whose register write fails throws
// measure::RegisterWriteFailed: Start then leaves the window idle with the timer off.
#pragma once

#include <chrono>
#include <cstdint>
#include <stdexcept>

#include "contract/helper_protocol.h"
#include "measure/display.h"
#include "measure/measurement_state.h"
#include "measure/processor.h"

namespace measure {

// A register write that the driver refused (for example a kernel in lockdown, or an offline processor).
class RegisterWriteFailed : public std::runtime_error {
  public:
    RegisterWriteFailed() : std::runtime_error("Can't write the performance counter registers") {}
};

// Read from the window at Start and fixed for the run.
struct StartOptions {
    int position = 10;     // TrackBar1, 1..10
    bool osMode = true;    // CheckBox1 "OS mode"
    bool userMode = true;  // CheckBox2 "User mode"
};

// The events and their select words are the register format the helper checks too.
using contract::EventInstructionsRetired;
using contract::eventSelectWord;
using contract::EventUnhaltedCycles;
constexpr int MillisecondsPerPosition = 77;
constexpr std::size_t CalibrationBytes = 1'000'000;
// The largest accepted difference of a general-purpose counter.
constexpr std::uint64_t DeltaLimit = std::uint64_t{1} << 40;

// The window's timer delivers ticks at the original platform's granularity, 1/64 s: an interval lasts the
// requested one rounded up to the next multiple (77 ms lasts 78.125 ms; 0 stays 0, no ticks). The
// frequency's formula rests on that period, so a run without the window keeps it too.
inline constexpr std::chrono::nanoseconds TimerGranularity{15'625'000};
constexpr std::chrono::nanoseconds effectivePeriod(std::chrono::milliseconds requested) {
    if (requested.count() <= 0) {
        return std::chrono::nanoseconds{0};
    }
    const auto units = (std::chrono::nanoseconds(requested).count() + TimerGranularity.count() - 1) /
                       TimerGranularity.count();
    return TimerGranularity * units;
}

// BitBtn1Click: clear the run, empty the charts, interval, running state, calibration (only before the
// process's first tick), arm counters 0 and 1, enable the timer last. When arming fails: disarm, idle
// state, RegisterWriteFailed, and the timer stays off.
void start(MeasurementState& state, const StartOptions& options, Processor& processor, Display& display);

// Timer1Timer: sampling, then the figures. `position` is TrackBar1's (fixed during a run).
void tick(MeasurementState& state, int position, Processor& processor, Display& display);

// BitBtn2Click: disable the timer first, idle state, disarm and zero both counters, clear the run; then
// RegisterWriteFailed if a write failed.
void stop(MeasurementState& state, Processor& processor, Display& display);

// The two halves of a tick. sampleCounters throws what the processor throws; when it is
// platform::CountersSharedError with both counts, the tick is left out (leaveOut) before it passes on.
void sampleCounters(MeasurementState& state, Processor& processor);
// A tick left out: its readings become the references, so the next tick spans one interval. No count, no
// totals, no figures.
void leaveOut(MeasurementState& state, std::uint64_t tsc, std::uint64_t cycles, std::uint64_t instructions);
void showFigures(MeasurementState& state, int position, Display& display);

// A figure's bar and chart value: truncated toward zero; a NaN gives 0.
int barValue(float figure);

}  // namespace measure

// Keeps what a run measured, around the engine and never inside it: the CSV log wraps the Display (each
// read-out and bar passes through to the window and into the tick's row), the recording wraps the
// Processor (each reading passes through and is written in kvt-replay's trace format). The window calls
// the keeper where it would call the engine; with neither file the keeper is the engine itself.
//
// The recording, one line per event:
//     start P OS USER CAL0 CAL1   the options and the calibration's two readings (0 0 when none was made)
//     tick TSC R0 R1              the three readings as the processor returned them
//     fault TSC                   a refused RDPMC, after its time-stamp reading
//     shared TSC R0 R1            a tick left out because the counters were shared, with the counts then
//     processor N                 the logical processor the run measures, after its start (changes no figure)
//     stop
// kvt-replay on it prints, tick for tick, the read-outs that the window showed and the log holds.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "keep/csv_table.h"
#include "keep/output_file.h"
#include "measure/display.h"
#include "measure/engine.h"
#include "measure/measurement_state.h"
#include "measure/processor.h"

namespace keep {

// The clocks of the log's two time columns; tests pass their own.
struct Clocks {
    std::chrono::steady_clock::time_point (*elapsed)() = std::chrono::steady_clock::now;
    std::chrono::system_clock::time_point (*wall)() = std::chrono::system_clock::now;
};

// What the processor returned during one event.
struct Readings {
    std::array<std::uint64_t, 2> tsc{};
    int tscCount = 0;
    std::array<std::uint64_t, 2> pmc{};
    int pmcCount = 0;
    bool refused = false;
    bool shared = false;  // the refusal was the kernel's sharing of the counters, not the instruction's
    // The counts the sharing left out, when it named them.
    std::optional<std::array<std::uint64_t, 2>> leftOut;
};

class RunKeeper {
  public:
    // Writes the log's header row at once.
    void keepLog(std::unique_ptr<OutputFile> log);
    // Writes a comment line naming the program at once.
    void keepRecording(std::unique_ptr<OutputFile> recording, const std::string& program);
    void setClocks(const Clocks& clocks) { clocks_ = clocks; }
    bool keeping() const { return log_ != nullptr || recording_ != nullptr; }
    // A log or recording written to standard output lost its reader (a closed pipe).
    bool readerGone() const;
    // The logical processor the next Start measures (-1: not known), named in the log and the recording.
    void setProcessor(int processor) { processor_ = processor; }

    // measure::start, tick and stop, with the event kept. An exception from the engine is kept first (a
    // tick's row holds it as its status) and then passed on unchanged.
    void start(measure::MeasurementState& state, const measure::StartOptions& options,
               measure::Processor& processor, measure::Display& display);
    void tick(measure::MeasurementState& state, int position, measure::Processor& processor,
              measure::Display& display);
    void stop(measure::MeasurementState& state, measure::Processor& processor, measure::Display& display);

  private:
    void record(const char* text);

    std::unique_ptr<OutputFile> log_;
    std::unique_ptr<OutputFile> recording_;
    Clocks clocks_;
    std::chrono::steady_clock::time_point started_{};
    Readings readings_;
    Figures figures_;  // what the window shows now: read-outs and bars outlive a tick and a run
    std::string row_;
    int processor_ = -1;
};

// The program's one keeper; it keeps nothing until it is given a file.
RunKeeper& runKeeper();

}  // namespace keep

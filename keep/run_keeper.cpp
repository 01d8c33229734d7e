/*
 * Wraps the engine's start, tick and stop so that each event is also kept in the CSV log and the
 * recording. RecordingProcessor and LoggingDisplay pass every call through to the real processor
 * and window, copying readings into `readings_` and read-outs and bars into `figures_` on the way.
 * After the engine returns or throws, the keeper writes the event's recording line and the tick's
 * log row from that copy, then rethrows the engine's exception unchanged. `readings_` is cleared
 * per event while `figures_` carries over, and nothing is kept until keepLog or keepRecording has
 * been given a file.
 */
#include "keep/run_keeper.h"

#include <cinttypes>
#include <cstdio>
#include <exception>

#include "platform/perf_counters.h"

namespace keep {
namespace {

// The processor, with each reading noted on its way to the engine.
class RecordingProcessor final : public measure::Processor {
  public:
    RecordingProcessor(measure::Processor& inner, Readings& readings) : inner_(inner), readings_(readings) {}

    // Only the first two time-stamp readings of an event are noted; the count stops at 2, so a
    // third read still passes through but cannot overrun the array.
    std::uint64_t readTsc() override {
        const std::uint64_t value = inner_.readTsc();
        if (readings_.tscCount < 2) {
            readings_.tsc[static_cast<std::size_t>(readings_.tscCount++)] = value;
        }
        return value;
    }
    // On any refusal `refused` is set before the exception goes on unchanged; `shared` marks the
    // kernel's sharing, and `leftOut` is filled only when that error carries both counts.
    std::uint64_t readPmc(std::int32_t counter) override {
        try {
            const std::uint64_t value = inner_.readPmc(counter);
            if (readings_.pmcCount < 2) {
                readings_.pmc[static_cast<std::size_t>(readings_.pmcCount++)] = value;
            }
            return value;
        } catch (const platform::CountersSharedError& shared) {
            readings_.refused = true;
            readings_.shared = true;
            if (shared.countsKnown()) {
                readings_.leftOut = {shared.count(0), shared.count(1)};
            }
            throw;
        } catch (...) {
            readings_.refused = true;
            throw;
        }
    }
    std::int32_t writeMsr(std::uint32_t index, std::uint64_t value) override {
        return inner_.writeMsr(index, value);
    }

  private:
    measure::Processor& inner_;
    Readings& readings_;
};

// The window, with each read-out and bar noted on its way to it.
class LoggingDisplay final : public measure::Display {
  public:
    LoggingDisplay(measure::Display& inner, Figures& figures) : inner_(inner), figures_(figures) {}

    void resetGraph(int chart) override { inner_.resetGraph(chart); }
    void setTimerInterval(int milliseconds) override { inner_.setTimerInterval(milliseconds); }
    void setRunning(bool running) override { inner_.setRunning(running); }
    void setTimerEnabled(bool enabled) override { inner_.setTimerEnabled(enabled); }
    void setReadout(int readout, const std::string& text) override {
        inner_.setReadout(readout, text);
        // Read-outs 1..11 land at indexes 0..10; any other number reaches the window but is not
        // logged.
        if (readout >= 1 && readout <= 11) {
            figures_.readouts[static_cast<std::size_t>(readout - 1)] = text;
        }
    }
    // The log needs every figure's text: it is made here, once, and the window takes it as made.
    void setReadoutFigure(int readout, double value) override {
        setReadout(readout, measure::figureText(value));
    }
    void setBar(int bar, int position) override {
        inner_.setBar(bar, position);
        // Bars 1..3 land at indexes 0..2; others only reach the window.
        if (bar >= 1 && bar <= 3) {
            figures_.bars[static_cast<std::size_t>(bar - 1)] = position;
        }
    }
    void addChartPoint(int chart, std::uint32_t colour, int value) override {
        inner_.addChartPoint(chart, colour, value);
    }

  private:
    measure::Display& inner_;
    Figures& figures_;
};

}  // namespace

// A null `log` turns logging off, and a new log replaces the old one.
void RunKeeper::keepLog(std::unique_ptr<OutputFile> log) {
    log_ = std::move(log);
    if (log_) {
        log_->write(headerRow(true));
    }
}

void RunKeeper::keepRecording(std::unique_ptr<OutputFile> recording, const std::string& program) {
    recording_ = std::move(recording);
    if (recording_) {
        recording_->write("# " + program + " counter recording, begun " + isoTime(clocks_.wall()) +
                          "; replay it with kvt-replay\n");
    }
}

void RunKeeper::record(const char* text) {
    if (recording_) {
        recording_->write(text);
    }
}

void RunKeeper::start(measure::MeasurementState& state, const measure::StartOptions& options,
                      measure::Processor& processor, measure::Display& display) {
    // With no file, the engine is called directly: no wrappers, and `readings_` and `started_`
    // stay untouched.
    if (!keeping()) {
        measure::start(state, options, processor, display);
        return;
    }
    // The zero of the log's elapsed column; only a kept start resets it, so the column counts from
    // the run's start.
    started_ = clocks_.elapsed();
    readings_ = {};
    RecordingProcessor recorder(processor, readings_);
    std::exception_ptr failure;
    // The failure is held so that the start line is still recorded, then it is thrown again.
    try {
        measure::start(state, options, recorder, display);
    } catch (...) {
        failure = std::current_exception();
    }
    // A Start without calibration reads no time-stamp: its two fields are placeholders.
    char line[128];
    // `readings_` was just cleared, so a start without calibration writes 0 0.
    std::snprintf(line, sizeof line, "start %d %d %d %" PRIu64 " %" PRIu64 "\n", options.position,
                  options.osMode ? 1 : 0, options.userMode ? 1 : 0, readings_.tsc[0], readings_.tsc[1]);
    record(line);
    if (processor_ >= 0) {
        std::snprintf(line, sizeof line, "processor %d\n", processor_);
        record(line);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void RunKeeper::tick(measure::MeasurementState& state, int position, measure::Processor& processor,
                     measure::Display& display) {
    if (!keeping()) {
        measure::tick(state, position, processor, display);
        return;
    }
    // Only the readings are cleared: `figures_` keeps the previous tick's values for any read-out
    // this tick leaves alone.
    readings_ = {};
    RecordingProcessor recorder(processor, readings_);
    LoggingDisplay logger(display, figures_);
    std::exception_ptr failure;
    std::string status = StatusOk;
    try {
        measure::tick(state, position, recorder, logger);
    } catch (const std::exception& error) {
        failure = std::current_exception();
        // The row's status is the exception's message; an exception of another type gives an empty
        // status.
        status = error.what();
    } catch (...) {
        failure = std::current_exception();
        status.clear();
    }
    // A tick that failed before its first time-stamp read writes no recording line.
    if (readings_.tscCount > 0) {
        char line[128];
        // Both counters read gives `tick`; a sharing error with both counts gives `shared` and
        // those counts; anything else keeps only the time-stamp.
        if (readings_.pmcCount == 2) {
            std::snprintf(line, sizeof line, "tick %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", readings_.tsc[0],
                          readings_.pmc[0], readings_.pmc[1]);
        } else if (readings_.leftOut) {
            std::snprintf(line, sizeof line, "shared %" PRIu64 " %" PRIu64 " %" PRIu64 "\n", readings_.tsc[0],
                          (*readings_.leftOut)[0], (*readings_.leftOut)[1]);
        } else {
            // Refused at the first or the second counter: either way the tick ends before any difference.
            std::snprintf(line, sizeof line, "%s %" PRIu64 "\n", readings_.shared ? "shared" : "fault",
                          readings_.tsc[0]);
        }
        record(line);
    }
    if (log_) {
        // To the nearest millisecond, halves up, as kvt-replay --csv rounds.
        const auto nanoseconds =
            std::chrono::duration_cast<std::chrono::nanoseconds>(clocks_.elapsed() - started_).count();
        // Adding half a million before the integer division rounds halves up: 1,499,999 ns gives 1
        // ms, 1,500,000 ns gives 2 ms.
        const std::int64_t elapsed = (static_cast<std::int64_t>(nanoseconds) + 500'000) / 1'000'000;
        // A tick left out shows no figures in its row: the window's stay from the tick before.
        formatRow(row_, isoTime(clocks_.wall()), elapsed, readings_.shared ? nullptr : &figures_, status,
                  processor_);
        log_->write(row_);
    }
    if (failure) {
        std::rethrow_exception(failure);
    }
}

void RunKeeper::stop(measure::MeasurementState& state, measure::Processor& processor,
                     measure::Display& display) {
    if (!keeping()) {
        measure::stop(state, processor, display);
        return;
    }
    std::exception_ptr failure;
    try {
        // Stop is not wrapped: it reads no counters and its figures are not logged.
        measure::stop(state, processor, display);
    } catch (...) {
        failure = std::current_exception();
    }
    // The stop line is written even when the engine's stop threw.
    record("stop\n");
    if (failure) {
        std::rethrow_exception(failure);
    }
}

bool RunKeeper::readerGone() const {
    // True when either file writes to standard output and that output's reader has gone.
    return (log_ != nullptr && log_->readerGone()) || (recording_ != nullptr && recording_->readerGone());
}

RunKeeper& runKeeper() {
    // Built at the first call and shared by every caller afterwards.
    static RunKeeper keeper;
    return keeper;
}

}  // namespace keep

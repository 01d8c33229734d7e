// KVT without a window: the same start-up order as the window's (command line, rights, the run's files,
// the floating-point control word, the counters' connection, the processor gate), then a run of the engine
// on the processor this thread is kept on and of the sampler on every processor, until --count intervals
// have passed or an end signal comes; then the window's teardown in reverse. Exit code 0 on every end.
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "app/build_info.h"
#include "app/command_line.h"
#include "app/fpu.h"
#include "app/run_files.h"
#include "app/startup.h"
#include "headless/metrics_server.h"
#include "headless/sampling_loop.h"
#include "keep/run_keeper.h"
#include "measure/engine.h"
#include "measure/measurement_state.h"
#include "measure/processor.h"
#include "measure/recording_display.h"
#include "msr/counter_access.h"
#include "platform/affinity.h"
#include "platform/message_box.h"
#include "platform/privileges.h"
#include "platform/process.h"
#include "platform/processor_sampler.h"

namespace {

const std::string& name() {
    return app::programText().name;
}

int terminalRows() {
    winsize size{};
    if (::isatty(STDOUT_FILENO) == 0 || ::ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) != 0) {
        return 0;
    }
    return size.ws_row > 0 ? size.ws_row : 24;
}

// The machine's primitives, passed through, with the tick's three readings kept for the sampler.
class EngineReadings final : public measure::Processor {
  public:
    explicit EngineReadings(measure::Processor& inner) : inner_(inner) {}
    std::uint64_t readTsc() override {
        tsc_ = inner_.readTsc();
        got_ |= 1;
        return tsc_;
    }
    std::uint64_t readPmc(std::int32_t counter) override {
        const std::uint64_t value = inner_.readPmc(counter);
        pmc_[counter == 0 ? 0 : 1] = value;
        got_ |= counter == 0 ? 2 : 4;
        return value;
    }
    std::int32_t writeMsr(std::uint32_t index, std::uint64_t value) override {
        return inner_.writeMsr(index, value);
    }

    void forget() { got_ = 0; }
    bool complete() const { return got_ == 7; }
    std::uint64_t tsc() const { return tsc_; }
    std::uint64_t pmc(int counter) const { return pmc_[counter]; }

  private:
    measure::Processor& inner_;
    std::uint64_t tsc_ = 0;
    std::uint64_t pmc_[2] = {0, 0};
    int got_ = 0;
};

// The run, once the counters are connected and the processor passed the gate.
int runHeadless(const app::Options& options) {
    // The server's threads start before this thread is kept on its processor, so they may run anywhere.
    headless::LatestSampling latest;
    std::optional<headless::MetricsServer> server;
    if (options.servePort > 0) {
        server.emplace(
            latest, headless::BuildInfo{name(), app::Version,
                                        msr::counterAccess() == msr::CounterAccess::Perf ? "perf" : "msr"});
        server->start(options.serveAddress, options.servePort);
    }

    measure::RecordingDisplay display;  // the engine's read-outs go to the log, if there is one
    EngineReadings processor(measure::machineProcessor());
    platform::PinnedThread pin(platform::threadPlacement());
    const int position = app::headlessPosition(options);
    keep::runKeeper().start(measure::measurementState, {position, options.osMode, options.userMode},
                            processor, display);

    // The measured processor's row is the engine's tick, to the bit; with a log or a recording every row's
    // frequency rests on the track-bar position as the window's does, else on the interval itself.
    platform::SamplerOptions samplerOptions;
    samplerOptions.userMode = options.userMode;
    samplerOptions.osMode = options.osMode;
    samplerOptions.measuredProcessor = pin.processor();
    samplerOptions.periodMilliseconds = app::headlessIntervalMilliseconds(options);
    samplerOptions.position = options.log.empty() && options.record.empty() ? 0 : position;
    samplerOptions.fillRate = measure::measurementState.fillRate;
    samplerOptions.memoryBandwidth = measure::measurementState.memoryBandwidth;
    samplerOptions.engineReadings = true;
    const std::unique_ptr<measure::ProcessorSampler> sampler = platform::makeProcessorSampler(samplerOptions);
    if (const std::string limitation = sampler->limitation(); !limitation.empty()) {
        std::cerr << name() << ": " << limitation << '\n';
    }

    std::string lastProblem;
    const auto engineTick = [&] {
        display.beginTick();
        processor.forget();
        try {
            keep::runKeeper().tick(measure::measurementState, position, processor, display);
            lastProblem.clear();
        } catch (const std::exception& error) {
            // The window would show it; the next tick spans both intervals. Said once while it lasts.
            if (lastProblem != error.what()) {
                lastProblem = error.what();
                std::cerr << name() << ": " << lastProblem << '\n';
            }
        }
        if (processor.complete()) {
            sampler->takeEngineReadings(processor.tsc(), processor.pmc(0), processor.pmc(1));
        }
    };

    headless::LoopSettings settings;
    settings.intervalMilliseconds = app::headlessIntervalMilliseconds(options);
    settings.count = options.count;
    // A log or recording on standard output takes it in place of the table.
    const bool stdoutTaken = options.log == "-" || options.record == "-";
    settings.output = options.json  ? headless::Output::Json
                      : stdoutTaken ? headless::Output::Nothing
                                    : headless::Output::Table;
    settings.terminalRows = terminalRows();
    headless::LoopResult result;
    std::exception_ptr failure;
    try {
        result = headless::runLoop(settings, *sampler, engineTick, server ? &latest : nullptr);
    } catch (...) {
        failure = std::current_exception();
    }

    // The teardown, however the loop ended: the server first (no scrape reads a run that ends), then Stop,
    // then the affinity.
    server.reset();
    keep::runKeeper().stop(measure::measurementState, processor, display);
    pin.release();
    if (failure != nullptr) {
        std::rethrow_exception(failure);
    }
    if (result.end == headless::LoopEnd::OutputFailed) {
        std::cerr << name() << ": cannot write to standard output: " << result.problem << '\n';
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // The end signals wait, blocked in every thread, until the loop takes them; kvt --headless exec'd this
    // with them blocked already, so one that came early is pending here.
    headless::blockEndSignals();
    std::signal(SIGPIPE, SIG_IGN);  // a reader or client that went away is a failed write, not the end
    const app::CommandLine commandLine = app::readCommandLine(app::programText(), argc, argv);
    if (!commandLine.run) {
        return commandLine.exitCode;
    }
    const app::Options& options = commandLine.options;
    if (!options.headless) {
        std::cerr << name() << ": this program is the measurement without a window: start " << name()
                  << " --headless\n";
        return 2;
    }
    platform::separatePrivileges();
    const auto later = [](const std::string& message) { std::cerr << name() << ": " << message << '\n'; };
    if (!app::openRunFiles(options.log, options.record, name(), later)) {
        return 1;
    }
    // Without a window the message boxes of the start-up are lines on standard error, and the start-up
    // they end fails with 1 rather than the window's 0, so that a service manager sees the failure.
    static bool startRefused = false;
    platform::setMessageBoxHook([](const std::string& text, const std::string&, unsigned) {
        std::cerr << name() << ": " << text << '\n';
        startRefused = true;
    });
    platform::setExitHook([](std::uint32_t exitCode) {
        if (exitCode == 0 && startRefused) {
            std::fflush(nullptr);
            std::_Exit(1);
        }
    });
    app::setStartupControlWord();
    msr::CounterConnection counters(options.counters);
    if (!app::processorSupported(app::readProcessorIdentity(), msr::counterAccess())) {
        platform::messageBox(app::RefusalText, app::RefusalCaption, platform::MbOk | platform::MbIconError);
        return 1;
    }
    try {
        return runHeadless(options);
    } catch (const std::exception& error) {
        std::cerr << name() << ": " << error.what() << '\n';
        return 1;
    }
}

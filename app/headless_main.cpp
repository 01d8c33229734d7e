// KVT without a window: the same start-up order as the window's (command line, rights, the run's files,
// the floating-point control word, the counters' connection, the processor gate), then a run of the engine
// on the processor this thread is kept on and of the sampler on every processor, until --count intervals
// have passed or an end signal comes; then the window's teardown in reverse. Exit code 0 on every end.
#include <sys/ioctl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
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

// The run, once the counters are connected and the processor passed the gate.
int measure(const app::Options& options) {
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
    measure::Processor& processor = measure::machineProcessor();
    platform::PinnedThread pin(platform::threadPlacement());
    const int position = app::headlessPosition(options);
    keep::runKeeper().start(measure::measurementState, {position, options.osMode, options.userMode},
                            processor, display);
    std::string lastProblem;
    const auto engineTick = [&] {
        display.beginTick();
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
    };

    platform::SamplerOptions samplerOptions;
    samplerOptions.userMode = options.userMode;
    samplerOptions.osMode = options.osMode;
    samplerOptions.measuredProcessor = pin.processor();
    samplerOptions.periodMilliseconds = app::headlessIntervalMilliseconds(options);
    const std::unique_ptr<measure::ProcessorSampler> sampler = platform::makeProcessorSampler(samplerOptions);
    if (const std::string limitation = sampler->limitation(); !limitation.empty()) {
        std::cerr << name() << ": " << limitation << '\n';
    }

    headless::LoopSettings settings;
    settings.intervalMilliseconds = app::headlessIntervalMilliseconds(options);
    settings.count = options.count;
    // A log or recording on standard output takes it in place of the table.
    const bool stdoutTaken = options.log == "-" || options.record == "-";
    settings.output = options.json  ? headless::Output::Json
                      : stdoutTaken ? headless::Output::Nothing
                                    : headless::Output::Table;
    settings.terminalRows = terminalRows();
    const headless::LoopResult result =
        headless::runLoop(settings, *sampler, engineTick, server ? &latest : nullptr);

    // The teardown: the server first (no scrape reads a run that ends), then Stop, then the affinity.
    server.reset();
    keep::runKeeper().stop(measure::measurementState, processor, display);
    pin.release();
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
    // Without a window the message boxes of the start-up are lines on standard error.
    platform::setMessageBoxHook([](const std::string& text, const std::string&, unsigned) {
        std::cerr << name() << ": " << text << '\n';
    });
    app::setStartupControlWord();
    msr::CounterConnection counters(options.counters);
    if (!app::processorSupported(app::readProcessorIdentity(), msr::counterAccess())) {
        platform::messageBox(app::RefusalText, app::RefusalCaption, platform::MbOk | platform::MbIconError);
        return 0;
    }
    try {
        return measure(options);
    } catch (const std::exception& error) {
        std::cerr << name() << ": " << error.what() << '\n';
        return 1;
    }
}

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
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "app/build_info.h"
#include "app/command_line.h"
#include "app/fpu.h"
#include "app/processor_source.h"
#include "app/run_files.h"
#include "app/startup.h"
#include "headless/engine_tick.h"
#include "headless/metrics_server.h"
#include "headless/sampling_loop.h"
#include "keep/run_keeper.h"
#include "measure/engine.h"
#include "measure/measurement_state.h"
#include "measure/processor.h"
#include "measure/processor_sampler.h"
#include "measure/recording_display.h"
#include "msr/counter_access.h"
#include "platform/affinity.h"
#include "platform/every_processor.h"
#include "platform/message_box.h"
#include "platform/perf_events.h"
#include "platform/privileges.h"
#include "platform/process.h"
#include "platform/topology.h"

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
    measure::Processor& processor = measure::machineProcessor();
    platform::PinnedThread pin(platform::threadPlacement());
    const int position = app::headlessPosition(options);
    keep::runKeeper().setProcessor(pin.processor());  // the log's column and the recording's line
    keep::runKeeper().start(measure::measurementState, {position, options.osMode, options.userMode},
                            processor, display);

    // The measured processor's row is the engine's tick, to the bit; with a log or a recording its
    // frequency rests on the track-bar position as the window's does, and the loop keeps the window's
    // timer steps so that it holds. Every other figure rests on the time measured.
    measure::SamplerOptions samplerOptions;
    samplerOptions.measuredProcessor = pin.processor();
    samplerOptions.position = app::headlessKeepsWindowTicks(options) ? position : 0;
    samplerOptions.fillRate = measure::measurementState.fillRate;
    samplerOptions.memoryBandwidth = measure::measurementState.memoryBandwidth;
    samplerOptions.engineReadings = true;
    std::unique_ptr<platform::SensorReader> sensors = app::sensorSource(options.cpus);
    if (options.sensors) {
        // The table's blank columns say nothing themselves: each reason once, as the run begins.
        const platform::SensorColumns& columns = sensors->columns();
        for (const auto& [what, problem] : {std::pair{"busy clock", &columns.busyClockProblem},
                                            {"core idle states", &columns.coreStateProblem},
                                            {"core temperature", &columns.coreTemperatureProblem},
                                            {"package idle states", &columns.packageStateProblem},
                                            {"package temperature", &columns.packageTemperatureProblem},
                                            {"package power", &columns.energyProblem}}) {
            if (!problem->empty()) {
                std::cerr << name() << ": no " << what << ": " << *problem << '\n';
            }
        }
    }
    const std::unique_ptr<measure::ProcessorSampler> sampler = measure::makeProcessorSampler(
        app::chosenProcessorsSource(options.userMode, options.osMode, options.cpus), samplerOptions,
        std::move(sensors));
    if (const std::string limitation = sampler->limitation(); !limitation.empty()) {
        std::cerr << name() << ": " << limitation << '\n';
    }
    headless::EngineTick engineTick(
        keep::runKeeper(), measure::measurementState, position, processor, display, *sampler,
        [](const std::string& problem) { std::cerr << name() << ": " << problem << '\n'; });

    headless::LoopSettings settings;
    settings.interval = app::headlessInterval(options);
    settings.count = options.count;
    // A log or recording on standard output takes it in place of the table.
    const bool stdoutTaken = options.log == "-" || options.record == "-";
    settings.output = options.json  ? headless::Output::Json
                      : stdoutTaken ? headless::Output::Nothing
                                    : headless::Output::Table;
    settings.terminalRows = terminalRows();
    settings.sensors = options.sensors;
    settings.places = platform::placesByProcessor(platform::processorTopology());
    headless::LoopResult result;
    std::exception_ptr failure;
    try {
        result = headless::runLoop(settings, *sampler, std::ref(engineTick), server ? &latest : nullptr);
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
    // --cpus names processors of this machine only.
    const int processors = platform::configuredProcessors();
    if (!options.cpus.empty() && options.cpus.back() >= processors) {
        std::cerr << name() << ": --cpus names processor " << options.cpus.back() << ", but this machine has "
                  << (processors == 1 ? std::string("only processor 0")
                                      : "processors 0 to " + std::to_string(processors - 1))
                  << ".\nTry '" << name() << " --help' for more information.\n";
        return 2;
    }
    platform::separatePrivileges(msr::helperRight(options.counters));
    // A reader that closes standard output ends the run quietly, as it ends the table.
    const auto later = [](const std::string& message) {
        if (!keep::runKeeper().readerGone()) {
            std::cerr << name() << ": " << message << '\n';
        }
    };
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
    // The counters' refusals name this run's own way to try again: there is no Start to press.
    platform::setTryAgainWords(
        {"Count both modes (without --no-user or --no-os)", "start " + name() + " --headless again"});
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

// What keeping a run adds to a tick: the engine alone, the keeper with no file, and the keeper writing the
// log's row and the recording's line (to files in TMPDIR).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "bench/steady_processor.h"
#include "keep/run_keeper.h"
#include "measure/engine.h"
#include "measure/figure_text.h"
#include "measure/recording_display.h"

namespace {

using bench::SteadyProcessor;

std::string scratch(const char* name) {
    const char* tmp = std::getenv("TMPDIR");
    const std::string path =
        std::string(tmp != nullptr ? tmp : "/tmp") + "/kvt-keep-bench-" + std::to_string(::getpid()) + name;
    ::unlink(path.c_str());
    return path;
}

// 0: the engine alone; 1: the keeper without files; 2: the keeper with the log and the recording.
void tickKept(benchmark::State& bench) {
    measure::setDecimalSeparator(".");
    measure::MeasurementState state;
    SteadyProcessor processor;
    measure::RecordingDisplay display;
    keep::RunKeeper keeper;
    const std::string log = scratch(".csv");
    const std::string recording = scratch(".trace");
    if (bench.range(0) == 2) {
        keeper.keepLog(keep::OutputFile::create(log, "log"));
        keeper.keepRecording(keep::OutputFile::create(recording, "recording"), "bench");
    }
    keeper.start(state, {10, true, true}, processor, display);
    keeper.tick(state, 10, processor, display);
    for (auto _ : bench) {
        display.beginTick();
        if (bench.range(0) == 0) {
            measure::tick(state, 10, processor, display);
        } else {
            keeper.tick(state, 10, processor, display);
        }
        benchmark::DoNotOptimize(display.readouts.data());
    }
    ::unlink(log.c_str());
    ::unlink(recording.c_str());
}
BENCHMARK(tickKept)->Arg(0)->Arg(1)->Arg(2);

}  // namespace

BENCHMARK_MAIN();

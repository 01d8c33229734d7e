// The headless run's loop: at each interval, one sampling of every processor, the engine's tick on the
// measured processor, the sampling published for scrapes and shown on standard output. The end signals are
// blocked in every thread and taken here, between two samplings, so the loop always ends between them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "headless/metrics_server.h"
#include "measure/processor_sampler.h"
#include "platform/topology.h"

namespace headless {

enum class Output { Table, Json, Nothing };

struct LoopSettings {
    std::chrono::nanoseconds interval{1'000'000'000};
    std::uint64_t count = 0;  // intervals; 0: until an end signal
    Output output = Output::Table;
    bool sensors = false;  // the table's sensors' form
    int terminalRows = 0;  // for the table: the terminal's height, 0 when the output is not a terminal
    int outputFd = 1;
    // Each processor's package and core, indexed by its number (platform::placesByProcessor).
    std::vector<platform::ProcessorPlace> places;
};

enum class LoopEnd { Count, Signal, OutputClosed, OutputFailed };

struct LoopResult {
    LoopEnd end = LoopEnd::Count;
    std::string problem;  // OutputFailed: why
};

// SIGINT, SIGTERM and SIGHUP blocked for the calling thread and every thread it starts later.
void blockEndSignals();

// Takes the sampler's first sampling at once (it has no figures: it only sets the references), then one at
// each interval, numbered from 1. `engineTick` runs right before each sampling, which may take the
// measured processor's readings from it; it returns false when the reader of its output has gone (a log or
// recording on standard output), which ends the loop as a closed output does. `latest` (may be null)
// receives each sampling. The interval's ends are fixed in advance, so a slow sampling does not shift the
// next. The table ends with the run's averages when the loop ends after --count or at an end signal.
LoopResult runLoop(const LoopSettings& settings, measure::ProcessorSampler& sampler,
                   const std::function<bool()>& engineTick, LatestSampling* latest);

}  // namespace headless

// The per-processor sampler over the way to the counters this process uses (msr::counterAccess()): the
// simulated machine's processors for kvt-sim, CPU-wide perf groups for kvt --counters perf; under the
// register path only the processor the thread runs on can be read, and the sampler's limitation() says so.
#pragma once

#include <memory>

#include "measure/processor_figures.h"

namespace platform {

struct SamplerOptions {
    bool userMode = true;
    bool osMode = true;
    int measuredProcessor = -1;     // marked in the figures; -1 when nothing is measured
    int periodMilliseconds = 1000;  // the interval between two samplings
    // During a run, what the engine's frequency rests on, so the measured processor's row is the main
    // window's: TrackBar1's position (0: the interval is periodMilliseconds, as the timer delivers it), the
    // calibration's fill rate, and the memory bandwidth the engine holds when the run starts.
    int position = 0;
    double fillRate = 0.0;
    double memoryBandwidth = 6400.0;
    // The measured processor's readings come from the engine's tick (ProcessorSampler::takeEngineReadings)
    // rather than from the sampler's own.
    bool engineReadings = false;
};

std::unique_ptr<measure::ProcessorSampler> makeProcessorSampler(const SamplerOptions& options);

}  // namespace platform

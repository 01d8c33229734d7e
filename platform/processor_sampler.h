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
};

std::unique_ptr<measure::ProcessorSampler> makeProcessorSampler(const SamplerOptions& options);

}  // namespace platform

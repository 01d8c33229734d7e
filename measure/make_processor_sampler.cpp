// The per-processor sampler over the way to the counters this process uses.
#include "measure/processor_sampling.h"
#include "msr/counter_access.h"
#include "platform/processor_readers.h"
#include "platform/processor_sampler.h"

namespace platform {

std::unique_ptr<measure::ProcessorSampler> makeProcessorSampler(const SamplerOptions& options) {
    std::unique_ptr<measure::ProcessorReader> reader;
    if (msr::counterAccess() == msr::CounterAccess::Perf) {
        reader = perfGroupReader(perfKernel(), options.userMode, options.osMode);
    } else {
        reader = everyProcessorReader(options.userMode, options.osMode);
    }
    if (!reader) {
        reader = measure::threadProcessorReader(
            "The registers (--counters msr) can be read only on the processor the window runs on; start kvt "
            "with --counters perf to see every processor.");
    }
    return std::make_unique<measure::CounterSampler>(std::move(reader), options);
}

}  // namespace platform

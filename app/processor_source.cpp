/*
 * Chooses where the per-processor sampler reads from, based on the counter access in use: a perf
 * reader or a register reader of the chosen processors. When the chosen factory yields nothing, it
 * falls back to a reader of the calling thread's processor only. That fallback reads the TSC, the
 * monotonic clock and two counters through the engine's processor object. It gives at most one
 * reading per call and carries a limitation text for the sampler to show.
 */
#include "app/processor_source.h"

#include <algorithm>
#include <exception>
#include <string>
#include <vector>

#include "measure/processor.h"
#include "msr/counter_access.h"
#include "platform/affinity.h"
#include "platform/every_processor.h"
#include "platform/processor.h"
#include "platform/topology.h"

namespace app {
namespace {

class ThreadProcessorReader final : public platform::ProcessorReader {
  public:
    ThreadProcessorReader(std::string limitation, std::vector<int> chosen)
        : limitation_(std::move(limitation)), chosen_(std::move(chosen)) {}

    void read(std::vector<platform::CounterReading>& readings) override {
        const int here = platform::threadPlacement().currentProcessor();
        // chosen_ must be ascending for binary_search. When a non-empty list lacks the current
        // processor, the call clears the readings and returns none.
        if (!chosen_.empty() && !std::binary_search(chosen_.begin(), chosen_.end(), here)) {
            readings.clear();
            return;
        }
        // Every field is set anew because the caller's vector may still hold an earlier reading.
        readings.resize(1);
        platform::CounterReading& r = readings[0];
        r.processor = here;
        r.online = true;
        r.shared = false;
        r.problem.clear();
        measure::Processor& processor = measure::machineProcessor();
        // A failed read does not throw; the reading keeps what was assigned before the failure,
        // and problem holds the exception text.
        try {
            r.tsc = processor.readTsc();
            r.nanoseconds = platform::monotonicNanoseconds();  // right after: see measure::TickTap
            r.cycles = processor.readPmc(0);
            r.instructions = processor.readPmc(1);
        } catch (const std::exception& error) {
            r.problem = error.what();
        }
    }

    std::string limitation() const override { return limitation_; }

  private:
    std::string limitation_;
    std::vector<int> chosen_;
};

}  // namespace

std::unique_ptr<platform::ProcessorReader> threadProcessorReader(std::string limitation,
                                                                 std::vector<int> chosen) {
    return std::make_unique<ThreadProcessorReader>(std::move(limitation), std::move(chosen));
}

std::unique_ptr<platform::ProcessorReader> processorSource(bool userMode, bool osMode) {
    // An empty list means every processor.
    return chosenProcessorsSource(userMode, osMode, {});
}

std::unique_ptr<platform::ProcessorReader> chosenProcessorsSource(bool userMode, bool osMode,
                                                                  const std::vector<int>& chosen) {
    std::unique_ptr<platform::ProcessorReader> source;
    if (msr::counterAccess() == msr::CounterAccess::Perf) {
        source = platform::perfEveryProcessorReader(platform::perfKernel(), userMode, osMode, chosen);
    } else {
        source = platform::everyProcessorReader(userMode, osMode, chosen);
    }
    // A null result from either factory leads to the thread-only reader, with the same chosen
    // filter.
    if (!source) {
        source = threadProcessorReader(
            "The registers (--counters msr) can be read only on the processor the window runs on; start kvt "
            "with --counters perf to see every processor.",
            chosen);
    }
    return source;
}

std::unique_ptr<platform::SensorReader> sensorSource(const std::vector<int>& chosen) {
    return platform::openSensors(platform::perfKernel(), platform::perfHelper(), platform::machineSysfs(),
                                 platform::processorTopology(), chosen);
}

}  // namespace app

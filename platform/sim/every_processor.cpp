// Every simulated processor at once, from the counts a CPU-wide event would see.
#include <vector>

#include "contract/helper_protocol.h"
#include "platform/every_processor.h"
#include "platform/processor.h"
#include "platform/sim/sim_counters.h"

namespace platform {
namespace {

class SimulatedProcessors final : public ProcessorReader {
  public:
    SimulatedProcessors(bool userMode, bool osMode, std::vector<int> processors)
        : cycles_(contract::eventSelectWord(contract::EventUnhaltedCycles, userMode, osMode)),
          instructions_(contract::eventSelectWord(contract::EventInstructionsRetired, userMode, osMode)),
          processors_(std::move(processors)) {}

    void read(std::vector<CounterReading>& readings) override {
        sim::readProcessors(activity_);
        // Every processor the machine has (one may have come online since), or the chosen ones.
        const std::size_t count = processors_.empty() ? activity_.size() : processors_.size();
        readings.resize(count);
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t processor = processors_.empty() ? i : static_cast<std::size_t>(processors_[i]);
            const sim::ProcessorActivity a =
                processor < activity_.size() ? activity_[processor] : sim::ProcessorActivity{false, 0, {}, 0};
            CounterReading& r = readings[i];
            r.processor = static_cast<int>(processor);
            r.online = a.online;
            r.problem.clear();
            r.tsc = a.tsc;
            r.nanoseconds = a.nanoseconds;
            // As the registers would count them with these privilege levels, kept to 40 bits.
            r.cycles = sim::counted(cycles_, a.total) & CounterMask;
            r.instructions = sim::counted(instructions_, a.total) & CounterMask;
        }
    }

  private:
    std::uint32_t cycles_;
    std::uint32_t instructions_;
    std::vector<int> processors_;
    std::vector<sim::ProcessorActivity> activity_;
};

}  // namespace

std::unique_ptr<ProcessorReader> everyProcessorReader(bool userMode, bool osMode,
                                                      const std::vector<int>& processors) {
    return std::make_unique<SimulatedProcessors>(userMode, osMode, processors);
}

int configuredProcessors() {
    return sim::processorCount();
}

}  // namespace platform

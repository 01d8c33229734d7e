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
    SimulatedProcessors(bool userMode, bool osMode)
        : cycles_(contract::eventSelectWord(contract::EventUnhaltedCycles, userMode, osMode)),
          instructions_(contract::eventSelectWord(contract::EventInstructionsRetired, userMode, osMode)) {}

    void read(std::vector<CounterReading>& readings) override {
        sim::readProcessors(activity_);
        readings.resize(activity_.size());
        for (std::size_t i = 0; i < activity_.size(); ++i) {
            const sim::ProcessorActivity& a = activity_[i];
            CounterReading& r = readings[i];
            r.processor = static_cast<int>(i);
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
    std::vector<sim::ProcessorActivity> activity_;
};

}  // namespace

std::unique_ptr<ProcessorReader> everyProcessorReader(bool userMode, bool osMode) {
    return std::make_unique<SimulatedProcessors>(userMode, osMode);
}

int configuredProcessors() {
    return sim::processorCount();
}

}  // namespace platform

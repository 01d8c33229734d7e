// Every simulated processor at once, from the counts a CPU-wide event would see.
#include <vector>

#include "measure/engine.h"
#include "platform/processor.h"
#include "platform/processor_readers.h"
#include "platform/sim/sim_counters.h"

namespace platform {
namespace {

class SimulatedProcessors final : public measure::ProcessorReader {
  public:
    SimulatedProcessors(bool userMode, bool osMode)
        : cycles_(measure::eventSelectWord(measure::EventUnhaltedCycles, userMode, osMode)),
          instructions_(measure::eventSelectWord(measure::EventInstructionsRetired, userMode, osMode)) {}

    void read(std::vector<measure::CounterReading>& readings) override {
        sim::readProcessors(activity_);
        readings.resize(activity_.size());
        for (std::size_t i = 0; i < activity_.size(); ++i) {
            const sim::ProcessorActivity& a = activity_[i];
            measure::CounterReading& r = readings[i];
            r.processor = static_cast<int>(i);
            r.online = a.online;
            r.problem.clear();
            r.tsc = a.tsc;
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

std::unique_ptr<measure::ProcessorReader> everyProcessorReader(bool userMode, bool osMode) {
    return std::make_unique<SimulatedProcessors>(userMode, osMode);
}

int configuredProcessors() {
    return sim::processorCount();
}

}  // namespace platform

// Every simulated processor at once, from the counts a CPU-wide event would see.
#include <vector>

#include "platform/processor_readers.h"
#include "platform/sim/sim_counters.h"

namespace platform {
namespace {

constexpr std::uint64_t Mask40 = (std::uint64_t{1} << 40) - 1;

class SimulatedProcessors final : public measure::ProcessorReader {
  public:
    SimulatedProcessors(bool userMode, bool osMode) : user_(userMode), os_(osMode) {}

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
            r.cycles = ((user_ ? a.total.userCycles : 0) + (os_ ? a.total.kernelCycles : 0)) & Mask40;
            r.instructions =
                ((user_ ? a.total.userInstructions : 0) + (os_ ? a.total.kernelInstructions : 0)) & Mask40;
        }
    }

  private:
    bool user_;
    bool os_;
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

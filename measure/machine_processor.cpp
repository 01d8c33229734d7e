// The machine's processor through the way to the counters the process uses.
#include "measure/processor.h"
#include "msr/counter_access.h"
#include "msr/register_access.h"

namespace measure {
namespace {

// The time-stamp counter stays RDTSC; the two counters are the kernel's events.
class PerfProcessor final : public Processor {
  public:
    std::uint64_t readTsc() override { return msr::readTsc(); }
    std::uint64_t readPmc(std::int32_t counter) override { return msr::perfCounters().readPmc(counter); }
    std::int32_t writeMsr(std::uint32_t index, std::uint64_t value) override {
        return msr::perfCounters().writeMsr(index, value);
    }
};

}  // namespace

Processor& machineProcessor() {
    static MachineProcessor registers(
        [](std::uint32_t index, std::uint64_t value) { return msr::msrInterface.writeMsr(index, value); });
    static PerfProcessor events;
    if (msr::counterAccess() == msr::CounterAccess::Perf) {
        return events;
    }
    return registers;
}

}  // namespace measure

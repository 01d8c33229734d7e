// The clock behind every time-stamp counter: the host's monotonic clock, or a manual one that a test moves;
// and the time-stamp counter's nominal rate.
#include <mutex>

#include "platform/sim/machine_model.h"
#include "platform/sim/sim_counters.h"

namespace sim {

void useManualClock(std::uint64_t nanoseconds) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.catchUpAll();
    m.manualClock = true;
    m.manualNanoseconds = nanoseconds;
    m.rebase();
}

void useHostClock() {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.catchUpAll();
    m.manualClock = false;
    m.rebase();
}

void advanceClock(std::uint64_t nanoseconds) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.catchUpAll();
    m.manualNanoseconds += nanoseconds;
}

void setNominalFrequency(std::uint64_t hertz) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.catchUpAll();
    m.hertz = hertz;
    m.rebase();
}

std::uint64_t nominalFrequency() {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    return m.hertz;
}

}  // namespace sim

// The instructions and the driver's register access: RDTSC and RDPMC answer for the processor the calling
// thread runs on; the driver's writes reach every processor.
#include <mutex>

#include "platform/processor.h"
#include "platform/sim/machine_model.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_machine.h"

namespace sim {

bool writeRegister(std::uint32_t index, std::uint64_t value) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    // The driver writes the register on every processor, as the real device does.
    for (Core& core : m.cores) {
        std::uint64_t* reg = registerOf(core, index);
        if (reg == nullptr) {
            return false;
        }
        m.catchUp(core);
        *reg = index == contract::IA32_PMC0 || index == contract::IA32_PMC1 ? value & CounterMask : value;
    }
    return true;
}

std::uint64_t readRegister(int processor, std::uint32_t index) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    if (processor < 0 || static_cast<std::size_t>(processor) >= m.cores.size()) {
        return 0;
    }
    Core& core = m.cores[static_cast<std::size_t>(processor)];
    m.catchUp(core);
    const std::uint64_t* reg = registerOf(core, index);
    return reg == nullptr ? 0 : *reg;
}

std::uint64_t readRegister(std::uint32_t index) {
    return readRegister(threadProcessor(), index);
}

}  // namespace sim

namespace platform {

CounterHalves rdtsc() noexcept {
    sim::Machine& m = sim::machine();
    const std::lock_guard lock(m.mutex);
    const std::uint64_t tsc = m.readTsc();
    return {static_cast<std::uint32_t>(tsc), static_cast<std::uint32_t>(tsc >> 32)};
}

std::uint64_t monotonicNanoseconds() noexcept {
    sim::Machine& m = sim::machine();
    const std::lock_guard lock(m.mutex);
    return m.nanoseconds();
}

CounterHalves rdpmc(std::uint32_t counter) {
    // User-mode RDPMC is permitted only while the driver runs; a counter the processor lacks faults too.
    if (!sim::driverRunning() || counter > 1) {
        throw PrivilegedInstruction();
    }
    sim::Machine& m = sim::machine();
    const std::lock_guard lock(m.mutex);
    sim::Core& core = m.here();
    m.catchUp(core);
    const std::uint64_t value = core.counter[counter];
    return {static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
}

}  // namespace platform

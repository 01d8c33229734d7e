// The simulated processor's time-stamp counter and its two general-purpose performance counters. Counters
// are brought up to date lazily: every read or write first applies what the workload did since the last one.
#include <chrono>
#include <cstdlib>
#include <mutex>

#include "platform/processor.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_machine.h"

namespace sim {
namespace {

constexpr std::uint32_t PerfEvtSel0 = 0x186;
constexpr std::uint32_t PerfEvtSel1 = 0x187;
constexpr std::uint32_t Pmc0 = 0xC1;
constexpr std::uint32_t Pmc1 = 0xC2;
constexpr std::uint64_t CounterMask = (std::uint64_t{1} << 40) - 1;

constexpr std::uint64_t SelectUser = std::uint64_t{1} << 16;
constexpr std::uint64_t SelectOs = std::uint64_t{1} << 17;
constexpr std::uint64_t SelectEnable = std::uint64_t{1} << 22;
constexpr std::uint64_t EventUnhaltedCycles = 0x3C;
constexpr std::uint64_t EventInstructions = 0xC0;

std::uint64_t hostNanoseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::uint64_t nominalFromEnvironment() {
    if (const char* text = std::getenv("KVT_SIM_NOMINAL_HZ")) {
        const std::uint64_t hz = std::strtoull(text, nullptr, 0);
        if (hz != 0) {
            return hz;
        }
    }
    return DefaultNominalHz;
}

struct Machine {
    std::mutex mutex;
    bool manualClock = false;
    std::uint64_t manualNanoseconds = 0;
    std::uint64_t hertz = nominalFromEnvironment();
    std::uint64_t lastTsc = 0;
    bool started = false;
    // What RDTSC returned last: two reads never return the same value, as on a real processor, even while
    // a test's clock stands still (so a calibration between two reads always sees at least one tick).
    std::uint64_t lastRead = 0;
    bool readBefore = false;
    std::uint64_t select[2] = {0, 0};
    std::uint64_t counter[2] = {0, 0};
    std::unique_ptr<Workload> workload = hostWorkload();

    std::uint64_t nanoseconds() const { return manualClock ? manualNanoseconds : hostNanoseconds(); }

    // ns * hz / 1e9 without overflow for any frequency below 18 GHz.
    std::uint64_t tscAt(std::uint64_t ns) const {
        constexpr std::uint64_t PerSecond = 1'000'000'000;
        return ns / PerSecond * hertz + ns % PerSecond * hertz / PerSecond;
    }

    // What a counter with this event select adds for an interval's activity.
    static std::uint64_t counted(std::uint64_t sel, const Activity& a) {
        if ((sel & SelectEnable) == 0) {
            return 0;
        }
        const std::uint64_t event = sel & 0xFFFF;  // event number and unit mask
        std::uint64_t user = 0;
        std::uint64_t kernel = 0;
        if (event == EventUnhaltedCycles) {
            user = a.userCycles;
            kernel = a.kernelCycles;
        } else if (event == EventInstructions) {
            user = a.userInstructions;
            kernel = a.kernelInstructions;
        }
        return ((sel & SelectUser) ? user : 0) + ((sel & SelectOs) ? kernel : 0);
    }

    // Applies the workload up to now and returns the time-stamp counter.
    std::uint64_t catchUp() {
        const std::uint64_t tsc = tscAt(nanoseconds());
        if (!started) {
            started = true;
            lastTsc = tsc;
        }
        if (tsc > lastTsc) {
            const Activity a = workload->advance(tsc - lastTsc);
            for (int i = 0; i < 2; ++i) {
                counter[i] = (counter[i] + counted(select[i], a)) & CounterMask;
            }
        }
        lastTsc = tsc;
        return tsc;
    }

    // A new time base: the counters see nothing of the jump.
    void rebase() {
        lastTsc = tscAt(nanoseconds());
        readBefore = false;
    }

    std::uint64_t read() {
        std::uint64_t tsc = catchUp();
        if (readBefore && tsc <= lastRead) {
            tsc = lastRead + 1;
        }
        lastRead = tsc;
        readBefore = true;
        return tsc;
    }
};

Machine& machine() {
    static Machine m;
    return m;
}

}  // namespace

bool writeRegister(std::uint32_t index, std::uint64_t value) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.catchUp();
    switch (index) {
        case PerfEvtSel0:
            m.select[0] = value;
            return true;
        case PerfEvtSel1:
            m.select[1] = value;
            return true;
        case Pmc0:
            m.counter[0] = value & CounterMask;
            return true;
        case Pmc1:
            m.counter[1] = value & CounterMask;
            return true;
        default:
            return false;
    }
}

std::uint64_t readRegister(std::uint32_t index) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.catchUp();
    switch (index) {
        case PerfEvtSel0:
            return m.select[0];
        case PerfEvtSel1:
            return m.select[1];
        case Pmc0:
            return m.counter[0];
        case Pmc1:
            return m.counter[1];
        default:
            return 0;
    }
}

void setWorkload(std::unique_ptr<Workload> workload) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.catchUp();
    m.workload = std::move(workload);
}

void useManualClock(std::uint64_t nanoseconds) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.catchUp();
    m.manualClock = true;
    m.manualNanoseconds = nanoseconds;
    m.rebase();
}

void useHostClock() {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.catchUp();
    m.manualClock = false;
    m.rebase();
}

void advanceClock(std::uint64_t nanoseconds) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.catchUp();
    m.manualNanoseconds += nanoseconds;
}

void setNominalFrequency(std::uint64_t hertz) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.catchUp();
    m.hertz = hertz;
    m.rebase();
}

std::uint64_t nominalFrequency() {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    return m.hertz;
}

void resetCounters() {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.manualClock = true;
    m.manualNanoseconds = 0;
    m.hertz = DefaultNominalHz;
    m.select[0] = m.select[1] = 0;
    m.counter[0] = m.counter[1] = 0;
    m.workload = steadyWorkload({});
    m.started = true;
    m.lastTsc = 0;
    m.readBefore = false;
}

}  // namespace sim

namespace platform {

CounterHalves rdtsc() noexcept {
    sim::Machine& m = sim::machine();
    const std::lock_guard lock(m.mutex);
    const std::uint64_t tsc = m.read();
    return {static_cast<std::uint32_t>(tsc), static_cast<std::uint32_t>(tsc >> 32)};
}

CounterHalves rdpmc(std::uint32_t counter) {
    // User-mode RDPMC is permitted only while the driver runs; a counter the processor lacks faults too.
    if (!sim::driverRunning() || counter > 1) {
        throw PrivilegedInstruction();
    }
    sim::Machine& m = sim::machine();
    const std::lock_guard lock(m.mutex);
    m.catchUp();
    const std::uint64_t value = m.counter[counter];
    return {static_cast<std::uint32_t>(value), static_cast<std::uint32_t>(value >> 32)};
}

}  // namespace platform

// The simulated machine's logical processors, each with its two general-purpose performance counters, and
// the one clock behind their time-stamp counters. A processor's counters are brought up to date lazily:
// every read or write first applies what its workload did since the last one.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "contract/helper_protocol.h"
#include "platform/affinity.h"
#include "platform/processor.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_machine.h"

namespace sim {
namespace {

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

// One logical processor: its two counters with their event selects, and the workload it runs. Its
// time-stamp counter is the machine's clock, in step with every other processor's.
struct Core {
    std::uint64_t select[2] = {0, 0};
    std::uint64_t counter[2] = {0, 0};
    // The time stamp up to which the workload has been applied.
    std::uint64_t lastTsc = 0;
    bool started = false;
    std::unique_ptr<Workload> workload;

    explicit Core(std::unique_ptr<Workload> w) : workload(std::move(w)) {}
};

// The thread of a test: where it runs and where it may run.
struct ScriptedThread {
    int processor = 0;
    platform::ProcessorSet allowed{0};
    int failWith = 0;  // errno for the program's own affinity changes; 0: they succeed
};

bool validSet(const platform::ProcessorSet& set, std::size_t processors) {
    if (set.empty()) {
        return false;
    }
    for (const int cpu : set) {
        if (cpu < 0 || static_cast<std::size_t>(cpu) >= processors) {
            return false;
        }
    }
    return true;
}

bool contains(const platform::ProcessorSet& set, int cpu) {
    return std::find(set.begin(), set.end(), cpu) != set.end();
}

platform::ProcessorSet allProcessors(int count) {
    platform::ProcessorSet all(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i) {
        all[static_cast<std::size_t>(i)] = i;
    }
    return all;
}

struct Machine {
    std::mutex mutex;
    bool manualClock = false;
    std::uint64_t manualNanoseconds = 0;
    std::uint64_t hertz = nominalFromEnvironment();
    // What RDTSC returned last: two reads never return the same value, as on a real processor, even while
    // a test's clock stands still (so a calibration between two reads always sees at least one tick).
    std::uint64_t lastRead = 0;
    bool readBefore = false;
    std::vector<Core> cores;
    bool scripted = false;
    ScriptedThread thread;

    Machine() {
        for (int cpu = 0, count = hostProcessorCount(); cpu < count; ++cpu) {
            cores.emplace_back(hostWorkload(cpu));
        }
    }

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

    // Applies a processor's workload up to now.
    void catchUp(Core& core) {
        const std::uint64_t tsc = tscAt(nanoseconds());
        if (!core.started) {
            core.started = true;
            core.lastTsc = tsc;
        }
        if (tsc > core.lastTsc) {
            const Activity a = core.workload->advance(tsc - core.lastTsc);
            for (int i = 0; i < 2; ++i) {
                core.counter[i] = (core.counter[i] + counted(core.select[i], a)) & CounterMask;
            }
        }
        core.lastTsc = tsc;
    }

    void catchUpAll() {
        for (Core& core : cores) {
            catchUp(core);
        }
    }

    // A new time base: the counters see nothing of the jump.
    void rebase() {
        const std::uint64_t tsc = tscAt(nanoseconds());
        for (Core& core : cores) {
            core.lastTsc = tsc;
            core.started = true;
        }
        readBefore = false;
    }

    // The processor the calling thread runs on: the scripted thread's, or the host's own answer (a
    // processor that came online after start-up joins the machine with its own workload).
    Core& here() {
        if (scripted) {
            return cores[static_cast<std::size_t>(thread.processor)];
        }
        const int cpu = std::max(platform::hostPlacement().currentProcessor(), 0);
        while (cores.size() <= static_cast<std::size_t>(cpu)) {
            cores.emplace_back(hostWorkload(static_cast<int>(cores.size())));
        }
        return cores[static_cast<std::size_t>(cpu)];
    }

    // The time-stamp counter, brought up to date with the calling thread's processor.
    std::uint64_t readTsc() {
        catchUp(here());
        std::uint64_t tsc = tscAt(nanoseconds());
        if (readBefore && tsc <= lastRead) {
            tsc = lastRead + 1;
        }
        lastRead = tsc;
        readBefore = true;
        return tsc;
    }

    void powerOn(int count) {
        cores.clear();
        for (int i = 0; i < count; ++i) {
            cores.emplace_back(steadyWorkload({}));
        }
        rebase();
        thread = {0, allProcessors(count), 0};
    }
};

Machine& machine() {
    static Machine m;
    return m;
}

std::uint64_t* registerOf(Core& core, std::uint32_t index) {
    switch (index) {
        case contract::IA32_PERFEVTSEL0:
            return &core.select[0];
        case contract::IA32_PERFEVTSEL1:
            return &core.select[1];
        case contract::IA32_PMC0:
            return &core.counter[0];
        case contract::IA32_PMC1:
            return &core.counter[1];
        default:
            return nullptr;
    }
}

// The program's view of where its thread runs: the host's scheduler in the demo, the scripted thread in
// the tests.
class SimPlacement final : public platform::ThreadPlacement {
  public:
    int currentProcessor() override {
        Machine& m = machine();
        {
            const std::lock_guard lock(m.mutex);
            if (m.scripted) {
                return m.thread.processor;
            }
        }
        return platform::hostPlacement().currentProcessor();
    }

    int affinity(platform::ProcessorSet& allowed) override {
        Machine& m = machine();
        {
            const std::lock_guard lock(m.mutex);
            if (m.scripted) {
                allowed = m.thread.allowed;
                return 0;
            }
        }
        return platform::hostPlacement().affinity(allowed);
    }

    int setAffinity(const platform::ProcessorSet& allowed) override {
        Machine& m = machine();
        {
            const std::lock_guard lock(m.mutex);
            if (m.scripted) {
                if (m.thread.failWith != 0) {
                    errno = m.thread.failWith;
                    return -1;
                }
                if (!validSet(allowed, m.cores.size())) {
                    errno = EINVAL;
                    return -1;
                }
                m.thread.allowed = allowed;
                if (!contains(allowed, m.thread.processor)) {
                    m.thread.processor = allowed.front();
                }
                return 0;
            }
        }
        return platform::hostPlacement().setAffinity(allowed);
    }
};

}  // namespace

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

void setWorkload(int processor, std::unique_ptr<Workload> workload) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    Core& core = m.cores.at(static_cast<std::size_t>(processor));
    m.catchUp(core);
    core.workload = std::move(workload);
}

void setWorkload(std::unique_ptr<Workload> workload) {
    setWorkload(0, std::move(workload));
}

void setProcessorCount(int count) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.powerOn(std::max(count, 1));
}

int processorCount() {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    return static_cast<int>(m.cores.size());
}

bool moveThread(int processor) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    if (!contains(m.thread.allowed, processor)) {
        return false;
    }
    m.thread.processor = processor;
    return true;
}

int threadProcessor() {
    return platform::threadPlacement().currentProcessor();
}

bool setThreadAffinity(const platform::ProcessorSet& allowed) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    if (!validSet(allowed, m.cores.size())) {
        return false;
    }
    m.thread.allowed = allowed;
    std::sort(m.thread.allowed.begin(), m.thread.allowed.end());
    if (!contains(allowed, m.thread.processor)) {
        m.thread.processor = m.thread.allowed.front();
    }
    return true;
}

platform::ProcessorSet threadAffinity() {
    platform::ProcessorSet allowed;
    platform::threadPlacement().affinity(allowed);
    return allowed;
}

void failAffinityChanges(int error) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.thread.failWith = error;
}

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

void resetCounters() {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.manualClock = true;
    m.manualNanoseconds = 0;
    m.hertz = DefaultNominalHz;
    m.scripted = true;
    m.powerOn(1);
}

}  // namespace sim

namespace platform {

CounterHalves rdtsc() noexcept {
    sim::Machine& m = sim::machine();
    const std::lock_guard lock(m.mutex);
    const std::uint64_t tsc = m.readTsc();
    return {static_cast<std::uint32_t>(tsc), static_cast<std::uint32_t>(tsc >> 32)};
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

ThreadPlacement& threadPlacement() {
    static sim::SimPlacement placement;
    return placement;
}

}  // namespace platform

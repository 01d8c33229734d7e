// The machine model: its processors and their counters, the clock that drives them, and power-on.
#include "platform/sim/machine_model.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace sim {
namespace {

std::uint64_t hostNanoseconds() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

// A missing, unparsable or zero value keeps DefaultNominalHz; base 0 accepts hex too.
std::uint64_t nominalFromEnvironment() {
    if (const char* text = std::getenv("KVT_SIM_NOMINAL_HZ")) {
        const std::uint64_t hz = std::strtoull(text, nullptr, 0);
        if (hz != 0) {
            return hz;
        }
    }
    return DefaultNominalHz;
}

}  // namespace

// Returns 0 for an unset or empty text, the count for a whole decimal number from 1 to
// MaxSimulatedProcessors, and -1 otherwise: "8" gives 8, while "0", "8x" and " 8" give -1.
int processorCountNamed(const char* text) {
    if (text == nullptr || *text == '\0') {
        return 0;
    }
    // strtol would skip leading space and take a sign, so the first character must be a digit.
    if (std::isdigit(static_cast<unsigned char>(*text)) == 0) {
        return -1;
    }
    char* end = nullptr;
    errno = 0;
    const long count = std::strtol(text, &end, 10);
    if (errno != 0 || *end != '\0' || count < 1 || count > MaxSimulatedProcessors) {
        return -1;
    }
    return static_cast<int>(count);
}

namespace {

// A bad value is reported and treated like an unset one, 0, which means as many processors as the
// host.
int processorsFromEnvironment() {
    const char* text = std::getenv("KVT_SIM_CPUS");
    const int count = processorCountNamed(text);
    if (count < 0) {
        std::fprintf(stderr,
                     "kvt-sim: KVT_SIM_CPUS=%s is not a number of processors from 1 to %d; the simulated "
                     "machine has as many as this one.\n",
                     text, MaxSimulatedProcessors);
        return 0;
    }
    return count;
}

}  // namespace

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

// The first listed processor that exists and is online, or -1 when none is.
int firstOnline(const platform::ProcessorSet& set, const std::vector<Core>& cores) {
    for (const int cpu : set) {
        if (cpu >= 0 && static_cast<std::size_t>(cpu) < cores.size() &&
            cores[static_cast<std::size_t>(cpu)].online) {
            return cpu;
        }
    }
    return -1;
}

// A topology that does not parse, or whose processor count disagrees with KVT_SIM_CPUS, is
// reported and ignored; an accepted one sets the count.
Machine::Machine() : hertz(nominalFromEnvironment()), fixedCount(processorsFromEnvironment()) {
    if (const char* text = std::getenv("KVT_SIM_TOPOLOGY")) {
        const std::optional<MachineShape> named = machineShapeNamed(text);
        if (!named) {
            std::fprintf(
                stderr,
                "kvt-sim: KVT_SIM_TOPOLOGY=%s is not PACKAGESxCORESxTHREADS (such as 2x8x2) of at most %d "
                "processors; the simulated machine has one package with two threads a core.\n",
                text, MaxSimulatedProcessors);
        } else if (!named->isDefault() && fixedCount > 0 && fixedCount != named->processors()) {
            std::fprintf(
                stderr,
                "kvt-sim: KVT_SIM_TOPOLOGY=%s makes %d processors, but KVT_SIM_CPUS=%d; the simulated "
                "machine has one package with two threads a core.\n",
                text, named->processors(), fixedCount);
        } else if (!named->isDefault()) {
            shape = *named;
            fixedCount = named->processors();
        }
    }
    const int host = hostProcessorCount();
    // Beyond the host's own, a simulated processor follows the host's processor it folds onto.
    for (int cpu = 0, count = fixedCount > 0 ? fixedCount : host; cpu < count; ++cpu) {
        // With 6 processors on a 4-processor host, processor 5 follows host processor 1.
        cores.emplace_back(hostWorkload(cpu % host));
    }
}

std::uint64_t Machine::nanoseconds() const {
    return manualClock ? manualNanoseconds : hostNanoseconds();
}

// Splits ns into whole seconds and a remainder so the product with hertz stays small: at 3e9
// hertz, 1.5e9 ns gives 3e9 + 5e8 * 3e9 / 1e9 = 4.5e9 ticks.
std::uint64_t Machine::tscAt(std::uint64_t ns) const {
    constexpr std::uint64_t PerSecond = 1'000'000'000;
    return ns / PerSecond * hertz + ns % PerSecond * hertz / PerSecond;
}

// A disabled select counts nothing; the low 16 bits pick cycles or instructions, any other event
// counts 0, and the user and OS bits choose which parts add: user-only cycles with 100 user and 40
// kernel give 100.
std::uint64_t counted(std::uint64_t sel, const Activity& a) {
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

// Charges the ticks since the core was last seen to its workload; the first call only records the
// time, so nothing before it is counted.
void Machine::catchUp(Core& core) {
    const std::uint64_t tsc = tscAt(nanoseconds());
    if (!core.started) {
        core.started = true;
        core.lastTsc = tsc;
    }
    if (tsc > core.lastTsc) {
        const Activity a = core.workload->advance(tsc - core.lastTsc);
        for (int i = 0; i < 2; ++i) {
            // The counters wrap at CounterMask while the totals keep full width; a clock that went
            // back adds nothing but still moves lastTsc.
            core.counter[i] = (core.counter[i] + counted(core.select[i], a)) & CounterMask;
        }
        core.total.userCycles += a.userCycles;
        core.total.kernelCycles += a.kernelCycles;
        core.total.userInstructions += a.userInstructions;
        core.total.kernelInstructions += a.kernelInstructions;
    }
    core.lastTsc = tsc;
}

void Machine::catchUpAll() {
    for (Core& core : cores) {
        catchUp(core);
    }
}

// Every core starts counting from now, and the next TSC read is not held above earlier ones.
void Machine::rebase() {
    const std::uint64_t tsc = tscAt(nanoseconds());
    for (Core& core : cores) {
        core.lastTsc = tsc;
        core.started = true;
    }
    readBefore = false;
}

// Scripted runs use the script's processor; otherwise the host's current processor is used,
// negative read as 0 and folded into fixedCount, with cores added on demand when the host reports
// one beyond those made.
Core& Machine::here() {
    if (scripted) {
        return cores[static_cast<std::size_t>(thread.processor)];
    }
    int cpu = std::max(platform::hostPlacement().currentProcessor(), 0);
    if (fixedCount > 0) {
        cpu %= fixedCount;
    }
    while (cores.size() <= static_cast<std::size_t>(cpu)) {
        cores.emplace_back(hostWorkload(static_cast<int>(cores.size())));
    }
    return cores[static_cast<std::size_t>(cpu)];
}

// Reads strictly increase: if the clock gives 1000 after a read of 1000, this returns 1001.
std::uint64_t Machine::readTsc() {
    catchUp(here());
    std::uint64_t tsc = tscAt(nanoseconds());
    if (readBefore && tsc <= lastRead) {
        tsc = lastRead + 1;
    }
    lastRead = tsc;
    readBefore = true;
    return tsc;
}

// Power-on gives every processor a steady workload, the default shape and a thread on processor 0
// allowed on all.
void Machine::powerOn(int count) {
    cores.clear();
    shape = {};
    for (int i = 0; i < count; ++i) {
        cores.emplace_back(steadyWorkload({}));
    }
    rebase();
    thread = {0, allProcessors(count), 0};
}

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

// The core catches up before the swap so past time is charged to the old workload; at() throws for
// a processor that does not exist.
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

// A count below 1 powers on one processor.
void setProcessorCount(int count) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    m.powerOn(std::max(count, 1));
}

// One clock reading serves all cores, so every entry shares the same TSC and nanoseconds.
void readProcessors(std::vector<ProcessorActivity>& processors) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    processors.resize(m.cores.size());
    const std::uint64_t now = m.nanoseconds();
    const std::uint64_t tsc = m.tscAt(now);
    for (std::size_t i = 0; i < m.cores.size(); ++i) {
        Core& core = m.cores[i];
        m.catchUp(core);
        processors[i] = {core.online, tsc, core.total, now};
    }
}

// A processor out of range reads as offline with no activity.
ProcessorActivity readProcessor(int processor) {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    if (processor < 0 || static_cast<std::size_t>(processor) >= m.cores.size()) {
        return {false, 0, {}};
    }
    Core& core = m.cores[static_cast<std::size_t>(processor)];
    m.catchUp(core);
    const std::uint64_t now = m.nanoseconds();
    return {core.online, m.tscAt(now), core.total, now};
}

int processorCount() {
    Machine& m = machine();
    const std::lock_guard lock(m.mutex);
    return static_cast<int>(m.cores.size());
}

// Puts the machine in a known state: a manual clock at 0, the default frequency, scripted
// placement and one processor.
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

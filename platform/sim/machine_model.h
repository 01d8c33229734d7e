// The simulated machine's model, shared by its parts (not a public header: tests script the machine through
// sim_counters.h and sim_machine.h). The logical processors, each with its two general-purpose performance
// counters, and the one clock behind their time-stamp counters. A processor's counters are brought up to
// date lazily: every read or write first applies what its workload did since the last one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "contract/helper_protocol.h"
#include "platform/affinity.h"
#include "platform/processor.h"
#include "platform/sim/sim_counters.h"

namespace sim {

using platform::CounterMask;

constexpr std::uint64_t SelectUser = std::uint64_t{1} << 16;
constexpr std::uint64_t SelectOs = std::uint64_t{1} << 17;
constexpr std::uint64_t SelectEnable = std::uint64_t{1} << 22;
constexpr std::uint64_t EventUnhaltedCycles = 0x3C;
constexpr std::uint64_t EventInstructions = 0xC0;

// One logical processor: its two counters with their event selects, and the workload it runs. Its
// time-stamp counter is the machine's clock, in step with every other processor's.
struct Core {
    std::uint64_t select[2] = {0, 0};
    std::uint64_t counter[2] = {0, 0};
    // The time stamp up to which the workload has been applied.
    std::uint64_t lastTsc = 0;
    bool started = false;
    bool online = true;
    std::unique_ptr<Workload> workload;
    // Everything the workload did since power-on, whatever the event selects hold: what a counting event
    // of the kernel's sees.
    Activity total;

    explicit Core(std::unique_ptr<Workload> w) : workload(std::move(w)) {}
};

// The thread of a test: where it runs and where it may run.
struct ScriptedThread {
    int processor = 0;
    platform::ProcessorSet allowed{0};
    int failWith = 0;  // errno for the program's own affinity changes; 0: they succeed
};

bool validSet(const platform::ProcessorSet& set, std::size_t processors);
bool contains(const platform::ProcessorSet& set, int cpu);
platform::ProcessorSet allProcessors(int count);
// The first processor of `set` that is online, or -1.
int firstOnline(const platform::ProcessorSet& set, const std::vector<Core>& cores);

// The whole machine, behind one lock: the clock, the processors, and the scripted thread of the tests.
struct Machine {
    std::mutex mutex;
    bool manualClock = false;
    std::uint64_t manualNanoseconds = 0;
    std::uint64_t hertz;
    // What RDTSC returned last: two reads never return the same value, as on a real processor, even while
    // a test's clock stands still (so a calibration between two reads always sees at least one tick).
    std::uint64_t lastRead = 0;
    bool readBefore = false;
    std::vector<Core> cores;
    bool scripted = false;
    // The processor count KVT_SIM_CPUS fixed for the demo (0: the host's); the host's processors are then
    // folded onto the simulated ones.
    int fixedCount = 0;
    MachineShape shape;  // KVT_SIM_TOPOLOGY's, or the default
    ScriptedThread thread;

    Machine();

    std::uint64_t nanoseconds() const;
    // ns * hz / 1e9 without overflow for any frequency below 18 GHz.
    std::uint64_t tscAt(std::uint64_t ns) const;
    // What a counter with this event select adds for an interval's activity.
    // Applies a processor's workload up to now.
    void catchUp(Core& core);
    void catchUpAll();
    // A new time base: the counters see nothing of the jump.
    void rebase();
    // The processor the calling thread runs on: the scripted thread's, or the host's own answer (a
    // processor that came online after start-up joins the machine with its own workload).
    Core& here();
    // The time-stamp counter, brought up to date with the calling thread's processor.
    std::uint64_t readTsc();
    void powerOn(int count);
};

// The one machine of the process.
Machine& machine();

// A processor's register of that index; null for one the simulated processor does not have.
std::uint64_t* registerOf(Core& core, std::uint32_t index);

}  // namespace sim

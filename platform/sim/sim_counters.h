// The simulated processor's counters, for tests and the demo: the clock that drives the time-stamp counter,
// the nominal frequency, and the workload that decides what the two general-purpose counters see.
#pragma once

#include <cstdint>
#include <memory>

namespace sim {

// What one interval of the simulated core brought: unhalted cycles split by privilege level, and the
// instructions retired at each level.
struct Activity {
    std::uint64_t userCycles = 0;
    std::uint64_t kernelCycles = 0;
    std::uint64_t userInstructions = 0;
    std::uint64_t kernelInstructions = 0;
};

// Decides the activity of an interval of `tscTicks` time-stamp ticks.
class Workload {
  public:
    virtual ~Workload() = default;
    virtual Activity advance(std::uint64_t tscTicks) = 0;
};

// A steady load: per time-stamp tick, userLoad * turbo user cycles and kernelLoad * turbo kernel cycles,
// and ipc instructions per cycle. Fractions are carried between intervals, so the totals over any split of
// time are the same; values exact in binary (0.5, 1.25) give exact counts.
struct SteadyLoad {
    double userLoad = 0.0;
    double kernelLoad = 0.0;
    double turbo = 1.0;
    double ipc = 1.0;
};
std::unique_ptr<Workload> steadyWorkload(const SteadyLoad& load);

// The demo's default: follows this machine's CPU time (/proc/stat, busy share of all processors) with a
// modelled instructions-per-cycle and a turbo ratio that rises above 1 under load.
std::unique_ptr<Workload> hostWorkload();

// Replaces the workload; the counters are first brought up to date with the old one.
void setWorkload(std::unique_ptr<Workload> workload);

// --- The clock ---------------------------------------------------------------------------------------------
// By default the clock is the host's monotonic clock. A manual clock stands still until a test moves it;
// switching to it sets the time-stamp counter's time base to `nanoseconds`.
void useManualClock(std::uint64_t nanoseconds = 0);
void useHostClock();
void advanceClock(std::uint64_t nanoseconds);

constexpr std::uint64_t DefaultNominalHz = 2'900'000'000;
// The time-stamp counter's rate. Reads KVT_SIM_NOMINAL_HZ once; tests set it directly.
void setNominalFrequency(std::uint64_t hertz);
std::uint64_t nominalFrequency();

// Back to power-on: manual clock at 0, counters and event selects zero, an idle steady workload, default
// nominal frequency. Tests call it first.
void resetCounters();

// The current value of a register the processor has (event selects and counters); 0 for any other index.
std::uint64_t readRegister(std::uint32_t index);

}  // namespace sim

// The simulated machine's counters, for tests and the demo: its logical processors, the thread that reads
// them, the clock that drives the time-stamp counters, the nominal frequency, and the workloads that decide
// what the general-purpose counters see.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/affinity.h"
#include "platform/topology.h"

namespace sim {

// What one interval of the simulated core brought: unhalted cycles split by privilege level, and the
// instructions retired at each level.
struct Activity {
    std::uint64_t userCycles = 0;
    std::uint64_t kernelCycles = 0;
    std::uint64_t userInstructions = 0;
    std::uint64_t kernelInstructions = 0;
};

// What a counter whose event select is `select` counts of `a`: unhalted cycles (0x3C) or retired
// instructions (0xC0) at the levels USR and OS name; nothing while EN is clear, or for another event.
std::uint64_t counted(std::uint64_t select, const Activity& a);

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

// The demo's default for a processor: follows this machine's CPU time on the processor of that number (its
// cpuN line of /proc/stat, or of the file a test gives) with a modelled instructions-per-cycle and a turbo
// ratio that rises above 1 under load. The monitor itself runs there too: while the calling thread is on that
// processor, its own CPU time counts as busy at least, so an idle machine still shows the monitor's small
// share.
std::unique_ptr<Workload> hostWorkload(int processor, std::string statPath = "/proc/stat");
// The host's logical processors: one more than the highest cpuN line of /proc/stat (which lists the online
// ones), or the online count the C library reports when that cannot be read; at least one.
int hostProcessorCount();

// --- Logical processors ------------------------------------------------------------------------------------
// One set of counters per logical processor, as on a real machine: its own time-stamp counter (all in step,
// driven by the one clock, as on an invariant-TSC processor), its own two 40-bit counters and event
// selects, and its own workload. The driver's register writes reach every processor. By default there are
// as many as the host has online, each following its own cpuN line; resetCounters leaves one.
// Setting the count brings every processor to power-on with an idle workload, and puts the scripted thread
// on processor 0, allowed on all of them.
void setProcessorCount(int count);
int processorCount();

// kvt-sim reads KVT_SIM_CPUS once: the demo's machine then has that many processors (1 to 256), each
// following the host's processor whose number it has modulo the host's count. The count a text names;
// 0 for none, -1 for a text that names none in range.
constexpr int MaxSimulatedProcessors = 256;
int processorCountNamed(const char* text);

// --- The machine's shape ---------------------------------------------------------------------------------
// Packages × cores a package × threads a core, numbered as Linux numbers an Intel machine's processors:
// first the first thread of every core, package by package, then every core's second thread, and so on
// (so on the default machine of eight processors, 0 and 4 are the two threads of core 0). All 0: the default
// shape, one package with two threads a core (half as many cores as processors, rounded up).
struct MachineShape {
    int packages = 0;
    int cores = 0;
    int threads = 0;
    int processors() const { return packages * cores * threads; }
    bool isDefault() const { return packages == 0; }
};
// kvt-sim reads KVT_SIM_TOPOLOGY once: PACKAGESxCORESxTHREADS ("2x8x2"), each from 1, at most 256 processors
// in all. The machine then has that many processors; with KVT_SIM_CPUS as well, the two must agree. The
// shape a text names: the default one for none, nothing for a text that names none.
std::optional<MachineShape> machineShapeNamed(const char* text);
// Powers on a machine of that shape (as setProcessorCount does); setProcessorCount brings back the default.
void setMachineShape(const MachineShape& shape);
// Where each of `count` processors sits on a machine of `shape`, in processor order; a processor beyond
// the shape's (one that came online later) has an unknown place.
std::vector<platform::ProcessorPlace> shapedPlaces(int count, const MachineShape& shape);

// Every processor at one instant, as a CPU-wide counting event sees it: whether it is online, the
// time-stamp counter, and its activity since power-on (whatever its event selects hold).
struct ProcessorActivity {
    bool online = true;
    std::uint64_t tsc = 0;
    Activity total;
    std::uint64_t nanoseconds = 0;  // the machine's clock at the time-stamp reading
};
void readProcessors(std::vector<ProcessorActivity>& processors);
// One processor's; an offline one for a number the machine does not have.
ProcessorActivity readProcessor(int processor);

// Replaces a processor's workload; its counters are first brought up to date with the old one. The form
// without a processor replaces processor 0's.
void setWorkload(int processor, std::unique_ptr<Workload> workload);
void setWorkload(std::unique_ptr<Workload> workload);

// --- The thread that reads the counters
// ---------------------------------------------------------------------- RDTSC and RDPMC answer for the
// processor the calling thread runs on. In the demo that is the host's answer (sched_getcpu), and the
// thread's affinity is its real one. resetCounters switches to a scripted thread, which
// platform::threadPlacement() sees as well: it runs where the test moves it, within the affinity it has (from
// the test, or from the program's own changes). Moves the scripted thread as the scheduler would: only onto a
// processor its affinity allows. Returns whether it moved.
bool moveThread(int processor);
int threadProcessor();
// Sets the scripted thread's affinity from outside the program, as `taskset -c` does before it starts; the
// thread moves onto the lowest allowed processor when it is not on one. Processors that do not exist fail.
bool setThreadAffinity(const platform::ProcessorSet& allowed);
platform::ProcessorSet threadAffinity();
// Takes a processor offline or brings it back, as writing 0 or 1 to cpuN/online does (processor 0 stays).
// An offline processor runs no thread: the scripted thread on it moves to the first online processor its
// affinity allows, and when it allows none, its affinity becomes every processor first (the kernel's
// fallback). An affinity of offline processors only is refused (EINVAL). Returns false for a processor that
// cannot be switched.
bool setProcessorOnline(int processor, bool online);

// From now on the program's own affinity changes fail with this errno; 0 lets them succeed again.
void failAffinityChanges(int error);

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

// Back to power-on: manual clock at 0, one processor with counters and event selects zero and an idle
// steady workload, the scripted thread on it, default nominal frequency. Tests call it first.
void resetCounters();

// The current value of a register a processor has (event selects and counters); 0 for any other index.
// The form without a processor reads the one the calling thread runs on.
std::uint64_t readRegister(int processor, std::uint32_t index);
std::uint64_t readRegister(std::uint32_t index);

}  // namespace sim

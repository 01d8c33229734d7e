// The figures of one interval from the sensor PMUs' counts: a core's busy clock (the time-stamp rate times
// aperf over mperf: its clock while unhalted) and idle-state residency, a package's residency and power.
// Each figure needs its counts at both ends of the interval; where one is missing the figure is nothing,
// never an estimate.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace measure {

// The difference of a counter `bits` wide (1 to 64) from `before` to `now`; a reading below its reference
// means the counter wrapped.
std::uint64_t counterDelta(std::uint64_t before, std::uint64_t now, unsigned bits);

// One core's counts at one instant. `tsc` is the msr PMU's tsc, or the time-stamp counter read with them.
// The residency counters count at the time-stamp rate, one per idle state in the caller's order.
struct CoreCounts {
    std::uint64_t nanoseconds = 0;  // the monotonic clock at the reading
    std::optional<std::uint64_t> aperf;
    std::optional<std::uint64_t> mperf;
    std::optional<std::uint64_t> tsc;
    std::vector<std::optional<std::uint64_t>> residency;
};

struct CoreFigures {
    std::optional<double> busyMegahertz;  // nothing for a core that never ran in the interval
    std::vector<std::optional<double>> residencyPercent;
};

CoreFigures coreFigures(const CoreCounts& before, const CoreCounts& now);
// The same into `figures`, whose list keeps its storage from call to call: the sampler's path, which
// makes the figures of every core at every sampling.
void coreFigures(const CoreCounts& before, const CoreCounts& now, CoreFigures& figures);

// One package's counts at one instant: its residency counters (as a core's), and its energy counters in
// the PMU's counts.
struct PackageCounts {
    std::uint64_t nanoseconds = 0;
    std::optional<std::uint64_t> tsc;
    std::vector<std::optional<std::uint64_t>> residency;
    std::optional<std::uint64_t> energyPackage;
    std::optional<std::uint64_t> energyRam;
};

// The size of an energy count in joules (the event's scale) and the counters' width: 64 for the kernel's
// power PMU, whose count the kernel carries past the register's 32 bits; 32 for the register itself.
struct EnergyCounters {
    double packageScale = 0;
    double ramScale = 0;
    unsigned bits = 64;
};

struct PackageFigures {
    std::vector<std::optional<double>> residencyPercent;
    std::optional<double> packageJoules;
    std::optional<double> packageWatts;
    std::optional<double> ramJoules;
    std::optional<double> ramWatts;
};

PackageFigures packageFigures(const PackageCounts& before, const PackageCounts& now,
                              const EnergyCounters& energy);
void packageFigures(const PackageCounts& before, const PackageCounts& now, const EnergyCounters& energy,
                    PackageFigures& figures);

}  // namespace measure

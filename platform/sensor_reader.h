// The sensors beside the counters: each processor's busy clock counts (msr aperf and mperf), its core's
// idle-state residency (cstate_core), its core's temperature (hwmon), and each package's residency
// (cstate_pkg), energy (power) and temperature. Opened once for a set of processors, read at each sampling
// right after the counters. What the machine cannot give is a reason, never a value.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/perf_events.h"
#include "platform/sysfs_tree.h"
#include "platform/topology.h"

namespace platform {

// The most idle states of a core and of a package that are kept (the PMUs offer at most 4 and 7).
inline constexpr std::size_t MaxCoreStates = 4;
inline constexpr std::size_t MaxPackageStates = 7;

// What the sensors give on this machine, fixed when they are opened. A column's problem is empty when it
// is had (for some processors or packages at least); else why not, for the user.
struct SensorColumns {
    std::vector<std::string> coreStates;     // "c1", "c6": the states read, shallow to deep
    std::vector<std::string> packageStates;  // "c2", "c6" ...
    std::string busyClockProblem;
    std::string coreStateProblem;
    std::string packageStateProblem;
    std::string coreTemperatureProblem;
    std::string packageTemperatureProblem;
    std::string energyProblem;
    bool ramEnergy = false;  // the package's memory energy is read too
};

// One processor's counts at one reading; each is missing where it could not be opened or read.
struct ProcessorSensorCounts {
    int processor = -1;
    int package = -1;  // its place; -1 when unknown
    std::optional<std::uint64_t> aperf;
    std::optional<std::uint64_t> mperf;
    // Its core's residency counters, one a state of SensorColumns::coreStates.
    std::optional<std::uint64_t> residency[MaxCoreStates];
    std::optional<double> celsius;  // its core's temperature, read once a second at most
};

struct PackageSensorCounts {
    int package = -1;
    std::optional<std::uint64_t> residency[MaxPackageStates];
    std::optional<std::uint64_t> energyPackage;  // in counts of energyScale
    std::optional<std::uint64_t> energyRam;
    std::optional<double> celsius;
};

struct SensorReading {
    std::uint64_t nanoseconds = 0;  // the monotonic clock at the reading
    // The time-stamp counter (msr's tsc, else RDTSC), at whose rate the residency counters count.
    std::optional<std::uint64_t> tsc;
    std::vector<ProcessorSensorCounts> processors;
    std::vector<PackageSensorCounts> packages;  // each package of the processors read, in package order
};

class SensorReader {
  public:
    virtual ~SensorReader() = default;
    virtual const SensorColumns& columns() const = 0;
    // Joules in one count of the package's and of the memory's energy counters.
    virtual double energyScale() const = 0;
    virtual double ramEnergyScale() const = 0;
    // One reading of every sensor; `reading` keeps its lists' lengths from call to call.
    virtual void read(SensorReading& reading) = 0;
};

// The sensors of `processors` (ascending; empty: every processor `places` names), opened through kernel
// (and helper where the kernel refuses this process) from the PMUs that `sysfs` describes, with
// temperatures from its hwmon files. `places` is the machine's shape (processorTopology()).
std::unique_ptr<SensorReader> openSensors(PerfKernel& kernel, PerfHelper* helper, const SysfsTree& sysfs,
                                          const std::vector<ProcessorPlace>& places,
                                          const std::vector<int>& processors);

}  // namespace platform

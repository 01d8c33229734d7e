// The machine's shape: which package (socket) and which core each logical processor belongs to, and which
// of its core's threads it is, as the kernel's topology files tell it (the simulated machine's for
// kvt-sim). The Processors window groups its rows by it; the table, the JSON lines and /metrics name each
// processor's package and core.
#pragma once

#include <string>
#include <vector>

namespace platform {

struct ProcessorPlace {
    int processor = -1;  // its number, as the kernel counts them
    int package = -1;    // the physical package; -1 when the kernel does not tell (an offline processor)
    int core = -1;       // the core, as the kernel numbers it within its package (not always 0, 1, 2 ...)
    int thread = -1;     // its place among its core's threads: 0 for the first, 1 for its sibling ...
    bool known() const { return package >= 0 && core >= 0; }
};

// Every configured processor, ordered by package, then core, then thread, so that the threads of one core
// stand together and the cores of one package too; processors whose place is not known come last, in
// number order. Read anew at each call.
std::vector<ProcessorPlace> processorTopology();

// The places the kernel's files under `cpuFolder` (the form of /sys/devices/system/cpu) give processors 0
// to count - 1: cpuN/topology/physical_package_id, core_id, and the core's threads from
// thread_siblings_list (core_cpus_list where that is missing). Ordered as processorTopology().
std::vector<ProcessorPlace> readProcessorTopology(const std::string& cpuFolder, int count);

// `places` ordered as processorTopology() says.
void orderPlaces(std::vector<ProcessorPlace>& places);

// The places indexed by processor number (a processor missing from `places` has an unknown place), for
// looking one up.
std::vector<ProcessorPlace> placesByProcessor(const std::vector<ProcessorPlace>& places);

}  // namespace platform

// The simulated machine's kernel side of perf events: CPU-wide counting events for unhalted cycles and
// retired instructions on any of its processors, in groups of two, each event's mapped page (RDPMC
// granted) and read(2) of the group; and the sensor PMUs' events, alone, read with read(2)
// (sim_sensors.h). kvt-sim reads KVT_SIM_PERF once: shared, busy, none or denied
// make it misbehave as a real kernel can; tests set the mode directly.
#pragma once

#include <string>

namespace sim {

enum class PerfMode {
    Normal,
    Shared,  // another program takes the counters every other reading: the group is multiplexed
    Busy,    // the group cannot be scheduled: a second event in a group is refused with EBUSY
    None,    // no hardware counters: every hardware event is refused with ENOENT
    Denied,  // CPU-wide events are not permitted: EACCES
};

void setPerfMode(PerfMode mode);
PerfMode perfMode();
// The mode a KVT_SIM_PERF value names; Normal for an empty or unknown one.
PerfMode perfModeNamed(const std::string& name);
// How many events are open now (tests check that nothing is left behind).
int openPerfEvents();

}  // namespace sim

// Opening the sensor PMUs' events (pmu_events.h) CPU-wide, one event alone per descriptor, read with
// read(2): this process where the kernel lets it, kvt's helper where the kernel refuses this process for
// want of permission. The helper opens the msr and cstate PMUs' events only: energy readings are a side
// channel (the kernel keeps the powercap energy files to root for it), so the power PMU's events are
// opened by this process or not at all.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/perf_events.h"
#include "platform/pmu_events.h"

namespace platform {

// The PMU the helper never opens an event of.
inline constexpr char EnergyPmu[] = "power";

// The place of a PMU and of one of its events in knownPmus(); false for a name not there.
bool knownPlace(const std::string& pmu, const std::string& event, SensorEventAsk& ask);

// Each event in the order asked, opened through kernel with the type and config that `events` (the
// PMU's own description) gives; an event `events` does not have is refused with ENOENT. Those the kernel
// refuses this process for want of permission (EACCES, EPERM) are asked of helper, when there is one and
// they are not the energy PMU's. The caller owns the descriptors.
std::vector<OpenedEvent> openSensorEvents(PerfKernel& kernel, PerfHelper* helper, const PmuEvents& events,
                                          const std::vector<SensorEventAsk>& asks);
void closeSensorEvents(PerfKernel& kernel, const std::vector<OpenedEvent>& opened);

// The attributes of a sensor event: counting CPU-wide, alone, from the start.
perf_event_attr sensorEventAttributes(const PmuEvent& event);

}  // namespace platform

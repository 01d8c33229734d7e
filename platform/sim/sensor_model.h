// The simulated machine's sensors as its parts see them (not a public header: tests use sim_sensors.h).
#pragma once

#include <cstdint>
#include <optional>

#include "platform/sim/sim_counters.h"

namespace sim {

// A core's temperature after an interval of `ticks` time-stamp ticks with activity `a`.
double warmed(double celsius, const Activity& a, std::uint64_t ticks, std::uint64_t hertz);

// True for a PMU type the machine offers now.
bool sensorPmu(std::uint32_t type);
// The count of a sensor event on `cpu` now; nothing for an event the PMU does not have, or on a processor
// that is offline.
std::optional<std::uint64_t> sensorCount(std::uint32_t type, std::uint64_t config, int cpu);

}  // namespace sim

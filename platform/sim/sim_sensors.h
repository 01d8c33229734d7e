// What the simulated machine offers beyond cycles and instructions, as a Linux kernel would: the perf PMUs
// msr (aperf, mperf, tsc), cstate_core and cstate_pkg (idle-state residency) and power (energy), each
// described in the machine's own sysfs (platform::machineSysfs) and counted by its perf kernel
// (platform::perfKernel, one event per descriptor, read(2) gives the count), and the processor's hwmon
// temperatures (coretemp, or k10temp when the identity's vendor is AuthenticAMD).
//
// The model, on the machine's shape (KVT_SIM_TOPOLOGY's, or its default):
// - aperf counts a processor's unhalted cycles (its turbo), mperf its unhalted time at the time-stamp rate;
// - a core sleeps while all its threads do (its least idle thread's idle time), a quarter of that in C1
//   and the rest in C6; a package is in C6 no longer than its least sleeping core;
// - a package draws IdleWatts, plus CoreWatts for each of its processors' unhalted cycles a time-stamp
//   tick (a processor busy at the nominal clock: CoreWatts; more in turbo), and its memory RamWatts;
// - a processor's temperature moves towards AmbientCelsius + RiseCelsius × (unhalted cycles per
//   time-stamp tick), by a first-order lag of TimeConstantSeconds; a core's is its hottest thread's, a
//   package's its hottest processor's;
// - a core's events are read on its first thread, a package's on its first processor (the PMUs' cpumask),
//   and each package has a hwmon device of its own.
//
// kvt-sim reads KVT_SIM_NO once: a comma-separated list of msr, cstate, power and hwmon removes each, as on
// a machine whose kernel offers it not. Tests set the missing ones directly.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

constexpr double IdleWatts = 4.0;
constexpr double CoreWatts = 6.0;
constexpr double RamWatts = 1.5;
constexpr double AmbientCelsius = 40.0;
constexpr double RiseCelsius = 40.0;
constexpr double TimeConstantSeconds = 8.0;

// The PMUs' types in the simulated kernel, and an energy count's size in joules.
constexpr std::uint32_t MsrPmuType = 10;
constexpr std::uint32_t CstateCorePmuType = 11;
constexpr std::uint32_t CstatePkgPmuType = 12;
constexpr std::uint32_t PowerPmuType = 13;
constexpr double EnergyScale = 2.3283064365386962890625e-10;  // 2^-32

enum Interface : unsigned { Msr = 1, Cstate = 2, Power = 4, Hwmon = 8 };
void setMissingInterfaces(unsigned interfaces);
unsigned missingInterfaces();
// The interfaces a KVT_SIM_NO value names; `unknown` gets the names it does not know, comma-separated.
unsigned interfacesNamed(const std::string& list, std::string& unknown);

}  // namespace sim

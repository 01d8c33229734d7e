// The figures of every logical processor at once: what the Processors window, the headless table, the JSON
// lines and the metrics endpoint show. They come from the engine's own formulas over each processor's
// time-stamp counter and two counters; the engine's one record stays the main window's, and each
// processor's state lives in the sampler (processor_sampler.h), beside it.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "platform/sensor_reader.h"

namespace measure {

// One logical processor at one sampling. A figure that has no value yet (the first sampling, an offline
// processor) is NaN.
template <std::size_t N>
std::array<double, N> nanStates() {
    std::array<double, N> states;
    states.fill(std::numeric_limits<double>::quiet_NaN());
    return states;
}

struct ProcessorFigures {
    int processor = -1;     // its number, as the kernel counts them
    bool online = true;     // false: the processor is offline; its figures are NaN and its totals stay
    bool measured = false;  // the processor the main window (or the headless run) measures
    // The engine's figures of this interval (the main window's read-outs 1 to 5).
    float usage = std::numeric_limits<float>::quiet_NaN();          // %, unhalted cycles per tick
    float repeatability = std::numeric_limits<float>::quiet_NaN();  // code repeatability
    float cpuRate = std::numeric_limits<float>::quiet_NaN();        // %, of six instructions a cycle
    double turbo = std::numeric_limits<double>::quiet_NaN();        // turbo ratio
    double frequency = std::numeric_limits<double>::quiet_NaN();    // MHz, the time-stamp counter's mean rate
    double ipc = std::numeric_limits<double>::quiet_NaN();          // instructions per unhalted cycle
    // The processor's own clock over the interval, in MHz: unhalted cycles over the time measured, what a
    // per-core monitor calls the average clock (an idle processor's is low; the time-stamp rate is not).
    double averageClock = std::numeric_limits<double>::quiet_NaN();
    // The time this processor's interval lasted, as measured between its two readings (the measured
    // processor's are the engine's tick's, taken a moment before the others').
    double seconds = std::numeric_limits<double>::quiet_NaN();
    // The differences of this interval and the running totals since sampling began (modulo 2^64).
    std::uint64_t tscDelta = 0;
    std::uint64_t cyclesDelta = 0;
    std::uint64_t instructionsDelta = 0;
    std::uint64_t tscTotal = 0;
    std::uint64_t cyclesTotal = 0;
    std::uint64_t instructionsTotal = 0;
    // Empty, or what went wrong with this processor's counters at this sampling, for the user.
    std::string problem;
    // The sensors' figures of this interval (NaN where there is none; ProcessorSampling::sensors says why):
    // the clock while unhalted in MHz (the time-stamp rate times aperf over mperf), its core's idle-state
    // residency in % (one for each of the sensors' core states), its core's temperature in °C.
    double busyClock = std::numeric_limits<double>::quiet_NaN();
    std::array<double, platform::MaxCoreStates> residency = nanStates<platform::MaxCoreStates>();
    double celsius = std::numeric_limits<double>::quiet_NaN();
};

// One package of the processors sampled: its sensors' figures of the interval (NaN where there is none).
struct PackageSampling {
    int package = -1;
    std::array<double, platform::MaxPackageStates> residency = nanStates<platform::MaxPackageStates>();
    double celsius = std::numeric_limits<double>::quiet_NaN();
    double watts = std::numeric_limits<double>::quiet_NaN();     // the package's power over the interval
    double ramWatts = std::numeric_limits<double>::quiet_NaN();  // its memory's
    // The energy of every interval counted since sampling began, in joules (what a counter of energy
    // adds up; the raw count's origin is arbitrary).
    double joulesTotal = 0;
    double ramJoulesTotal = 0;
};

// One sampling of every processor, in processor order.
struct ProcessorSampling {
    std::uint64_t sequence = 0;  // 1 for the first sampling after the sampler began
    // The time since the previous sampling, as measured; NaN at the first.
    double seconds = std::numeric_limits<double>::quiet_NaN();
    std::vector<ProcessorFigures> processors;
    // What the sensors give on this machine and why a column is blank; null where no sensors are read.
    std::shared_ptr<const platform::SensorColumns> sensors;
    std::vector<PackageSampling> packages;  // in package order
};

}  // namespace measure

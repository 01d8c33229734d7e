// The figures of every logical processor at once: what the Processors window, the headless table and the
// metrics endpoint show. They come from the engine's own formulas over each processor's time-stamp counter
// and two counters; the engine's one record stays the main window's, and each processor's state lives in
// the sampler, beside it.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

namespace measure {

// One logical processor at one sampling. A figure that has no value yet (the first sampling, an offline
// processor) is NaN.
struct ProcessorFigures {
    int processor = -1;     // its number, as the kernel counts them
    bool online = true;     // false: the processor is offline; its figures are NaN and its totals stay
    bool measured = false;  // the processor the main window (or the headless run) measures
    // The engine's figures of this interval (the main window's read-outs 1 to 5).
    float usage = std::numeric_limits<float>::quiet_NaN();          // %, unhalted cycles per tick
    float repeatability = std::numeric_limits<float>::quiet_NaN();  // code repeatability
    float cpuRate = std::numeric_limits<float>::quiet_NaN();        // %, of six instructions a cycle
    double turbo = std::numeric_limits<double>::quiet_NaN();        // turbo ratio
    double frequency = std::numeric_limits<double>::quiet_NaN();    // MHz
    double ipc = std::numeric_limits<double>::quiet_NaN();          // instructions per unhalted cycle
    // The differences of this interval and the running totals since sampling began (modulo 2^64).
    std::uint64_t tscDelta = 0;
    std::uint64_t cyclesDelta = 0;
    std::uint64_t instructionsDelta = 0;
    std::uint64_t tscTotal = 0;
    std::uint64_t cyclesTotal = 0;
    std::uint64_t instructionsTotal = 0;
    // Empty, or what went wrong with this processor's counters at this sampling, for the user.
    std::string problem;
};

// One sampling of every processor, in processor order.
struct ProcessorSampling {
    std::uint64_t sequence = 0;  // 1 for the first sampling after the sampler began
    std::vector<ProcessorFigures> processors;
};

// Samples every logical processor. Each call of sample() is one interval; the first gives NaN figures and
// zero differences.
class ProcessorSampler {
  public:
    virtual ~ProcessorSampler() = default;
    virtual const ProcessorSampling& sample() = 0;
    // Empty when every processor can be sampled; else one line for the user (for example that this way to
    // the counters reads only the processor the thread runs on).
    virtual std::string limitation() const = 0;
    // The measured processor's raw readings as the engine's tick took them (time-stamp counter, counters 0
    // and 1). A sampler made to take them (SamplerOptions::engineReadings) uses them at its next sample()
    // instead of reading that processor again, so its row shows the engine's figures to the bit.
    virtual void takeEngineReadings(std::uint64_t tsc, std::uint64_t cycles, std::uint64_t instructions) {
        (void)tsc;
        (void)cycles;
        (void)instructions;
    }
};

}  // namespace measure

// One reading of a logical processor's time-stamp counter and its two counters, and what gives them: the
// sources behind the per-processor sampler (the simulated machine, the kernel's CPU-wide groups, the
// processor the thread runs on).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

struct CounterReading {
    int processor = -1;
    bool online = true;
    // Raw readings, as the engine's readers give them: the counters kept to their low 40 bits.
    std::uint64_t tsc = 0;
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    // When the reading was taken, on the monotonic clock the time-stamp counters run by
    // (monotonicNanoseconds).
    std::uint64_t nanoseconds = 0;
    // The counters were zeroed when counting began, as the engine's run zeroes them: the first reading
    // then counts whole at the second, as the tick counts it. Otherwise the first reading is only the
    // reference of the next.
    bool countsFromZero = false;
    // The kernel shared the counters with another program during part of the interval: the counts are
    // partial, so this reading is only the reference of the next.
    bool shared = false;
    // Empty, or why this processor gave no reading this time (its figures then wait for the next one).
    std::string problem;
};

class ProcessorReader {
  public:
    virtual ~ProcessorReader() = default;
    // One reading of every processor, back to back, in processor order; the list keeps its length and
    // order from call to call unless the processor a row stands for changes.
    virtual void read(std::vector<CounterReading>& readings) = 0;
    // Empty, or one line for the user on what this source cannot read.
    virtual std::string limitation() const { return {}; }
};

}  // namespace platform

// The processor's own instructions: CPUID, RDTSC and RDPMC. One header, two implementations
// (platform/linux executes the instructions, platform/sim answers for a simulated processor).
#pragma once

#include <cstdint>
#include <stdexcept>

namespace platform {

// A general-purpose counter's width: its readings are kept to 40 bits.
inline constexpr std::uint64_t CounterMask = (std::uint64_t{1} << 40) - 1;

struct CpuidRegisters {
    std::uint32_t eax = 0;
    std::uint32_t ebx = 0;
    std::uint32_t ecx = 0;
    std::uint32_t edx = 0;
};

// What RDTSC and RDPMC deliver: EDX (high) and EAX (low), before any assembly into one value.
struct CounterHalves {
    std::uint32_t low = 0;
    std::uint32_t high = 0;
};

// The processor refused a user-mode RDPMC (the privileged-instruction fault), delivered to the caller as
// an exception instead of ending the process.
class PrivilegedInstruction : public std::runtime_error {
  public:
    PrivilegedInstruction() : std::runtime_error("Privileged instruction") {}
};

inline constexpr char CountersShared[] =
    "Counters shared: another program used the performance counters during this tick, which is left out";

// The kernel shared the counters with another program for part of the time since the last reading: the
// counts are partial. They are still what the counters hold now, so they can be the next reading's
// reference (when known: a recording of an older kind does not have them).
class CountersSharedError : public std::runtime_error {
  public:
    CountersSharedError() : std::runtime_error(CountersShared) {}
    CountersSharedError(std::uint64_t counter0, std::uint64_t counter1)
        : std::runtime_error(CountersShared), counts_{counter0, counter1}, known_(true) {}
    bool countsKnown() const { return known_; }
    std::uint64_t count(int counter) const { return counts_[counter == 0 ? 0 : 1]; }

  private:
    std::uint64_t counts_[2] = {0, 0};
    bool known_ = false;
};

CpuidRegisters cpuid(std::uint32_t leaf);
CounterHalves rdtsc() noexcept;
// The monotonic clock the time-stamp counter runs by, in nanoseconds: what a figure's interval is measured
// with where no timer's steps fix it.
std::uint64_t monotonicNanoseconds() noexcept;
// Throws PrivilegedInstruction when user-mode RDPMC is not permitted.
CounterHalves rdpmc(std::uint32_t counter);

}  // namespace platform

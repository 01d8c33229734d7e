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

CpuidRegisters cpuid(std::uint32_t leaf);
CounterHalves rdtsc() noexcept;
// Throws PrivilegedInstruction when user-mode RDPMC is not permitted.
CounterHalves rdpmc(std::uint32_t counter);

}  // namespace platform

// The two readers: the time-stamp counter and a general-purpose performance counter, each one user-mode
// instruction with no system call and no serialising instruction around it.
#pragma once

#include <cstdint>

#include "platform/processor.h"

namespace msr {

// EDX:EAX of RDTSC, all 64 bits.
constexpr std::uint64_t tscFromHalves(platform::CounterHalves h) {
    return (static_cast<std::uint64_t>(h.high) << 32) | h.low;
}

// EDX:EAX of RDPMC kept to 40 bits (the low 8 bits of the high half), whatever width the processor has.
constexpr std::uint64_t pmcFromHalves(platform::CounterHalves h) {
    return (static_cast<std::uint64_t>(h.high & 0xFFu) << 32) | h.low;
}

inline std::uint64_t readTsc() {
    return tscFromHalves(platform::rdtsc());
}

// Throws platform::PrivilegedInstruction when the processor refuses user-mode RDPMC.
inline std::uint64_t readPmc(std::int32_t counter) {
    return pmcFromHalves(platform::rdpmc(static_cast<std::uint32_t>(counter)));
}

}  // namespace msr

// The real instructions on a Linux x86-64 machine.
#include "platform/processor.h"

#include <cpuid.h>

#include <ctime>

namespace platform {

CpuidRegisters cpuid(std::uint32_t leaf) {
    CpuidRegisters r;
    __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

// asm volatile keeps each counter read in place, so two reads are never merged or dropped.
CounterHalves rdtsc() noexcept {
    CounterHalves h;
    asm volatile("rdtsc" : "=a"(h.low), "=d"(h.high));
    return h;
}

// Example: 2 s and 5 ns give 2'000'000'005; the 64-bit multiply keeps large second counts from
// overflowing.
std::uint64_t monotonicNanoseconds() noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(now.tv_nsec);
}

}  // namespace platform

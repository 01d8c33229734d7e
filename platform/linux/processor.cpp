// The real instructions on a Linux x86-64 machine.
#include "platform/processor.h"

#include <cpuid.h>

namespace platform {

CpuidRegisters cpuid(std::uint32_t leaf) {
    CpuidRegisters r;
    __cpuid(leaf, r.eax, r.ebx, r.ecx, r.edx);
    return r;
}

CounterHalves rdtsc() noexcept {
    CounterHalves h;
    asm volatile("rdtsc" : "=a"(h.low), "=d"(h.high));
    return h;
}

}  // namespace platform

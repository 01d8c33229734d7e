// The processor gate's questions, for the window and the headless run alike.
#include <cstring>

#include "app/startup.h"
#include "platform/processor.h"

namespace app {

ProcessorIdentity readProcessorIdentity() {
    const platform::CpuidRegisters leaf0 = platform::cpuid(0);
    const platform::CpuidRegisters leaf1 = platform::cpuid(1);
    ProcessorIdentity identity;
    // The twelve vendor bytes come from EBX, EDX and ECX in that order, and a terminating zero
    // follows them.
    std::memcpy(identity.vendor.data() + 0, &leaf0.ebx, 4);
    std::memcpy(identity.vendor.data() + 4, &leaf0.edx, 4);
    std::memcpy(identity.vendor.data() + 8, &leaf0.ecx, 4);
    identity.vendor[12] = '\0';
    // Base family is EAX bits 8 to 11 and extended family is bits 20 to 27, both from leaf 1.
    identity.family = (leaf1.eax >> 8) & 0xF;
    identity.extendedFamily = (leaf1.eax >> 20) & 0xFF;
    // Leaf 0x80000007 is read only when the highest extended leaf reaches it; otherwise
    // invariantTsc keeps its initial value.
    if (platform::cpuid(0x80000000).eax >= 0x80000007) {
        identity.invariantTsc = (platform::cpuid(0x80000007).edx & (1u << 8)) != 0;
    }
    return identity;
}

bool processorSupported(const ProcessorIdentity& identity) {
    return std::strcmp(identity.vendor.data(), "GenuineIntel") == 0 && identity.family == 6;
}

// The register path takes only Intel family 6. Perf also takes AMD family 0xF whose extended
// family brings the sum to at least 0x17 (0xF + 0x8 = 0x17 passes), and on that path either vendor
// also needs an invariant TSC.
bool processorSupported(const ProcessorIdentity& identity, msr::CounterAccess access) {
    if (access == msr::CounterAccess::Msr) {
        return processorSupported(identity);
    }
    const bool amd = std::strcmp(identity.vendor.data(), "AuthenticAMD") == 0 && identity.family == 0xF &&
                     identity.family + identity.extendedFamily >= 0x17;
    return (processorSupported(identity) || amd) && identity.invariantTsc;
}

}  // namespace app

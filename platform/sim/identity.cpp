// CPUID on the simulated processor.
#include <cstdlib>
#include <cstring>

#include "platform/processor.h"
#include "platform/sim/sim_machine.h"

namespace sim {
namespace {

// Each variable is optional; the signature is parsed with base 0, so "0x10" gives 16, and any
// invariant setting but "0" turns the flag on.
Identity fromEnvironment() {
    Identity id;
    if (const char* vendor = std::getenv("KVT_SIM_VENDOR")) {
        id.vendor = vendor;
    }
    if (const char* signature = std::getenv("KVT_SIM_SIGNATURE")) {
        id.signature = static_cast<std::uint32_t>(std::strtoul(signature, nullptr, 0));
    }
    if (const char* invariant = std::getenv("KVT_SIM_INVARIANT_TSC")) {
        id.invariantTsc = std::strcmp(invariant, "0") != 0;
    }
    return id;
}

// Read from the environment once, on first use; setIdentity replaces it for the rest of the
// process.
Identity& current() {
    static Identity id = fromEnvironment();
    return id;
}

}  // namespace

// Packs four vendor bytes from offset into a word, stopping at the string's end or at 12 bytes and
// leaving zeros after: vendor "AB" at offset 0 gives bytes A, B, 0, 0.
std::uint32_t vendorWord(const std::string& vendor, std::size_t offset) {
    unsigned char bytes[4] = {0, 0, 0, 0};
    for (std::size_t i = 0; i < 4 && offset + i < vendor.size() && offset + i < 12; ++i) {
        bytes[i] = static_cast<unsigned char>(vendor[offset + i]);
    }
    std::uint32_t word;
    std::memcpy(&word, bytes, 4);  // lowest byte first, as the register holds it
    return word;
}

void setIdentity(const Identity& identity) {
    current() = identity;
}
Identity identity() {
    return current();
}

}  // namespace sim

namespace platform {

CpuidRegisters cpuid(std::uint32_t leaf) {
    const sim::Identity id = sim::identity();
    CpuidRegisters r;
    if (leaf == 0) {
        r.eax = 0x16;  // highest standard leaf
        // The vendor string is split across ebx, edx and ecx in that order.
        r.ebx = sim::vendorWord(id.vendor, 0);
        r.edx = sim::vendorWord(id.vendor, 4);
        r.ecx = sim::vendorWord(id.vendor, 8);
    } else if (leaf == 1) {
        r.eax = id.signature;
    } else if (leaf == 0x80000000) {
        r.eax = 0x80000008;  // highest extended leaf
    } else if (leaf == 0x80000007) {
        // Bit 8 of edx reports the invariant TSC; leaves not matched here return the registers as
        // CpuidRegisters constructs them.
        r.edx = id.invariantTsc ? 1u << 8 : 0u;
    }
    return r;
}

}  // namespace platform

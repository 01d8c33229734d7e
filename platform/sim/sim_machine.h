// The simulated Intel family-6 machine that kvt-sim and the tests run on. It lives inside the process.
// This header is the meeting point of its parts: identity (cpuid), the driver side (service registry,
// driver, device) and the processor's counters. Tests script the machine through these functions.
#pragma once

#include <cstdint>
#include <string>

namespace sim {

// --- Identity -------------------------------------------------------------------------------------------
// CPUID leaf 0 gives the vendor (12 bytes in EBX, EDX, ECX order); leaf 1 gives the signature in EAX.
// Default: "GenuineIntel", signature 0x000906EA (family 6, model 0x9E). kvt-sim reads KVT_SIM_VENDOR and
// KVT_SIM_SIGNATURE (hex or decimal) once, so a whole-program test can present another processor.
struct Identity {
    std::string vendor = "GenuineIntel";  // the first 12 bytes count; shorter strings are NUL-padded
    std::uint32_t signature = 0x000906EA;
    bool invariantTsc = true;  // CPUID leaf 0x80000007, EDX bit 8; KVT_SIM_INVARIANT_TSC=0 clears it
};
void setIdentity(const Identity& identity);
// One CPUID register of the vendor string: bytes offset..offset+3, lowest byte first.
std::uint32_t vendorWord(const std::string& vendor, std::size_t offset);
Identity identity();

// --- Between the driver and the processor -----------------------------------------------------------------
// True while the simulated driver is loaded and running: user-mode RDPMC is permitted only then.
bool driverRunning();
// The driver's write to a model-specific register. Returns false for a register the simulated processor
// does not have (only IA32_PERFEVTSEL0/1 and IA32_PMC0/1 exist).
bool writeRegister(std::uint32_t index, std::uint64_t value);

}  // namespace sim

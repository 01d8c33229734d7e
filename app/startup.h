// The start-up after the driver connection: the processor gate, the application title, the two windows
// and the message loop.
#pragma once

#include <array>
#include <cstdint>

#include "app/command_line.h"
#include "msr/counter_access.h"

namespace ui {
class Application;
}

namespace app {

struct ProcessorIdentity {
    std::array<char, 13> vendor{};  // CPUID leaf 0: EBX, EDX, ECX, then a terminating NUL
    unsigned family = 0;            // CPUID leaf 1: EAX bits 8 to 11
    unsigned extendedFamily = 0;    // CPUID leaf 1: EAX bits 20 to 27
    bool invariantTsc = false;      // CPUID leaf 0x80000007: EDX bit 8
};

// Executes CPUID leaves 0 and 1 (and 0x80000007 where the processor has it), all before any test.
ProcessorIdentity readProcessorIdentity();
// Only "GenuineIntel" (byte-wise, case-sensitive) with family 6.
bool processorSupported(const ProcessorIdentity& identity);
// Through the registers, as above. Through perf the figures rest only on unhalted cycles, retired
// instructions and a time-stamp counter that ticks at one rate: "GenuineIntel" family 6 or "AuthenticAMD"
// from family 0x17 on (base family 0xF plus the extended family), each with an invariant TSC.
bool processorSupported(const ProcessorIdentity& identity, msr::CounterAccess access);

inline constexpr const char* RefusalText = "This program supports ONLY\nIntel Intel Core XX processors";
inline constexpr const char* RefusalCaption = "Fatal error";
inline constexpr const char* ApplicationTitle = "KVT";

// A start-up that the driver connection or the counters refused, after its box, ends the process with 1
// rather than 0, so that whoever started the window sees it failed; an end signal that came meanwhile ends
// it the normal way, with 0.
void failedStartEndsWithOne(ui::Application& application);

// The main function: gate, then initialise, title, Form1, Form2 and the message loop. Returns 0, or 1
// after the processor's refusal (0 when an end signal closed its box). With options.processors the
// Processors window opens once the loop runs.
int mainFunction(ui::Application& application, const Options& options = {});

}  // namespace app

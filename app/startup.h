// The start-up after the driver connection: the processor gate, the application title, the two windows
// and the message loop.
#pragma once

#include <array>
#include <cstdint>

namespace ui {
class Application;
}

namespace app {

struct ProcessorIdentity {
    std::array<char, 13> vendor{};  // CPUID leaf 0: EBX, EDX, ECX, then a terminating NUL
    unsigned family = 0;            // CPUID leaf 1: EAX bits 8 to 11
};

// Executes CPUID leaves 0 and 1, both before any test.
ProcessorIdentity readProcessorIdentity();
// Only "GenuineIntel" (byte-wise, case-sensitive) with family 6.
bool processorSupported(const ProcessorIdentity& identity);

inline constexpr const char* RefusalText = "This program supports ONLY\nIntel Intel Core XX processors";
inline constexpr const char* RefusalCaption = "Fatal error";
inline constexpr const char* ApplicationTitle = "KVT";

// The main function: gate, then initialise, title, Form1, Form2 and the message loop. Returns 0 always.
int mainFunction(ui::Application& application);

}  // namespace app

#pragma once

namespace app {

// The control word the program asks for is 0x1332: 64-bit precision, round to nearest, invalid operation,
// division by zero and overflow unmasked. On Linux an unmasked x87 exception kills the process with
// SIGFPE, so the same precision and rounding are set with every exception masked; the one exception the
// tick relies on (a non-zero value over zero) is raised in software by the engine.
constexpr unsigned short RequestedControlWord = 0x1332;
constexpr unsigned short StartupControlWord = 0x133F;

void setStartupControlWord();
unsigned short currentControlWord();

}  // namespace app

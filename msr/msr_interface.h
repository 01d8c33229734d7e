// The one driver connection, msrInterface: set up before the main function, torn down after it.
#pragma once

#include <cstdint>

#include "msr/virtual_device.h"

namespace msr {

// Write a model-specific register: FILE_DEVICE_UNKNOWN, function 0x801, METHOD_BUFFERED, FILE_READ_ACCESS.
constexpr std::uint32_t IOCTL_WRITE_MSR = 0x226004;

constexpr std::uint32_t IA32_PMC0 = 0xC1;
constexpr std::uint32_t IA32_PMC1 = 0xC2;
constexpr std::uint32_t IA32_PERFEVTSEL0 = 0x186;
constexpr std::uint32_t IA32_PERFEVTSEL1 = 0x187;

class MSRInterface : public VirtualDevice {
  public:
    // Allocates the request buffer and opens the connection. On failure it shows the message, tears the
    // connection down and ends the process with exit code 0: it never returns then.
    MSRInterface();

    // The request: word 0 the register index, words 1 and 2 the value's low and high halves. Returns the
    // device call's result (0 when it failed), which nobody needs to test.
    std::int32_t writeMsr(std::uint32_t index, std::uint64_t value);
};

// The connection. It is alive only inside the DriverConnection scope that main() declares.
extern MSRInterface& msrInterface;

// Constructs msrInterface in its static storage and destroys it at the end of the scope, so that it comes
// after the application object and goes before it. Only one may exist at a time.
class DriverConnection {
  public:
    DriverConnection();
    ~DriverConnection();
    DriverConnection(const DriverConnection&) = delete;
    DriverConnection& operator=(const DriverConnection&) = delete;
};

}  // namespace msr

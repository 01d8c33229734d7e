// The one driver connection, msrInterface: set up before the main function, torn down after it.
#pragma once

#include <cstdint>

#include "contract/helper_protocol.h"
#include "msr/virtual_device.h"

namespace msr {

class MSRInterface : public VirtualDevice {
  public:
    // Allocates the request buffer and opens the connection. On failure it shows the message, tears the
    // connection down and ends the process with exit code 0: it never returns then.
    MSRInterface();

    // The request (contract::IOCTL_WRITE_MSR): word 0 the register index, words 1 and 2 the value's low and
    // high halves. Returns the device call's result (0 when it failed), which nobody needs to test.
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

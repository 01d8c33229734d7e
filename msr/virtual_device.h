// The driver connection's base: the service manager, service and device handles, and the request buffer.
#pragma once

#include <cstdint>

#include "platform/device.h"
#include "platform/services.h"

namespace msr {

class VirtualDevice {
  public:
    VirtualDevice();
    // Releases the handles held (close) and frees the request buffer.
    ~VirtualDevice();
    VirtualDevice(const VirtualDevice&) = delete;
    VirtualDevice& operator=(const VirtualDevice&) = delete;

    // Replaces any buffer held by one of words uninitialised 32-bit words. Raises code 0 when it cannot.
    void allocateBuffer(std::int32_t words);
    // Registers driverFile as the kernel-driver service serviceName, starts it and opens deviceName.
    // Raises codes 1 to 4; each failing step skips the steps after it.
    void open(const char* driverFile, const char* deviceName, const char* serviceName,
              const char* displayName);
    // Closes the device, then stops, deletes and closes the service, then closes the manager. Each step is
    // skipped when its handle is null; results are ignored. Leaves the fields as they are.
    void close();
    // One device control request with the whole request buffer as input and output. Non-zero on success.
    std::int32_t ioControl(std::uint32_t controlCode);

    // Every non-null handle was obtained by this object, which releases it.
    platform::ServiceHandle managerHandle;
    platform::ServiceHandle serviceHandle;
    platform::DeviceHandle deviceHandle;  // never the invalid-handle value
    std::uint32_t* requestBuffer;
    std::int32_t requestWords;
};

}  // namespace msr

// The driver's device: open it by name, send it a device control request, close it. One header, two
// implementations (platform/linux maps the device onto /dev/cpu/N/msr; platform/sim onto the simulated
// driver).
#pragma once

#include <cstdint>

#include "contract/helper_protocol.h"

namespace platform {

// A device handle; null means that none is held. A failed open returns invalidHandleValue(), not null.
struct DeviceObject;
using DeviceHandle = DeviceObject*;

inline DeviceHandle invalidHandleValue() {
    return reinterpret_cast<DeviceHandle>(~std::uintptr_t{0});
}

using contract::GenericRead;
using contract::GenericWrite;
using contract::OpenExisting;

DeviceHandle createFile(const char* fileName, std::uint32_t desiredAccess, std::uint32_t shareMode,
                        void* securityAttributes, std::uint32_t creationDisposition,
                        std::uint32_t flagsAndAttributes, DeviceHandle templateFile);
// Non-zero on success, 0 when the request fails.
std::int32_t deviceIoControl(DeviceHandle device, std::uint32_t controlCode, void* inBuffer,
                             std::uint32_t inBufferSize, void* outBuffer, std::uint32_t outBufferSize,
                             std::uint32_t* bytesReturned, void* overlapped);
bool closeHandle(DeviceHandle handle);

}  // namespace platform

// What the privileged helper does for the program: the service manager's calls and the msr device's, one
// for each request of the contract, with the contract's access rights and codes. Only kvt-helper links these.
#pragma once

#include <cstdint>

#include "contract/helper_protocol.h"
#include "helper/peer.h"

namespace helper {

// The helper speaks the contract's vocabulary (ServiceStart, OpenExisting, ServiceStatus...).
using namespace contract;

struct ServiceObject;
using ServiceHandle = ServiceObject*;
struct DeviceObject;
using DeviceHandle = DeviceObject*;

inline DeviceHandle invalidHandleValue() {
    return reinterpret_cast<DeviceHandle>(~std::uintptr_t{0});
}

ServiceHandle openServiceManager(const char* machineName, const char* databaseName,
                                 std::uint32_t desiredAccess);
ServiceHandle createService(ServiceHandle manager, const char* serviceName, const char* displayName,
                            std::uint32_t desiredAccess, std::uint32_t serviceType, std::uint32_t startType,
                            std::uint32_t errorControl, const char* binaryPathName,
                            const char* loadOrderGroup, std::uint32_t* tagId, const char* dependencies,
                            const char* serviceStartName, const char* password);
bool startService(ServiceHandle service, std::uint32_t argumentCount, const char** arguments);
bool controlService(ServiceHandle service, std::uint32_t control, ServiceStatus* status);
bool deleteService(ServiceHandle service);
bool closeServiceHandle(ServiceHandle handle);

DeviceHandle createFile(const char* fileName, std::uint32_t desiredAccess, std::uint32_t shareMode,
                        void* securityAttributes, std::uint32_t creationDisposition,
                        std::uint32_t flagsAndAttributes, DeviceHandle templateFile);
std::int32_t deviceIoControl(DeviceHandle device, std::uint32_t controlCode, void* inBuffer,
                             std::uint32_t inBufferSize, void* outBuffer, std::uint32_t outBufferSize,
                             std::uint32_t* bytesReturned, void* overlapped);
bool closeHandle(DeviceHandle handle);

// The file test of the driver image at path (absolute, named DriverFile), as asker would make it: true only
// for a regular file, not a link, that asker can reach through folders it may search. No other file is
// tested.
bool driverFileExists(const char* path, const Peer& asker);

}  // namespace helper

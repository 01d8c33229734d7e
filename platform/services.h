// The service manager: registers the driver image as a kernel-driver service, starts and stops it, and
// removes it again. One header, two implementations (platform/linux keeps a registry under /run and loads
// kernel modules; platform/sim keeps an in-process registry and a simulated driver).
#pragma once

#include <cstdint>

namespace platform {

// A service-manager or service handle; null means that none is held. Each backend defines the object.
struct ServiceObject;
using ServiceHandle = ServiceObject*;

constexpr std::uint32_t ScManagerConnect = 0x0001;
constexpr std::uint32_t ScManagerCreateService = 0x0002;
constexpr std::uint32_t ScManagerAllAccess = 0xF003F;

constexpr std::uint32_t ServiceStart = 0x0010;
constexpr std::uint32_t ServiceStop = 0x0020;
constexpr std::uint32_t Delete = 0x10000;

constexpr std::uint32_t ServiceKernelDriver = 1;
constexpr std::uint32_t ServiceDemandStart = 3;
constexpr std::uint32_t ServiceErrorIgnore = 0;

constexpr std::uint32_t ServiceControlStop = 1;

struct ServiceStatus {
    std::uint32_t serviceType = 0;
    std::uint32_t currentState = 0;
    std::uint32_t controlsAccepted = 0;
    std::uint32_t win32ExitCode = 0;
    std::uint32_t serviceSpecificExitCode = 0;
    std::uint32_t checkPoint = 0;
    std::uint32_t waitHint = 0;
};

// Null when the manager cannot be opened with the desired access.
ServiceHandle openServiceManager(const char* machineName, const char* databaseName,
                                 std::uint32_t desiredAccess);
// Null when the service cannot be created, among others when one of that name exists already.
ServiceHandle createService(ServiceHandle manager, const char* serviceName, const char* displayName,
                            std::uint32_t desiredAccess, std::uint32_t serviceType, std::uint32_t startType,
                            std::uint32_t errorControl, const char* binaryPathName,
                            const char* loadOrderGroup, std::uint32_t* tagId, const char* dependencies,
                            const char* serviceStartName, const char* password);
bool startService(ServiceHandle service, std::uint32_t argumentCount, const char** arguments);
bool controlService(ServiceHandle service, std::uint32_t control, ServiceStatus* status);
bool deleteService(ServiceHandle service);
bool closeServiceHandle(ServiceHandle handle);

}  // namespace platform

// The service manager: registers the driver image as a kernel-driver service, starts and stops it, and
// removes it again. One header, two implementations (platform/linux keeps a registry under /run and loads
// kernel modules; platform/sim keeps an in-process registry and a simulated driver).
#pragma once

#include <cstdint>

#include "contract/helper_protocol.h"

namespace platform {

// A service-manager or service handle; null means that none is held. Each backend defines the object.
struct ServiceObject;
using ServiceHandle = ServiceObject*;

// The calls' access rights, codes and status record are the contract's, which the helper shares.
using contract::Delete;
using contract::ScManagerAllAccess;
using contract::ScManagerConnect;
using contract::ScManagerCreateService;
using contract::ServiceControlStop;
using contract::ServiceDemandStart;
using contract::ServiceErrorIgnore;
using contract::ServiceKernelDriver;
using contract::ServiceStart;
using contract::ServiceStatus;
using contract::ServiceStop;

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

// The simulated service registry, driver and device. Everything lives inside the process.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>

#include "contract/helper_protocol.h"
#include "platform/device.h"
#include "platform/memory.h"
#include "platform/services.h"
#include "platform/sim/sim_driver.h"
#include "platform/sim/sim_machine.h"

namespace platform {

// A handle from the service calls: either the manager (manager true, no name) or one service found
// by name, stamped with the generation it was made in.
struct ServiceObject {
    bool manager = false;
    std::uint32_t access = 0;
    std::string name;  // the service's name; empty for a manager
    std::uint64_t generation = 0;
};

struct DeviceObject {
    std::uint64_t generation = 0;
};

}  // namespace platform

namespace sim {
namespace {

struct Service {
    std::string imagePath;
    bool running = false;
};

// All state of the simulated registry, driver and device, shared by every call below through
// side().
struct DriverSide {
    std::map<std::string, Service> services;
    DriverFaults faults;
    std::vector<std::string> log;
    std::string lastImagePath;
    DeviceRequest lastRequest;
    int requestCount = 0;
    bool deviceOpen = false;
    std::uint64_t generation = 1;  // handles from before a reset refer to nothing
};

// Built once on first use; writesFail is read from the environment only here, so a later reset
// replaces it with the DriverFaults default rather than reading the environment again.
DriverSide& side() {
    static DriverSide state = [] {
        DriverSide initial;
        // kvt-sim on a machine whose kernel refuses register writes (lockdown), for whole-program tests.
        initial.faults.writesFail = std::getenv("KVT_SIM_WRITES_FAIL") != nullptr;
        return initial;
    }();
    return state;
}

// Yields the registry entry a service handle names, or null for a null, manager or pre-reset
// handle; lookup is by name, so a handle outlives deletion and finds a later service registered
// under the same name.
Service* serviceOf(platform::ServiceHandle handle) {
    if (handle == nullptr || handle->manager || handle->generation != side().generation) {
        return nullptr;
    }
    auto found = side().services.find(handle->name);
    return found == side().services.end() ? nullptr : &found->second;
}

bool validManager(platform::ServiceHandle handle) {
    return handle != nullptr && handle->manager && handle->generation == side().generation;
}

// The device appears only while some registered service runs and the noDevice fault is off.
bool deviceAvailable() {
    return driverRunning() && !side().faults.noDevice;
}

}  // namespace

void setDriverFaults(const DriverFaults& faults) {
    side().faults = faults;
}

// Replaces all state with defaults but advances the generation, so every handle made earlier fails
// the generation checks in serviceOf, validManager, deviceIoControl and closeHandle.
void resetDriverSide() {
    const std::uint64_t next = side().generation + 1;
    side() = DriverSide{};
    side().generation = next;
}

// Adds or overwrites an entry directly, without the access checks createService makes.
void registerService(const std::string& name, const std::string& imagePath, bool running) {
    side().services[name] = Service{imagePath, running};
}

std::vector<std::string> registeredServices() {
    std::vector<std::string> names;
    for (const auto& entry : side().services) {
        names.push_back(entry.first);
    }
    return names;
}

bool serviceRunning(const std::string& name) {
    auto found = side().services.find(name);
    return found != side().services.end() && found->second.running;
}

std::vector<std::string> callLog() {
    return side().log;
}

void clearCallLog() {
    side().log.clear();
}

std::string lastImagePath() {
    return side().lastImagePath;
}

DeviceRequest lastDeviceRequest() {
    return side().lastRequest;
}

int deviceRequestCount() {
    return side().requestCount;
}

// Loadable means a regular file that opens and whose first bytes equal DriverImageHeader; a
// missing, unreadable, directory or shorter file gives false.
bool driverImageLoadable(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        return false;
    }
    struct stat status {};
    std::string header(DriverImageHeader.size(), '\0');
    const bool regular = ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
    const bool read =
        regular && ::read(fd, header.data(), header.size()) == static_cast<ssize_t>(header.size());
    ::close(fd);
    return read && header == DriverImageHeader;
}

// True when any registered service is marked running, whatever its name.
bool driverRunning() {
    for (const auto& entry : side().services) {
        if (entry.second.running) {
            return true;
        }
    }
    return false;
}

}  // namespace sim

namespace platform {

ServiceHandle openServiceManager(const char* /*machineName*/, const char* /*databaseName*/,
                                 std::uint32_t desiredAccess) {
    sim::side().log.push_back("OpenSCManager");
    // With denyFullAccess set, asking for any right beyond ScManagerConnect fails; a connect-only
    // request still succeeds.
    if (sim::side().faults.denyFullAccess && (desiredAccess & ~ScManagerConnect) != 0) {
        return nullptr;
    }
    return new ServiceObject{true, desiredAccess, {}, sim::side().generation};
}

ServiceHandle createService(ServiceHandle manager, const char* serviceName, const char* displayName,
                            std::uint32_t desiredAccess, std::uint32_t serviceType,
                            std::uint32_t /*startType*/, std::uint32_t /*errorControl*/,
                            const char* binaryPathName, const char* /*loadOrderGroup*/,
                            std::uint32_t* /*tagId*/, const char* /*dependencies*/,
                            const char* /*serviceStartName*/, const char* /*password*/) {
    const std::string name = serviceName != nullptr ? serviceName : "";
    sim::side().log.push_back("CreateService " + name);
    // Fails for an invalid manager or one without create-service rights, an empty name, a missing
    // display name or path, any type but a kernel driver, or a name already registered; the new
    // service starts stopped.
    if (!sim::validManager(manager) || (manager->access & ScManagerCreateService) == 0 || name.empty() ||
        displayName == nullptr || binaryPathName == nullptr || serviceType != ServiceKernelDriver ||
        sim::side().services.count(name) != 0) {
        return nullptr;
    }
    // Recorded only on success, so a rejected path never shows in lastImagePath.
    sim::side().lastImagePath = binaryPathName;
    sim::side().services[name] = sim::Service{binaryPathName, false};
    return new ServiceObject{false, desiredAccess, name, sim::side().generation};
}

bool startService(ServiceHandle service, std::uint32_t /*argumentCount*/, const char** /*arguments*/) {
    sim::Service* entry = sim::serviceOf(service);
    // Each call is logged before the checks, so failed starts appear in the call log too.
    sim::side().log.push_back("StartService " + (service != nullptr ? service->name : std::string()));
    // The image is checked at start time, so a file removed or changed after createService makes
    // the start fail.
    if (entry == nullptr || (service->access & ServiceStart) == 0 || entry->running ||
        sim::side().faults.driverFailsToStart || !sim::driverImageLoadable(entry->imagePath)) {
        return false;
    }
    entry->running = true;
    return true;
}

bool controlService(ServiceHandle service, std::uint32_t control, ServiceStatus* status) {
    sim::Service* entry = sim::serviceOf(service);
    sim::side().log.push_back("ControlService " + (service != nullptr ? service->name : std::string()) +
                              (control == ServiceControlStop ? " stop" : " other"));
    // Only a stop request on a running service opened with stop rights succeeds.
    if (entry == nullptr || control != ServiceControlStop || (service->access & ServiceStop) == 0 ||
        !entry->running) {
        return false;
    }
    entry->running = false;
    if (status != nullptr) {
        *status = ServiceStatus{ServiceKernelDriver, 1, 0, 0, 0, 0, 0};  // SERVICE_STOPPED
    }
    return true;
}

bool deleteService(ServiceHandle service) {
    sim::Service* entry = sim::serviceOf(service);
    sim::side().log.push_back("DeleteService " + (service != nullptr ? service->name : std::string()));
    if (entry == nullptr || (service->access & Delete) == 0) {
        return false;
    }
    // Erased even while running, which can make driverRunning and deviceAvailable turn false.
    sim::side().services.erase(service->name);
    return true;
}

// Frees the handle whatever its generation; the caller must not use it afterwards.
bool closeServiceHandle(ServiceHandle handle) {
    if (handle == nullptr) {
        return false;
    }
    sim::side().log.push_back("CloseServiceHandle " +
                              (handle->manager ? std::string("manager") : handle->name));
    delete handle;
    return true;
}

DeviceHandle createFile(const char* fileName, std::uint32_t desiredAccess, std::uint32_t shareMode,
                        void* /*securityAttributes*/, std::uint32_t creationDisposition,
                        std::uint32_t /*flagsAndAttributes*/, DeviceHandle /*templateFile*/) {
    const std::string name = fileName != nullptr ? fileName : "";
    sim::side().log.push_back("CreateFile " + name);
    // One opener at a time: the device is opened without sharing.
    if (name != contract::DeviceName || !sim::deviceAvailable() || sim::side().deviceOpen ||
        creationDisposition != OpenExisting || (desiredAccess & GenericWrite) == 0 || shareMode != 0) {
        return invalidHandleValue();
    }
    // The device object carries the current generation so a close after a reset does not release a
    // device opened since.
    sim::side().deviceOpen = true;
    return new DeviceObject{sim::side().generation};
}

std::int32_t deviceIoControl(DeviceHandle device, std::uint32_t controlCode, void* inBuffer,
                             std::uint32_t inBufferSize, void* outBuffer, std::uint32_t outBufferSize,
                             std::uint32_t* bytesReturned, void* overlapped) {
    sim::side().log.push_back("DeviceIoControl");
    // A null or invalid handle is rejected before anything is recorded.
    if (device == nullptr || device == invalidHandleValue()) {
        return 0;
    }
    // The request is recorded and counted before it is validated, so lastDeviceRequest and
    // deviceRequestCount also reflect rejected requests.
    sim::DeviceRequest& request = sim::side().lastRequest;
    request.controlCode = controlCode;
    request.input.clear();
    if (inBuffer != nullptr) {
        const auto* bytes = static_cast<const std::uint8_t*>(inBuffer);
        request.input.assign(bytes, bytes + inBufferSize);
    }
    request.inputSize = inBufferSize;
    request.outputSize = outBufferSize;
    request.outputIsInput = inBuffer != nullptr && inBuffer == outBuffer;
    request.overlapped = overlapped != nullptr;
    ++sim::side().requestCount;
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;  // the driver sends no reply
    }
    // A write needs a current-generation handle, a present device, the write control code and at
    // least 12 input bytes, three 32-bit words.
    if (device->generation != sim::side().generation || !sim::deviceAvailable() ||
        controlCode != contract::IOCTL_WRITE_MSR || inBuffer == nullptr || inBufferSize < 12 ||
        sim::side().faults.writesFail) {
        return 0;
    }
    std::uint32_t words[3];
    std::memcpy(words, inBuffer, sizeof words);
    // Word 0 is the register index, words 1 and 2 the low and high halves: a low word of 5 and a
    // high word of 1 give 4294967301, that is 2^32 + 5.
    const std::uint64_t value = (static_cast<std::uint64_t>(words[2]) << 32) | words[1];
    // Returns 1 when writeRegister accepts the index on every processor, otherwise 0.
    return sim::writeRegister(words[0], value) ? 1 : 0;
}

bool closeHandle(DeviceHandle handle) {
    if (handle == nullptr || handle == invalidHandleValue()) {
        return false;
    }
    sim::side().log.push_back("CloseHandle " + std::string(contract::DeviceName));
    // Only a handle from the current generation clears deviceOpen; an older one is just freed.
    if (handle->generation == sim::side().generation) {
        sim::side().deviceOpen = false;
    }
    delete handle;
    return true;
}

std::uint32_t* allocateWords(std::int32_t count) noexcept {
    // A negative count or the bufferAllocationFails fault gives null, as does a failed allocation
    // through nothrow new.
    if (count < 0 || sim::side().faults.bufferAllocationFails) {
        return nullptr;
    }
    return new (std::nothrow) std::uint32_t[static_cast<std::size_t>(count)];
}

}  // namespace platform

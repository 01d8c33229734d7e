// The service manager and the msr device on Linux, as kvt sees them: each call is a request to the
// privileged helper over the private channel, which makes the real call (helper/) and answers with its
// result. The handles stand for what the helper holds; it holds at most one of each.
#include <cstring>
#include <memory>

#include "contract/helper_protocol.h"
#include "platform/device.h"
#include "platform/linux/helper_channel.h"
#include "platform/services.h"

namespace platform {

struct ServiceObject {
    bool manager = false;
};

struct DeviceObject {};

}  // namespace platform

namespace platform {
namespace {

namespace p = contract::protocol;

bool bare(p::Op op) {
    const p::Bare request{op};
    return channel::call(&request, sizeof request) != 0;
}

// Copies text into a request's field; false when it does not fit with its terminating NUL.
template <std::size_t N>
bool copyField(char (&field)[N], const char* text) {
    const std::size_t length = std::strlen(text);
    if (length >= N) {
        return false;
    }
    std::memcpy(field, text, length + 1);
    return true;
}

}  // namespace

ServiceHandle openServiceManager(const char* /*machineName*/, const char* /*databaseName*/,
                                 std::uint32_t desiredAccess) {
    p::OpenManager request;
    request.desiredAccess = desiredAccess;
    if (channel::call(&request, sizeof request) == 0) {
        return nullptr;
    }
    return new ServiceObject{true};
}

ServiceHandle createService(ServiceHandle manager, const char* serviceName, const char* displayName,
                            std::uint32_t desiredAccess, std::uint32_t serviceType,
                            std::uint32_t /*startType*/, std::uint32_t /*errorControl*/,
                            const char* binaryPathName, const char* /*loadOrderGroup*/,
                            std::uint32_t* /*tagId*/, const char* /*dependencies*/,
                            const char* /*serviceStartName*/, const char* /*password*/) {
    if (manager == nullptr || !manager->manager || serviceName == nullptr || displayName == nullptr ||
        binaryPathName == nullptr) {
        return nullptr;
    }
    auto request = std::make_unique<p::CreateService>();
    request->desiredAccess = desiredAccess;
    request->serviceType = serviceType;
    if (!copyField(request->serviceName, serviceName) || !copyField(request->displayName, displayName) ||
        !copyField(request->binaryPathName, binaryPathName) ||
        channel::call(request.get(), sizeof *request) == 0) {
        return nullptr;
    }
    return new ServiceObject{false};
}

bool startService(ServiceHandle service, std::uint32_t /*argumentCount*/, const char** /*arguments*/) {
    return service != nullptr && !service->manager && bare(p::Op::StartService);
}

bool controlService(ServiceHandle service, std::uint32_t control, ServiceStatus* status) {
    if (service == nullptr || service->manager || control != ServiceControlStop ||
        !bare(p::Op::StopService)) {
        return false;
    }
    if (status != nullptr) {
        *status = ServiceStatus{ServiceKernelDriver, contract::ServiceStopped, 0, 0, 0, 0, 0};
    }
    return true;
}

bool deleteService(ServiceHandle service) {
    return service != nullptr && !service->manager && bare(p::Op::DeleteService);
}

bool closeServiceHandle(ServiceHandle handle) {
    if (handle == nullptr) {
        return false;
    }
    bare(handle->manager ? p::Op::CloseManager : p::Op::CloseService);
    delete handle;
    return true;
}

DeviceHandle createFile(const char* fileName, std::uint32_t desiredAccess, std::uint32_t /*shareMode*/,
                        void* /*securityAttributes*/, std::uint32_t creationDisposition,
                        std::uint32_t /*flagsAndAttributes*/, DeviceHandle /*templateFile*/) {
    p::OpenDevice request;
    request.desiredAccess = desiredAccess;
    request.creationDisposition = creationDisposition;
    if (fileName == nullptr || !copyField(request.fileName, fileName) ||
        channel::call(&request, sizeof request) == 0) {
        return invalidHandleValue();
    }
    return new DeviceObject;
}

std::int32_t deviceIoControl(DeviceHandle device, std::uint32_t controlCode, void* inBuffer,
                             std::uint32_t inBufferSize, void* /*outBuffer*/, std::uint32_t /*outBufferSize*/,
                             std::uint32_t* bytesReturned, void* /*overlapped*/) {
    if (bytesReturned != nullptr) {
        *bytesReturned = 0;  // the request has no reply
    }
    p::ControlDevice request;
    if (device == nullptr || device == invalidHandleValue() || inBuffer == nullptr ||
        inBufferSize < sizeof request.request) {
        return 0;
    }
    request.controlCode = controlCode;
    std::memcpy(request.request, inBuffer, sizeof request.request);
    return channel::call(&request, sizeof request);
}

bool closeHandle(DeviceHandle handle) {
    if (handle == nullptr || handle == invalidHandleValue()) {
        return false;
    }
    bare(p::Op::CloseDevice);
    delete handle;
    return true;
}

}  // namespace platform

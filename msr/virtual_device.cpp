/*
 * Sets up and tears down the driver connection. allocateBuffer makes the request buffer, and open
 * registers the driver image as a demand-start kernel service, starts it and opens its device.
 * close releases these in reverse order, skipping handles that are still null. Each failure in
 * allocateBuffer or open throws DriverException with a code from 0 to 4, leaving the handles
 * opened so far for close to release. ioControl passes the same request buffer to the device call
 * as both input and output.
 */
#include "msr/virtual_device.h"

#include "msr/driver_exception.h"
#include "platform/files.h"
#include "platform/memory.h"

namespace msr {

// All fields start null so that close and the destructor can run on a device whose open failed or
// never ran.
VirtualDevice::VirtualDevice()
    : managerHandle(nullptr),
      serviceHandle(nullptr),
      deviceHandle(nullptr),
      requestBuffer(nullptr),
      requestWords(0) {}

VirtualDevice::~VirtualDevice() {
    close();
    delete[] requestBuffer;
}

void VirtualDevice::allocateBuffer(std::int32_t words) {
    // The old buffer is freed and the fields are reset first, so a failed allocation leaves no
    // buffer and a word count of zero.
    delete[] requestBuffer;
    requestBuffer = nullptr;
    requestWords = 0;
    std::uint32_t* buffer = platform::allocateWords(words);
    if (buffer == nullptr) {
        throw DriverException{0};
    }
    requestBuffer = buffer;
    requestWords = words;
}

void VirtualDevice::open(const char* driverFile, const char* deviceName, const char* serviceName,
                         const char* displayName) {
    managerHandle = platform::openServiceManager(nullptr, nullptr, platform::ScManagerAllAccess);
    if (managerHandle == nullptr) {
        throw DriverException{1};
    }
    // The manager is opened before the file is checked, so a missing file (code 4) still leaves
    // managerHandle set for close to release.
    if (!platform::fileExists(driverFile)) {
        throw DriverException{4};
    }
    // A path that cannot be resolved or does not fit never reaches the service manager: that counts as
    // the service not being created.
    char fullPath[platform::MaxPath];
    const std::uint32_t length = platform::getFullPathName(driverFile, platform::MaxPath, fullPath, nullptr);
    if (length == 0 || length >= platform::MaxPath) {
        throw DriverException{2};
    }
    serviceHandle = platform::createService(managerHandle, serviceName, displayName,
                                            platform::Delete | platform::ServiceStop | platform::ServiceStart,
                                            platform::ServiceKernelDriver, platform::ServiceDemandStart,
                                            platform::ServiceErrorIgnore, fullPath, nullptr, nullptr, nullptr,
                                            nullptr, nullptr);
    if (serviceHandle == nullptr) {
        throw DriverException{2};
    }
    // A start that fails shows up only when the device is opened.
    platform::startService(serviceHandle, 0, nullptr);
    const platform::DeviceHandle device =
        platform::createFile(deviceName, platform::GenericRead | platform::GenericWrite, 0, nullptr,
                             platform::OpenExisting, 0, nullptr);
    if (device == platform::invalidHandleValue()) {
        throw DriverException{3};
    }
    deviceHandle = device;
}

void VirtualDevice::close() {
    if (deviceHandle != nullptr) {
        platform::closeHandle(deviceHandle);
    }
    if (serviceHandle != nullptr) {
        platform::ServiceStatus status;  // scratch: the stop request is sent even to a service never started
        platform::controlService(serviceHandle, platform::ServiceControlStop, &status);
        platform::deleteService(serviceHandle);
        platform::closeServiceHandle(serviceHandle);
    }
    if (managerHandle != nullptr) {
        platform::closeServiceHandle(managerHandle);
    }
}

std::int32_t VirtualDevice::ioControl(std::uint32_t controlCode) {
    // Words are 32-bit, so three request words make 12 bytes, written and read back in place.
    const std::uint32_t bytes = static_cast<std::uint32_t>(requestWords) * 4u;
    std::uint32_t bytesReturned = 0;  // not read
    return platform::deviceIoControl(deviceHandle, controlCode, requestBuffer, bytes, requestBuffer, bytes,
                                     &bytesReturned, nullptr);
}

}  // namespace msr

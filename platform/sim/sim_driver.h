// The simulated machine's driver side: its service registry, the simulated driver that an image named
// msr.sys loads as, and that driver's device "\\.\msr". Tests script it and read back what happened.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// The first bytes of a simulated driver image; the build writes msr.sys with exactly this text.
inline constexpr std::string_view DriverImageHeader = "KVT simulated msr driver image 1\n";

// What can go wrong on the simulated machine, all off by default.
struct DriverFaults {
    bool denyFullAccess = false;      // the manager opens only without the right to create services
    bool driverFailsToStart = false;  // starting any service fails
    bool noDevice = false;            // the driver runs but provides no device
    bool bufferAllocationFails = false;
    bool writesFail = false;  // the device refuses every register write (a kernel in lockdown)
};
void setDriverFaults(const DriverFaults& faults);

// Empties the registry, stops the driver, clears the faults, the call log and the last request. Handles
// still open from before stay valid objects but refer to nothing.
void resetDriverSide();

// Registers a service as someone else left it (a running instance, a killed process).
void registerService(const std::string& name, const std::string& imagePath, bool running);
std::vector<std::string> registeredServices();
bool serviceRunning(const std::string& name);

// Every call the system made into the service manager and the device, in order, one line each, e.g.
// "OpenSCManager", "CreateService MSR", "StartService MSR", "CreateFile \\.\msr", "DeviceIoControl",
// "CloseHandle \\.\msr", "ControlService MSR stop", "DeleteService MSR", "CloseServiceHandle MSR",
// "CloseServiceHandle manager".
std::vector<std::string> callLog();
void clearCallLog();

// The image path of the last service created, as the service manager received it.
std::string lastImagePath();

// The last device control request the device received.
struct DeviceRequest {
    std::uint32_t controlCode = 0;
    std::vector<std::uint8_t> input;  // the input bytes as they were sent
    std::uint32_t inputSize = 0;
    std::uint32_t outputSize = 0;
    bool outputIsInput = false;  // the reply goes into the same buffer
    bool overlapped = false;
};
DeviceRequest lastDeviceRequest();
int deviceRequestCount();

// kvt's privileged helper, which kvt-sim does not have: a test can give the window one to watch
// (platform::helperWatchDescriptor()) and end it, as if the helper were killed.
void simulateHelper();
void endHelper();

// Where kvt-sim looks for its driver image after the current directory: its installed data folder, or
// the folder a test gives.
void setInstalledDriverFolder(const std::string& folder);
std::string installedDriverFolder();

// True when path names a readable regular file that starts with DriverImageHeader.
bool driverImageLoadable(const std::string& path);

}  // namespace sim

// The simulated driver side: the image the build places next to kvt-sim, and the registry and device
// behaviour the driver connection relies on.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/device.h"
#include "platform/services.h"
#include "platform/sim/sim_driver.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/temp_dir.h"

namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

const char* const Device = "\\\\.\\msr";
constexpr std::uint32_t ServiceAccess = platform::Delete | platform::ServiceStop | platform::ServiceStart;

class SimDriver : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::resetDriverSide();
        // The image starts with the simulated header and carries more bytes after it, so it is a
        // loadable image longer than the header alone.
        support::writeFile(image, std::string(sim::DriverImageHeader) + "rest of the image");
    }
    void TearDown() override { sim::resetDriverSide(); }

    // Registers a demand-start kernel driver under name, pointing at this test's image; it returns
    // nullptr when the manager lacks rights or the name is already taken, as the tests below
    // check.
    platform::ServiceHandle create(platform::ServiceHandle manager, const char* name) {
        return platform::createService(manager, name, "MSR Interface", ServiceAccess,
                                       platform::ServiceKernelDriver, platform::ServiceDemandStart,
                                       platform::ServiceErrorIgnore, image.c_str(), nullptr, nullptr, nullptr,
                                       nullptr, nullptr);
    }
    // Opens the device for reading and writing with a share mode of 0, so a second open fails
    // while the first handle is held.
    static platform::DeviceHandle openDevice() {
        return platform::createFile(Device, platform::GenericRead | platform::GenericWrite, 0, nullptr,
                                    platform::OpenExisting, 0, nullptr);
    }

    // dir is declared before image so it is built first, because image is derived from its path.
    support::TempDir dir;
    std::string image = dir / "msr.sys";
};

// Climbing two parents from /proc/self/exe gives the build folder; the folder is checked first so
// that a different layout fails with the path printed rather than as an unloadable image.
TEST(SimDriverImage, TheBuildPlacesALoadableImageNextToTheSimulatedProgram) {
    // This test runs from <build>/tests; kvt-sim lives in <build>/app.
    const std::filesystem::path build =
        std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path();
    ASSERT_TRUE(std::filesystem::is_directory(build / "app")) << build;
    EXPECT_TRUE(sim::driverImageLoadable(build / "app/msr.sys"));
}

// The check follows a symlink to its target, needs a regular file and compares the file's start
// with the whole header: ten header bytes are too short, and a file of other content does not
// match.
TEST_F(SimDriver, LoadsOnlyARegularFileThatStartsWithTheImageHeader) {
    support::writeFile(dir / "short", std::string(sim::DriverImageHeader).substr(0, 10));
    support::writeFile(dir / "other",
                       "\x7f"
                       "ELF and so on, long enough to be compared with the header");
    std::filesystem::create_directory(dir / "folder");
    std::filesystem::create_symlink(image, dir / "link");
    EXPECT_TRUE(sim::driverImageLoadable(image));
    EXPECT_TRUE(sim::driverImageLoadable(dir / "link"));
    EXPECT_FALSE(sim::driverImageLoadable(dir / "short"));
    EXPECT_FALSE(sim::driverImageLoadable(dir / "other"));
    EXPECT_FALSE(sim::driverImageLoadable(dir / "folder"));
    EXPECT_FALSE(sim::driverImageLoadable(dir / "missing"));
}

// Deleting frees the name at once, even while the first handle is still open, and the registry
// lists nothing until the name is registered again.
TEST_F(SimDriver, ANameCanBeRegisteredOnceUntilItIsDeleted) {
    platform::ServiceHandle manager =
        platform::openServiceManager(nullptr, nullptr, platform::ScManagerAllAccess);
    ASSERT_NE(manager, nullptr);
    platform::ServiceHandle first = create(manager, "MSR");
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(create(manager, "MSR"), nullptr);
    EXPECT_TRUE(platform::deleteService(first));
    EXPECT_THAT(sim::registeredServices(), IsEmpty());
    platform::ServiceHandle second = create(manager, "MSR");
    EXPECT_NE(second, nullptr);
    platform::closeServiceHandle(first);
    platform::closeServiceHandle(second);
    platform::closeServiceHandle(manager);
}

// With denyFullAccess, asking for all access fails outright, while a connect-only manager opens
// but cannot create a service.
TEST_F(SimDriver, AManagerWithoutFullAccessCannotCreateServices) {
    sim::setDriverFaults({.denyFullAccess = true});
    EXPECT_EQ(platform::openServiceManager(nullptr, nullptr, platform::ScManagerAllAccess), nullptr);
    platform::ServiceHandle connectOnly =
        platform::openServiceManager(nullptr, nullptr, platform::ScManagerConnect);
    ASSERT_NE(connectOnly, nullptr);
    EXPECT_EQ(create(connectOnly, "MSR"), nullptr);
    platform::closeServiceHandle(connectOnly);
}

TEST_F(SimDriver, TheDeviceExistsOnlyWhileTheDriverRunsAndOpensOnce) {
    platform::ServiceHandle manager =
        platform::openServiceManager(nullptr, nullptr, platform::ScManagerAllAccess);
    platform::ServiceHandle service = create(manager, "MSR");
    // The service is registered but not started, so there is no device to open yet.
    EXPECT_EQ(openDevice(), platform::invalidHandleValue());
    EXPECT_FALSE(sim::driverRunning());

    ASSERT_TRUE(platform::startService(service, 0, nullptr));
    EXPECT_TRUE(sim::driverRunning());
    platform::DeviceHandle device = openDevice();
    ASSERT_NE(device, platform::invalidHandleValue());
    EXPECT_EQ(openDevice(), platform::invalidHandleValue());  // opened without sharing

    // The request is three 32-bit words, 12 bytes: the first control code succeeds with that size,
    // the second code fails, and the first code fails again with buffers of 8 bytes.
    std::uint32_t request[3] = {0xC1, 5, 0};
    std::uint32_t returned = 99;
    EXPECT_NE(platform::deviceIoControl(device, 0x226004, request, 12, request, 12, &returned, nullptr), 0);
    EXPECT_EQ(platform::deviceIoControl(device, 0x226008, request, 12, request, 12, &returned, nullptr), 0);
    EXPECT_EQ(platform::deviceIoControl(device, 0x226004, request, 8, request, 8, &returned, nullptr), 0);

    platform::ServiceStatus status;
    EXPECT_TRUE(platform::controlService(service, platform::ServiceControlStop, &status));
    EXPECT_FALSE(sim::driverRunning());
    // The driver is gone: the handle stays, but its requests fail.
    EXPECT_EQ(platform::deviceIoControl(device, 0x226004, request, 12, request, 12, &returned, nullptr), 0);
    // A second stop fails because the driver is no longer running.
    EXPECT_FALSE(platform::controlService(service, platform::ServiceControlStop, &status));

    platform::closeHandle(device);
    platform::deleteService(service);
    platform::closeServiceHandle(service);
    platform::closeServiceHandle(manager);
    // Every call is logged, failed ones included: the refused device opens and requests appear,
    // services are logged by their name and the manager handle as manager.
    EXPECT_THAT(sim::callLog(),
                ElementsAre("OpenSCManager", "CreateService MSR", "CreateFile \\\\.\\msr", "StartService MSR",
                            "CreateFile \\\\.\\msr", "CreateFile \\\\.\\msr", "DeviceIoControl",
                            "DeviceIoControl", "DeviceIoControl", "ControlService MSR stop",
                            "DeviceIoControl", "ControlService MSR stop", "CloseHandle \\\\.\\msr",
                            "DeleteService MSR", "CloseServiceHandle MSR", "CloseServiceHandle manager"));
}

}  // namespace

// The device "\\.\msr" on Linux, on a fake /dev and /sys tree: a write request becomes an 8-byte write at
// the register's offset on every online processor's msr device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "helper/operations.h"
#include "tests/helper/fake_host.h"

namespace {

const char* const Device = "\\\\.\\msr";

helper::DeviceHandle openDevice(const char* name = Device) {
    return helper::createFile(name, helper::GenericRead | helper::GenericWrite, 0, nullptr,
                              helper::OpenExisting, 0, nullptr);
}

std::int32_t write(helper::DeviceHandle device, std::uint32_t index, std::uint64_t value,
                   std::uint32_t code = 0x226004, std::uint32_t size = 12) {
    std::uint32_t request[3] = {index, static_cast<std::uint32_t>(value),
                                static_cast<std::uint32_t>(value >> 32)};
    std::uint32_t returned = 0;
    return helper::deviceIoControl(device, code, request, size, request, size, &returned, nullptr);
}

// The 8 bytes at offset index of a fake msr device, or empty when the file is shorter.
std::string at(const std::string& file, std::uint32_t index) {
    const std::string content = support::readFile(file);
    return content.size() >= index + 8u ? content.substr(index, 8) : std::string();
}

std::string bytesOf(std::uint64_t value) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);  // little-endian, as the device takes it
    return bytes;
}

TEST(MsrDevice, WritesEachOfTheFourRegistersOnEveryOnlineProcessor) {
    fake::Host host;
    host.processors("0,2-3", {0, 1, 2, 3});
    helper::DeviceHandle device = openDevice();
    ASSERT_NE(device, helper::invalidHandleValue());
    ASSERT_NE(device, nullptr);
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> writes = {
        {0x186, 0x0043003C}, {0x187, 0x000300C0}, {0xC1, 0x000000FFFFFFFFFFull}, {0xC2, 0}};
    // The fake devices are plain files, where neighbouring registers overlap: check each write at once.
    for (const auto& [index, value] : writes) {
        EXPECT_EQ(write(device, index, value), 1) << index;
        for (int cpu : {0, 2, 3}) {
            const std::string file = host.dir / ("dev/cpu/" + std::to_string(cpu) + "/msr");
            EXPECT_EQ(at(file, index), bytesOf(value)) << "cpu " << cpu << " register " << index;
        }
    }
    EXPECT_EQ(support::readFile(host.dir / "dev/cpu/1/msr"), "");  // offline
    EXPECT_TRUE(helper::closeHandle(device));
}

TEST(MsrDevice, RefusesEveryOtherRequestAndWritesNothing) {
    fake::Host host;
    host.processors("0-1", {0, 1});
    helper::DeviceHandle device = openDevice();
    ASSERT_NE(device, helper::invalidHandleValue());
    struct Case {
        const char* what;
        std::uint32_t index;
        std::uint32_t code;
        std::uint32_t size;
    };
    const std::vector<Case> cases = {
        {"another register", 0x10, 0x226004, 12},      {"the fixed-counter control", 0x38D, 0x226004, 12},
        {"the global control", 0x38F, 0x226004, 12},   {"a register just beside", 0x188, 0x226004, 12},
        {"another control code", 0x186, 0x226008, 12}, {"a short request", 0x186, 0x226004, 8},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(write(device, c.index, 1, c.code, c.size), 0) << c.what;
    }
    // Reserved bits: above bit 31 of an event select, above bit 47 of a counter.
    for (const auto& [index, value] :
         std::vector<std::pair<std::uint32_t, std::uint64_t>>{{0x186, 0x100000000ull | 0x43003C},
                                                              {0x187, 0x8000000000000000ull},
                                                              {0xC1, 1ull << 48},
                                                              {0xC2, ~0ull}}) {
        EXPECT_EQ(write(device, index, value), 0) << std::hex << index << "=" << value;
    }
    EXPECT_EQ(support::readFile(host.dir / "dev/cpu/0/msr"), "");
    EXPECT_EQ(support::readFile(host.dir / "dev/cpu/1/msr"), "");
    EXPECT_EQ(write(nullptr, 0x186, 1), 0);
    EXPECT_EQ(write(helper::invalidHandleValue(), 0x186, 1), 0);
    helper::closeHandle(device);
}

TEST(MsrDevice, AWriteThatOneProcessorRefusesOrDoesNotKeepFailsTheRequest) {
    struct Case {
        const char* what;
        const char* device;  // what processor 1's msr device is
        std::uint32_t index;
        std::uint64_t value;
        std::int32_t result;
    };
    const std::vector<Case> cases = {
        {"the write refused", "/dev/full", 0xC1, 0, 0},
        {"an event select that reads back otherwise", "/dev/zero", 0x186, 0x43003C, 0},
        {"an event select that reads back as written", "/dev/zero", 0x186, 0, 1},
        {"a counter is not read back: it counts", "/dev/zero", 0xC1, 5, 1},
    };
    for (const Case& c : cases) {
        fake::Host host;
        host.processors("0-1", {0});
        std::filesystem::create_directories(host.dir / "dev/cpu/1");
        std::filesystem::create_symlink(c.device, host.dir / "dev/cpu/1/msr");
        helper::DeviceHandle device = openDevice();
        ASSERT_NE(device, helper::invalidHandleValue()) << c.what;
        EXPECT_EQ(write(device, c.index, c.value), c.result) << c.what;
        EXPECT_EQ(at(host.dir / "dev/cpu/0/msr", c.index), bytesOf(c.value))
            << c.what;  // still written there
        helper::closeHandle(device);
    }
}

TEST(MsrDevice, OpensOnlyWhenEveryOnlineProcessorHasItsDevice) {
    struct Case {
        const char* what;
        const char* name;
        std::string online;
        std::vector<int> devices;
        bool opens;
    };
    const std::vector<Case> cases = {
        {"all there", Device, "0-1", {0, 1}, true},
        {"one processor without its device", Device, "0-1", {0}, false},
        {"no msr devices at all (no driver)", Device, "0-1", {}, false},
        {"another device name", "\\\\.\\msr2", "0-1", {0, 1}, false},
        {"an unreadable list of processors", Device, "0-x", {0, 1}, false},
        {"an empty list of processors", Device, "", {0, 1}, false},
        {"a descending range", Device, "1-0", {0, 1}, false},
    };
    for (const Case& c : cases) {
        fake::Host host;
        host.processors(c.online, c.devices);
        helper::DeviceHandle device = openDevice(c.name);
        EXPECT_EQ(device != helper::invalidHandleValue(), c.opens) << c.what;
        EXPECT_NE(device, nullptr) << c.what;
        helper::closeHandle(device);
    }
}

}  // namespace

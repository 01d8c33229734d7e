// The device "\\.\msr" on Linux, on a fake /dev and /sys tree: a write request becomes an 8-byte write at
// the register's offset on every online processor's msr device.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "helper/operations.h"
#include "tests/helper/fake_host.h"

namespace {

// The escapes spell the device name \\.\msr; openDevice uses it by default, and the last test
// shows that a near name such as \\.\msr2 does not open.
const char* const Device = "\\\\.\\msr";

helper::DeviceHandle openDevice(const char* name = Device) {
    // The device is opened for read and write as an existing device. The tests compare the result
    // with invalidHandleValue and nullptr, never with any other value.
    return helper::createFile(name, helper::GenericRead | helper::GenericWrite, 0, nullptr,
                              helper::OpenExisting, 0, nullptr);
}

// Packs a 12-byte request of three 32-bit words: the register index, then the value's low and high
// halves. For example, 0x1004300C0 on 0x187 becomes {0x187, 0x004300C0, 0x1}. The tests expect 1
// when the write is accepted and 0 when it is refused. The code and size parameters let a test
// send a different control code or a shorter request.
std::int32_t write(helper::DeviceHandle device, std::uint32_t index, std::uint64_t value,
                   std::uint32_t code = 0x226004, std::uint32_t size = 12) {
    std::uint32_t request[3] = {index, static_cast<std::uint32_t>(value),
                                static_cast<std::uint32_t>(value >> 32)};
    std::uint32_t returned = 0;
    // The same buffer serves as both input and output, and the returned byte count is not checked.
    return helper::deviceIoControl(device, code, request, size, request, size, &returned, nullptr);
}

// The 8 bytes at offset index of a fake msr device, or empty when the file is shorter.
std::string at(const std::string& file, std::uint32_t index) {
    const std::string content = support::readFile(file);
    // A device that was never written is an empty file, so this returns an empty string. A refused
    // write can therefore be told apart from a write of zeros.
    return content.size() >= index + 8u ? content.substr(index, 8) : std::string();
}

// The 8 bytes a fake device should hold after value is written at some offset.
std::string bytesOf(std::uint64_t value) {
    std::string bytes(8, '\0');
    std::memcpy(bytes.data(), &value, 8);  // little-endian, as the device takes it
    return bytes;
}

TEST(MsrDevice, WritesEachOfTheFourRegistersOnEveryOnlineProcessor) {
    fake::Host host;
    // The first argument becomes the online list under /sys, and the second names the processors
    // given a fake msr file. Processor 1 has a file but is offline, so it must stay empty.
    host.processors("0,2-3", {0, 1, 2, 3});
    helper::DeviceHandle device = openDevice();
    ASSERT_NE(device, helper::invalidHandleValue());
    ASSERT_NE(device, nullptr);
    const std::vector<std::pair<std::uint32_t, std::uint64_t>> writes = {
        {0x186, 0x0043003C}, {0x187, 0x004100C0}, {0xC1, 0}, {0xC2, 0}};
    // The fake devices are plain files, where neighbouring registers overlap: check each write at once.
    for (const auto& [index, value] : writes) {
        EXPECT_EQ(write(device, index, value), 1) << index;
        // Registers 0xC1 and 0xC2 also sit one byte apart, so each one is read back before the
        // next write overwrites part of it.
        for (int cpu : {0, 2, 3}) {
            const std::string file = host.dir / ("dev/cpu/" + std::to_string(cpu) + "/msr");
            EXPECT_EQ(at(file, index), bytesOf(value)) << "cpu " << cpu << " register " << index;
        }
    }
    EXPECT_EQ(support::readFile(host.dir / "dev/cpu/1/msr"), "");  // offline
    EXPECT_TRUE(helper::closeHandle(device));
}

// What the program writes, register by register, and nothing else: each refused write leaves every device
// untouched.
TEST(MsrDevice, AcceptsExactlyTheValuesTheProgramWritesToEachRegister) {
    struct Case {
        const char* what;
        std::uint32_t index;
        std::uint64_t value;
        bool accepted;
    };
    // The accepted selects differ only in the 0x00030000 bits, one combination per mode, or they
    // are zero. The counters are accepted only as zero. Each refused case changes the event, adds
    // one field named by its label, or names a register next to an accepted one.
    const std::vector<Case> cases = {
        {"cycles, user and OS mode", 0x186, 0x0043003C, true},
        {"cycles, user mode", 0x186, 0x0041003C, true},
        {"cycles, OS mode", 0x186, 0x0042003C, true},
        {"cycles, neither mode", 0x186, 0x0040003C, true},
        {"select 0 disarmed", 0x186, 0, true},
        {"instructions, user and OS mode", 0x187, 0x004300C0, true},
        {"instructions, user mode", 0x187, 0x004100C0, true},
        {"instructions, OS mode", 0x187, 0x004200C0, true},
        {"instructions, neither mode", 0x187, 0x004000C0, true},
        {"select 1 disarmed", 0x187, 0, true},
        {"counter 0 zeroed", 0xC1, 0, true},
        {"counter 1 zeroed", 0xC2, 0, true},
        {"select 0 with the other select's event", 0x186, 0x004300C0, false},
        {"select 1 with the other select's event", 0x187, 0x0043003C, false},
        {"another event", 0x186, 0x0043002E, false},
        {"a unit mask", 0x186, 0x0043013C, false},
        {"not enabled", 0x186, 0x0003003C, false},
        {"the event alone", 0x187, 0x000000C0, false},
        {"edge detect", 0x186, 0x0047003C, false},
        {"pin control", 0x186, 0x004B003C, false},
        {"interrupt on overflow", 0x187, 0x005300C0, false},
        {"any thread", 0x187, 0x006300C0, false},
        {"invert", 0x186, 0x00C3003C, false},
        {"a counter mask", 0x186, 0x0143003C, false},
        {"a reserved high bit", 0x186, 0x100000000043003Cull, false},
        {"bit 32", 0x187, 0x1004300C0ull, false},
        {"a counter preset", 0xC1, 1, false},
        {"a counter near overflow", 0xC2, 0xFFFFFFFFFFull, false},
        {"the register below counter 0", 0xC0, 0, false},
        {"the counter after counter 1", 0xC3, 0, false},
        {"the last counter of eight", 0xC8, 0, false},
        {"the register below select 0", 0x185, 0, false},
        {"the select after select 1", 0x188, 0, false},
        {"the fixed-counter control", 0x38D, 0, false},
        {"the global control", 0x38F, 0, false},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh host, so a refused write is checked against empty files rather
        // than against bytes left by an earlier case.
        fake::Host host;
        host.processors("0-1", {0, 1});
        helper::DeviceHandle device = openDevice();
        ASSERT_NE(device, helper::invalidHandleValue());
        EXPECT_EQ(write(device, c.index, c.value), c.accepted ? 1 : 0) << c.what;
        for (int cpu : {0, 1}) {
            const std::string file = host.dir / ("dev/cpu/" + std::to_string(cpu) + "/msr");
            // A refused write must leave every processor's file shorter than index + 8, which
            // makes at return an empty string.
            EXPECT_EQ(at(file, c.index), c.accepted ? bytesOf(c.value) : std::string()) << c.what;
        }
        helper::closeHandle(device);
    }
}

TEST(MsrDevice, RefusesOtherRequestsAndHandles) {
    fake::Host host;
    host.processors("0-1", {0, 1});
    helper::DeviceHandle device = openDevice();
    ASSERT_NE(device, helper::invalidHandleValue());
    // Both of these requests would otherwise be valid writes of zero to 0x186. Only the control
    // code in the first, and only the length in the second, makes them wrong.
    EXPECT_EQ(write(device, 0x186, 0, 0x226008), 0) << "another control code";
    EXPECT_EQ(write(device, 0x186, 0, 0x226004, 8), 0) << "a short request";
    // Empty files show that neither refused request reached any device.
    EXPECT_EQ(support::readFile(host.dir / "dev/cpu/0/msr"), "");
    EXPECT_EQ(support::readFile(host.dir / "dev/cpu/1/msr"), "");
    // A null handle and the invalid handle value are both refused without opening anything.
    EXPECT_EQ(write(nullptr, 0x186, 0), 0);
    EXPECT_EQ(write(helper::invalidHandleValue(), 0x186, 0), 0);
    helper::closeHandle(device);
}

// A processor brought online after the device was opened is written as well; one whose device cannot be
// opened fails the write, since its register keeps its old value.
TEST(MsrDevice, WritesAProcessorThatCameOnlineLaterOrFails) {
    struct Case {
        const char* what;
        // The online list written after the device is open. Only processor 0 is online when it
        // opens.
        std::string onlineLater;
        std::vector<int> devices;
        std::int32_t result;
        std::vector<int> written;
    };
    const std::vector<Case> cases = {
        {"the same processors", "0", {0, 1}, 1, {0}},
        {"processor 1 came online", "0-1", {0, 1}, 1, {0, 1}},
        {"processor 2 came online without its device", "0,2", {0}, 0, {0}},
        {"processor 0 went offline", "1", {0, 1}, 1, {1}},
    };
    for (const Case& c : cases) {
        fake::Host host;
        host.processors("0", c.devices);
        helper::DeviceHandle device = openDevice();
        ASSERT_NE(device, helper::invalidHandleValue()) << c.what;
        // Rewriting the list after opening shows that the write reads the online processors afresh
        // rather than using the set seen at open.
        support::writeFile(host.dir / "sys/devices/system/cpu/online", c.onlineLater + "\n");
        EXPECT_EQ(write(device, 0x186, 0x43003C), c.result) << c.what;
        // Only processors with a fake file are checked. In the third case processor 2 has none,
        // yet processor 0 is still written while the request fails.
        for (int cpu : c.devices) {
            const bool written = std::find(c.written.begin(), c.written.end(), cpu) != c.written.end();
            EXPECT_EQ(at(host.dir / ("dev/cpu/" + std::to_string(cpu) + "/msr"), 0x186),
                      written ? bytesOf(0x43003C) : std::string())
                << c.what << ", processor " << cpu;
        }
        helper::closeHandle(device);
    }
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
    };
    for (const Case& c : cases) {
        fake::Host host;
        // Only processor 0 gets a fake file here. Processor 1's path is made by hand below as a
        // symlink to a real device.
        host.processors("0-1", {0});
        std::filesystem::create_directories(host.dir / "dev/cpu/1");
        // Writing to /dev/full fails, so the write is refused. /dev/zero takes the write but reads
        // back zeros, so only a value of 0 reads back as written.
        std::filesystem::create_symlink(c.device, host.dir / "dev/cpu/1/msr");
        helper::DeviceHandle device = openDevice();
        ASSERT_NE(device, helper::invalidHandleValue()) << c.what;
        EXPECT_EQ(write(device, c.index, c.value), c.result) << c.what;
        // Processor 0 keeps the new value even when processor 1 fails the request, so a failed
        // request may still have written some processors.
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
        // A refused open still returns invalidHandleValue, never nullptr, and closeHandle is then
        // called on it anyway.
        EXPECT_NE(device, nullptr) << c.what;
        helper::closeHandle(device);
    }
}

}  // namespace

// The sensor PMUs' events through the privileged helper, the window's side: the real request loop, in a
// process of its own over a fixture /sys, opens what the kernel refused the window (every event but
// energy's), and each descriptor the window gets is the event it asked for in its place. And the window's
// side of a reply not as agreed: nothing, every descriptor it was sent closed, the channel in step.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contract/helper_protocol.h"
#include "helper/host.h"
#include "helper/server.h"
#include "platform/linux/helper_channel.h"
#include "platform/perf_events.h"
#include "platform/pmu_events.h"
#include "platform/sensor_events.h"
#include "platform/sysfs_tree.h"
#include "tests/support/scripted_replies.h"
#include "tests/support/temp_dir.h"

namespace {

namespace p = contract::protocol;

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// What an event was opened with, as one number: the helper's stand-in for the kernel gives each event an
// eventfd holding it, so the descriptor the window receives names the event behind it.
std::uint64_t eventName(std::uint32_t type, std::uint64_t config, int cpu) {
    return std::uint64_t{type} << 40 | config << 16 | static_cast<std::uint64_t>(cpu + 1);
}

int namedEventOpen(const perf_event_attr& attr, int cpu, int groupFd) {
    if (groupFd != -1) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::eventfd(0, EFD_CLOEXEC);
    ::eventfd_write(fd, eventName(attr.type, attr.config, cpu));
    return fd;
}

// A kernel that refuses this process every CPU-wide event for want of permission.
class RefusingKernel final : public platform::PerfKernel {
  public:
    int open(const perf_event_attr&, int, int, int, unsigned long) override { return -EACCES; }
    int ioctl(int, unsigned long, unsigned long) override { return -EINVAL; }
    const perf_event_mmap_page* map(int) override { return nullptr; }
    void unmap(const perf_event_mmap_page*) override {}
    long read(int, void*, std::size_t) override { return -EINVAL; }
    void close(int fd) override { ::close(fd); }
    std::uint64_t rdpmc(std::uint32_t) override { return 0; }
};

void writeTree(const support::TempDir& dir, const std::map<std::string, std::string>& files) {
    support::writeTree(dir.path(), files);
}

platform::SensorEventAsk ask(const char* pmu, const char* event, int processor) {
    platform::SensorEventAsk a;
    EXPECT_TRUE(platform::knownPlace(pmu, event, a));
    a.processor = processor;
    return a;
}

TEST(SensorEventsHelper, OpensWhatTheKernelRefusedTheWindowButEnergyEachDescriptorTheEventAskedInItsPlace) {
    support::TempDir dir;
    const std::string dev = "sys/bus/event_source/devices/";
    writeTree(dir, {
                       {"sys/devices/system/cpu/possible", "0-43"},
                       {dev + "msr/type", "10"},
                       {dev + "msr/format/event", "config:0-63"},
                       {dev + "msr/events/aperf", "event=0x01"},
                       {dev + "msr/events/mperf", "event=0x02"},
                       {dev + "msr/events/tsc", "event=0x00"},
                       {dev + "cstate_pkg/type", "22"},
                       {dev + "cstate_pkg/cpumask", "0"},
                       {dev + "cstate_pkg/format/event", "config:0-63"},
                       {dev + "cstate_pkg/events/c2-residency", "event=0x00"},
                       {dev + "power/type", "23"},
                       {dev + "power/cpumask", "0"},
                       {dev + "power/format/event", "config:0-7"},
                       {dev + "power/events/energy-pkg", "event=0x02"},
                       {dev + "power/events/energy-pkg.scale", "2.3283064365386962890625e-10"},
                       {dev + "power/events/energy-pkg.unit", "Joules"},
                   });
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    // The helper in a process of its own, so that its copies of the descriptors are not counted as the
    // window's.
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(ends[0]);
        helper::host::paths().sys = dir / "sys";
        helper::host::perfOpen() = namedEventOpen;
        helper::serve(ends[1], contract::HelperRight::Perf);
        ::_exit(0);
    }
    ::close(ends[1]);
    platform::channel::use(ends[0]);

    // The window's own reading of the same PMUs.
    const platform::PmuEvents events = platform::readPmuEvents(*platform::folderTree(dir / "sys"));
    std::vector<platform::SensorEventAsk> asks;
    std::vector<std::uint64_t> expected;
    for (int cpu = 0; cpu < 44; ++cpu) {
        for (const auto& [event, config] :
             {std::pair{"aperf", 1}, std::pair{"mperf", 2}, std::pair{"tsc", 0}}) {
            asks.push_back(ask("msr", event, cpu));
            expected.push_back(eventName(10, static_cast<std::uint64_t>(config), cpu));
        }
    }
    asks.push_back(ask("power", "energy-pkg", 0));
    expected.push_back(0);
    asks.push_back(ask("cstate_pkg", "c2-residency", 0));
    expected.push_back(eventName(22, 0, 0));
    RefusingKernel kernel;
    const int before = openDescriptors();
    const std::vector<platform::OpenedEvent> opened =
        platform::openSensorEvents(kernel, platform::perfHelper(), events, asks);
    ASSERT_EQ(opened.size(), asks.size());
    EXPECT_EQ(openDescriptors(), before + static_cast<int>(asks.size()) - 1);
    for (std::size_t i = 0; i < opened.size(); ++i) {
        SCOPED_TRACE(i);
        if (expected[i] == 0) {
            // Energy stays the kernel's refusal of the window.
            EXPECT_EQ(opened[i].fd, -1);
            EXPECT_EQ(opened[i].error, EACCES);
            EXPECT_FALSE(opened[i].byHelper);
            continue;
        }
        EXPECT_EQ(opened[i].error, 0);
        EXPECT_TRUE(opened[i].byHelper);
        eventfd_t name = 0;
        ASSERT_EQ(::eventfd_read(opened[i].fd, &name), 0);
        EXPECT_EQ(name, expected[i]);
    }
    platform::closeSensorEvents(kernel, opened);
    EXPECT_EQ(openDescriptors(), before);
    ::shutdown(ends[0], SHUT_RDWR);
    int status = 0;
    ASSERT_EQ(::waitpid(server, &status, 0), server);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

using Scripted = support::ScriptedReplies<p::SensorEventsReply>;
using support::sendScripted;

p::SensorEventAnswer answer(std::uint8_t pmu, std::uint8_t event, std::uint32_t processor,
                            std::int32_t error) {
    p::SensorEventAnswer a;
    a.asked.pmu = pmu;
    a.asked.event = event;
    a.asked.processor = processor;
    a.error = error;
    return a;
}

p::SensorEventsReply reply(std::vector<p::SensorEventAnswer> events, std::int32_t result = 1) {
    p::SensorEventsReply r;
    r.result = result;
    r.count = static_cast<std::uint32_t>(events.size());
    std::copy(events.begin(), events.end(), r.events);
    return r;
}

TEST(SensorEventsHelper, AReplyNotAsAgreedLosesNoDescriptorAndKeepsTheChannelInStep) {
    // Asked: msr's aperf on processor 2 and its mperf on 3; the kernel refuses the second.
    const std::vector<platform::SensorEventAsk> asks = {ask("msr", "aperf", 2), ask("msr", "mperf", 3)};
    const std::uint8_t msr = asks[0].pmu;
    const p::SensorEventsReply good = reply({answer(msr, 0, 2, 0), answer(msr, 1, 3, ENODEV)});
    struct Case {
        const char* what;
        Scripted script;
    };
    const Case cases[] = {
        {"a refusal", {{reply({}, 0)}, {0}}},
        {"too few descriptors", {{good}, {0}}},
        {"too many descriptors", {{good}, {2}}},
        {"more descriptors than a message may carry", {{good}, {200}}},
        {"another event", {{reply({answer(msr, 2, 2, 0), answer(msr, 1, 3, ENODEV)})}, {1}}},
        {"another PMU", {{reply({answer(msr + 1, 0, 2, 0), answer(msr, 1, 3, ENODEV)})}, {1}}},
        {"another processor", {{reply({answer(msr, 0, 2, 0), answer(msr, 1, 4, ENODEV)})}, {1}}},
        {"fewer events", {{reply({answer(msr, 0, 2, 0)})}, {1}}},
        {"a negative error", {{reply({answer(msr, 0, 2, 0), answer(msr, 1, 3, -1)})}, {1}}},
    };
    int ends[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
    const Scripted agreed = {{good}, {1}};
    std::vector<const Scripted*> scripts;
    for (const Case& c : cases) {
        scripts.push_back(&c.script);
        scripts.push_back(&agreed);  // each followed by a good one
    }
    // In a process of its own, so that its copies of the descriptors are not counted as the window's.
    const pid_t server = ::fork();
    if (server == 0) {
        ::close(ends[0]);
        std::vector<unsigned char> request(sizeof(p::OpenSensorEvents));
        for (const Scripted* script : scripts) {
            if (::recv(ends[1], request.data(), request.size(), 0) != static_cast<ssize_t>(request.size())) {
                break;
            }
            sendScripted(ends[1], *script);
        }
        ::_exit(0);
    }
    ::close(ends[1]);
    platform::channel::use(ends[0]);
    platform::PerfHelper& helper = *platform::perfHelper();
    const int before = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_FALSE(helper.openSensorEvents(asks));
        EXPECT_EQ(openDescriptors(), before);
        const std::optional<std::vector<platform::OpenedEvent>> opened = helper.openSensorEvents(asks);
        ASSERT_TRUE(opened);
        ASSERT_EQ(opened->size(), 2u);
        EXPECT_GE((*opened)[0].fd, 0);
        EXPECT_EQ((*opened)[0].error, 0);
        EXPECT_EQ((*opened)[1].fd, -1);
        EXPECT_EQ((*opened)[1].error, ENODEV);
        EXPECT_EQ(openDescriptors(), before + 1);
        ::close((*opened)[0].fd);
    }
    ASSERT_EQ(::waitpid(server, nullptr, 0), server);
    EXPECT_TRUE(platform::channel::ended());
}

}  // namespace

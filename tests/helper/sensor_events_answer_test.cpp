// The sensor PMUs' events opened by the helper for the window: only the busy clock's and idle-state
// residency's events that the helper's own /sys describes, on processors the kernel knows and the PMU reads
// them on, each once, never an energy event; the type and config from /sys; the descriptors handed over in
// order, the helper's own copies closed, and a channel's open events bounded apart from its counting groups.
#include <gtest/gtest.h>
#include <linux/perf_event.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "contract/helper_protocol.h"
#include "helper/host.h"
#include "helper/server.h"
#include "platform/perf_events.h"
#include "platform/sensor_events.h"
#include "tests/helper/fake_host.h"

namespace {

namespace p = contract::protocol;

// The kernel's perf_event_open as the helper meets it here: each event an eventfd whose count is the
// event's place in the log (from 1), so a descriptor that reaches the window says which call made it; or
// the errno scripted for the PMU type on the processor.
struct OpenLog {
    struct Call {
        std::uint32_t type;
        std::uint64_t config;
        int cpu;
        int group;
    };
    std::vector<Call> calls;
    std::map<std::pair<std::uint32_t, int>, int> refused;  // (type, processor) -> errno
};

OpenLog& opens() {
    static OpenLog log;
    return log;
}

int fakePerfOpen(const perf_event_attr& attr, int cpu, int groupFd) {
    opens().calls.push_back({attr.type, attr.config, cpu, groupFd});
    if (const auto found = opens().refused.find({attr.type, cpu}); found != opens().refused.end()) {
        errno = found->second;
        return -1;
    }
    return ::eventfd(static_cast<unsigned>(opens().calls.size()), EFD_CLOEXEC);
}

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// The PMU types of the fixture, which the helper must take from /sys.
constexpr std::uint32_t MsrType = 10;
constexpr std::uint32_t CoreType = 21;
constexpr std::uint32_t PackageType = 22;

// An entry by the names the window and the helper share.
p::SensorEvent entry(const char* pmu, const char* event, std::uint32_t processor) {
    platform::SensorEventAsk place;
    EXPECT_TRUE(platform::knownPlace(pmu, event, place)) << pmu << "/" << event;
    p::SensorEvent e;
    e.pmu = place.pmu;
    e.event = place.event;
    e.processor = processor;
    return e;
}

std::unique_ptr<p::OpenSensorEvents> request(const std::vector<p::SensorEvent>& events) {
    auto r = std::make_unique<p::OpenSensorEvents>();
    r->count = static_cast<std::uint32_t>(events.size());
    std::copy(events.begin(), events.end(), r->events);
    return r;
}

// One reply message and the descriptors it carried.
struct Received {
    bool ok = false;
    std::unique_ptr<p::SensorEventsReply> reply = std::make_unique<p::SensorEventsReply>();
    std::vector<int> descriptors;
};

class SensorEventsAnswerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the helper is root's";
        }
        possible("0-7");
        // A machine of eight processors in two cores' siblings, as its kernel describes its PMUs: the
        // busy clock, core idle states read on each core's first processor, package idle states and energy
        // on processor 0. A format that shifts the event shows the config is placed from /sys.
        const std::string dev = "sys/bus/event_source/devices/";
        const std::map<std::string, std::string> files = {
            {"msr/type", "10"},
            {"msr/format/event", "config:0-63"},
            {"msr/events/aperf", "event=0x01"},
            {"msr/events/mperf", "event=0x02"},
            {"msr/events/tsc", "event=0x00"},
            {"cstate_core/type", "21"},
            {"cstate_core/cpumask", "0-3"},
            {"cstate_core/format/event", "config:8-15"},
            {"cstate_core/events/c3-residency", "event=0x01"},
            {"cstate_core/events/c6-residency", "event=0x02"},
            {"cstate_core/events/c7-residency", "event=0x03"},
            {"cstate_pkg/type", "22"},
            {"cstate_pkg/cpumask", "0"},
            {"cstate_pkg/format/event", "config:0-63"},
            {"cstate_pkg/events/c2-residency", "event=0x00"},
            {"cstate_pkg/events/c6-residency", "event=0x02"},
            {"power/type", "23"},
            {"power/cpumask", "0"},
            {"power/format/event", "config:0-7"},
            {"power/events/energy-pkg", "event=0x02"},
            {"power/events/energy-pkg.scale", "2.3283064365386962890625e-10"},
            {"power/events/energy-pkg.unit", "Joules"},
        };
        support::writeTree(host.dir / dev, files);
        opens() = {};
        helper::host::perfOpen() = fakePerfOpen;
        openChannel(contract::HelperRight::Perf);
    }
    void possible(const std::string& list) {
        support::writeFile(host.dir / "sys/devices/system/cpu/possible", list + "\n");
    }
    void openChannel(contract::HelperRight right) {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        fd = ends[0];
        server = std::thread([other = ends[1], right] {
            helper::serve(other, right);
            ::close(other);
        });
    }
    void TearDown() override {
        close();
        helper::host::perfOpen() = helper::host::kernelPerfOpen;
    }
    void close() {
        if (fd >= 0) {
            ::close(fd);
            fd = -1;
        }
        if (server.joinable()) {
            server.join();
        }
    }

    bool send(const void* bytes, std::size_t size) {
        return ::send(fd, bytes, size, MSG_NOSIGNAL) == static_cast<ssize_t>(size);
    }
    bool send(const p::OpenSensorEvents& r) { return send(&r, sizeof r); }
    Received receive() {
        Received got;
        iovec data{got.reply.get(), sizeof *got.reply};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * 256)];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        got.ok = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC) == sizeof *got.reply &&
                 (message.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) == 0;
        for (cmsghdr* h = CMSG_FIRSTHDR(&message); h != nullptr; h = CMSG_NXTHDR(&message, h)) {
            const std::size_t count = (h->cmsg_len - CMSG_LEN(0)) / sizeof(int);
            for (std::size_t i = 0; i < count; ++i) {
                int received = -1;
                std::memcpy(&received, CMSG_DATA(h) + i * sizeof(int), sizeof received);
                got.descriptors.push_back(received);
            }
        }
        return got;
    }
    // Answers a request whole, keeping its descriptors; false when it was refused.
    bool take(const p::OpenSensorEvents& r, std::vector<int>& kept) {
        if (!send(r)) {
            return false;
        }
        for (std::uint32_t answered = 0; answered < std::max(r.count, 1u);) {
            const Received got = receive();
            kept.insert(kept.end(), got.descriptors.begin(), got.descriptors.end());
            if (!got.ok || got.reply->result == 0) {
                return false;
            }
            answered += got.reply->count;
        }
        return true;
    }
    // A request of the register path, refused on this channel: its reply shows the channel is in step.
    void expectInStep() {
        const p::Bare probe{p::Op::CloseDevice};
        ASSERT_TRUE(send(&probe, sizeof probe));
        p::Reply reply;
        ASSERT_EQ(::recv(fd, &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));
        EXPECT_EQ(reply.result, 0);
    }

    fake::Host host;
    int fd = -1;
    std::thread server;
};

void closeAll(std::vector<int>& descriptors) {
    for (int received : descriptors) {
        ::close(received);
    }
    descriptors.clear();
}

TEST_F(SensorEventsAnswerTest, RefusesTheWholeRequestForAnyEntryNotABusyClockOrIdleEventItsSysfsOffersOnce) {
    struct Case {
        const char* what;
        std::unique_ptr<p::OpenSensorEvents> request;
        std::size_t size = sizeof(p::OpenSensorEvents);
    };
    const auto pmus = static_cast<std::uint8_t>(platform::knownPmus().size());
    p::SensorEvent pastThePmus = entry("msr", "aperf", 0);
    pastThePmus.pmu = pmus;
    p::SensorEvent pastTheEvents = entry("msr", "aperf", 0);
    pastTheEvents.event = static_cast<std::uint8_t>(platform::knownPmus()[pastTheEvents.pmu].events.size());
    p::SensorEvent reserved = entry("msr", "aperf", 0);
    reserved.reserved = 1;
    std::vector<Case> cases;
    cases.push_back({"energy", request({entry("power", "energy-pkg", 0)})});
    cases.push_back(
        {"energy among the busy clock's events",
         request({entry("msr", "aperf", 0), entry("msr", "mperf", 0), entry("power", "energy-pkg", 0)})});
    cases.push_back({"a PMU past the shared list", request({pastThePmus})});
    cases.push_back({"an event past its PMU's list", request({pastTheEvents})});
    cases.push_back({"an event the helper's /sys lacks", request({entry("cstate_core", "c1-residency", 0)})});
    cases.push_back({"a package event on a processor its PMU does not read it on",
                     request({entry("cstate_pkg", "c2-residency", 1)})});
    cases.push_back(
        {"a core event off its PMU's cpumask", request({entry("cstate_core", "c6-residency", 5)})});
    cases.push_back({"a processor the kernel does not know", request({entry("msr", "aperf", 8)})});
    cases.push_back({"a processor number far out", request({entry("msr", "aperf", 0xFFFFFFFFu)})});
    cases.push_back({"the same event twice", request({entry("msr", "aperf", 2), entry("msr", "mperf", 2),
                                                      entry("msr", "aperf", 2)})});
    cases.push_back({"the reserved field set", request({reserved})});
    cases.push_back({"no entry", request({})});
    auto tooMany = request({entry("msr", "aperf", 0)});
    tooMany->count = p::MaxSensorEvents + 1;
    cases.push_back({"more entries than the request holds", std::move(tooMany)});
    cases.push_back({"cut short", request({entry("msr", "aperf", 0)}), sizeof(p::OpenSensorEvents) - 4});
    const int before = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(send(c.request.get(), c.size));
        const Received got = receive();
        EXPECT_TRUE(got.ok);
        EXPECT_EQ(got.reply->result, 0);
        EXPECT_EQ(got.reply->count, 0u);
        EXPECT_TRUE(got.descriptors.empty());
    }
    EXPECT_TRUE(opens().calls.empty()) << "an event was opened for a refused request";
    EXPECT_EQ(openDescriptors(), before);
    // The channel is still in step: the good part of the mixed request is answered.
    std::vector<int> kept;
    EXPECT_TRUE(take(*request({entry("msr", "aperf", 0), entry("msr", "mperf", 0)}), kept));
    EXPECT_EQ(kept.size(), 2u);
    closeAll(kept);
}

// Opened for a helper started for the register path, the request gets the refusal its reply takes and
// opens nothing; the channel stays in step for the register path's requests.
TEST_F(SensorEventsAnswerTest, IsRefusedByAHelperStartedForTheRegisterPath) {
    close();
    openChannel(contract::HelperRight::Registers);
    ASSERT_TRUE(send(*request({entry("msr", "aperf", 0)})));
    const Received got = receive();
    EXPECT_TRUE(got.ok);
    EXPECT_EQ(got.reply->result, 0);
    EXPECT_TRUE(got.descriptors.empty());
    EXPECT_TRUE(opens().calls.empty());
    expectInStep();
}

// Every processor's busy clock, each core's idle states on the processor its PMU reads them on and the
// package's on processor 0: three replies; each descriptor is the event asked in its place (its type and
// config from /sys, CPU-wide, alone), an event the kernel refuses gets its errno and no descriptor, and the
// helper keeps no copy of what it handed over.
TEST_F(SensorEventsAnswerTest, OpensEachEventAloneCpuWideWithSysfsTypeAndConfigAndHandsItOverInOrder) {
    possible("0-63");
    support::writeFile(host.dir / "sys/bus/event_source/devices/cstate_core/cpumask", "0-31\n");
    support::writeFile(host.dir / "sys/bus/event_source/devices/cstate_pkg/cpumask", "0,32\n");
    struct Expected {
        std::uint32_t type;
        std::uint64_t config;
    };
    const std::map<std::string, Expected> described = {
        {"aperf", {MsrType, 1}},
        {"mperf", {MsrType, 2}},
        {"tsc", {MsrType, 0}},
        {"c3-residency", {CoreType, 0x100}},
        {"c6-residency", {CoreType, 0x200}},
        {"c7-residency", {CoreType, 0x300}},
        {"c2-residency", {PackageType, 0}},
        {"pkg-c6-residency", {PackageType, 2}},
    };
    std::vector<p::SensorEvent> asked;
    std::vector<Expected> expected;
    for (std::uint32_t cpu = 64; cpu-- > 0;) {
        for (const char* event : {"aperf", "mperf", "tsc"}) {
            asked.push_back(entry("msr", event, cpu));
            expected.push_back(described.at(event));
        }
    }
    for (std::uint32_t cpu = 0; cpu < 32; ++cpu) {
        for (const char* event : {"c3-residency", "c6-residency", "c7-residency"}) {
            asked.push_back(entry("cstate_core", event, cpu));
            expected.push_back(described.at(event));
        }
    }
    for (std::uint32_t cpu : {0u, 32u}) {
        asked.push_back(entry("cstate_pkg", "c2-residency", cpu));
        expected.push_back(described.at("c2-residency"));
        asked.push_back(entry("cstate_pkg", "c6-residency", cpu));
        expected.push_back(described.at("pkg-c6-residency"));
    }
    opens().refused[{PackageType, 32}] = ENODEV;
    opens().refused[{MsrType, 7}] = EBUSY;
    const int before = openDescriptors();
    ASSERT_TRUE(send(*request(asked)));
    std::vector<p::SensorEventAnswer> answers;
    std::vector<int> descriptors;
    for (const std::uint32_t count : {128u, 128u, 36u}) {
        Received got = receive();
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.reply->result, 1);
        ASSERT_EQ(got.reply->count, count);
        answers.insert(answers.end(), got.reply->events, got.reply->events + got.reply->count);
        descriptors.insert(descriptors.end(), got.descriptors.begin(), got.descriptors.end());
    }
    ASSERT_EQ(answers.size(), asked.size());
    ASSERT_EQ(opens().calls.size(), asked.size());
    std::size_t next = 0;
    for (std::size_t i = 0; i < asked.size(); ++i) {
        SCOPED_TRACE(i);
        const p::SensorEventAnswer& answer = answers[i];
        EXPECT_EQ(answer.asked.pmu, asked[i].pmu);
        EXPECT_EQ(answer.asked.event, asked[i].event);
        EXPECT_EQ(answer.asked.processor, asked[i].processor);
        const int cpu = static_cast<int>(asked[i].processor);
        const int error = expected[i].type == PackageType && cpu == 32 ? ENODEV
                          : expected[i].type == MsrType && cpu == 7    ? EBUSY
                                                                       : 0;
        EXPECT_EQ(answer.error, error);
        if (answer.error != 0) {
            continue;
        }
        ASSERT_LT(next, descriptors.size());
        eventfd_t call = 0;
        ASSERT_EQ(::eventfd_read(descriptors[next++], &call), 0);
        ASSERT_GE(call, 1u);
        ASSERT_LE(call, opens().calls.size());
        const OpenLog::Call& made = opens().calls[call - 1];
        EXPECT_EQ(made.type, expected[i].type);
        EXPECT_EQ(made.config, expected[i].config);
        EXPECT_EQ(made.cpu, cpu);
        EXPECT_EQ(made.group, -1);
    }
    EXPECT_EQ(next, descriptors.size());
    EXPECT_EQ(descriptors.size(), asked.size() - 2 - 3);
    // Only the received copies are open, and the helper's watch over them. (The helper answers the next
    // request only once it is done with this one.)
    expectInStep();
    EXPECT_EQ(openDescriptors(), before + static_cast<int>(descriptors.size()) + 1);
    closeAll(descriptors);
}

// A channel holds at most fourteen sensor events per possible processor open at once (here eight possible,
// so 112): one request more is refused whole, until the window closes some; counting groups are bounded on
// their own and still granted.
TEST_F(SensorEventsAnswerTest, BoundsTheEventsAChannelHoldsOpenApartFromItsCountingGroups) {
    std::vector<p::SensorEvent> busyAndIdle;
    for (std::uint32_t cpu = 0; cpu < 8; ++cpu) {
        for (const char* event : {"aperf", "mperf", "tsc"}) {
            busyAndIdle.push_back(entry("msr", event, cpu));
        }
    }
    for (std::uint32_t cpu = 0; cpu < 4; ++cpu) {
        for (const char* event : {"c3-residency", "c6-residency", "c7-residency"}) {
            busyAndIdle.push_back(entry("cstate_core", event, cpu));
        }
    }
    const auto fill = request(busyAndIdle);  // 36 events
    std::vector<std::vector<int>> held(3);
    for (std::vector<int>& kept : held) {
        ASSERT_TRUE(take(*fill, kept));
        EXPECT_EQ(kept.size(), 36u);
    }
    opens().calls.clear();
    std::vector<int> refused;
    EXPECT_FALSE(take(*fill, refused));
    EXPECT_TRUE(refused.empty());
    EXPECT_TRUE(opens().calls.empty()) << "an event was opened for a refused request";
    // Four more fit (108 + 4 = 112), a fifth does not.
    std::vector<int> last;
    EXPECT_TRUE(take(*request({busyAndIdle.begin(), busyAndIdle.begin() + 4}), last));
    EXPECT_FALSE(take(*request({busyAndIdle.front()}), refused));
    EXPECT_TRUE(refused.empty());

    p::OpenCountingGroups groups;
    groups.leaderSelect = 0x0043003C;
    groups.memberSelect = 0x004300C0;
    groups.count = 8;
    for (std::uint32_t cpu = 0; cpu < 8; ++cpu) {
        groups.processors[cpu] = cpu;
    }
    ASSERT_TRUE(send(&groups, sizeof groups));
    auto groupsReply = std::make_unique<p::CountingGroupsReply>();
    std::vector<int> groupDescriptors(16, -1);
    iovec data{groupsReply.get(), sizeof *groupsReply};
    alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * 16)];
    msghdr message{};
    message.msg_iov = &data;
    message.msg_iovlen = 1;
    message.msg_control = control;
    message.msg_controllen = sizeof control;
    ASSERT_EQ(::recvmsg(fd, &message, MSG_CMSG_CLOEXEC), static_cast<ssize_t>(sizeof *groupsReply));
    EXPECT_EQ(groupsReply->result, 1) << "sensor events crowded out the counting groups";
    const cmsghdr* header = CMSG_FIRSTHDR(&message);
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->cmsg_len, CMSG_LEN(sizeof(int) * 16));
    std::memcpy(groupDescriptors.data(), CMSG_DATA(header), sizeof(int) * 16);
    closeAll(groupDescriptors);

    // What the window closes no longer counts.
    closeAll(held.back());
    EXPECT_TRUE(take(*fill, held.back()));
    for (std::vector<int>& kept : held) {
        closeAll(kept);
    }
    closeAll(last);
}

}  // namespace

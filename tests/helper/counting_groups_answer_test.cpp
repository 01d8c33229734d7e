// perf's counting events opened by the helper for the window: only the events the window itself would
// open, on processors the kernel knows, each once; the descriptors handed over in as many replies as it
// takes, the helper's own copies closed; and nothing of the register path touched.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/perf_event.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "contract/helper_protocol.h"
#include "helper/host.h"
#include "helper/server.h"
#include "tests/helper/fake_host.h"

namespace {

namespace p = contract::protocol;

// The kernel's perf_event_open as the helper meets it here: each event an eventfd (a file the helper can
// watch, as it watches perf's), or the errno scripted for its processor.
struct OpenLog {
    struct Call {
        int cpu;
        int group;
        std::uint64_t config;
        unsigned excludeUser;
        unsigned excludeKernel;
    };
    std::vector<Call> calls;
    std::map<int, int> refusedLeader;  // processor -> errno of its leader
    std::map<int, int> refusedMember;  // processor -> errno of its member
};

OpenLog& opens() {
    static OpenLog log;
    return log;
}

int fakePerfOpen(const perf_event_attr& attr, int cpu, int groupFd) {
    opens().calls.push_back({cpu, groupFd, attr.config, static_cast<unsigned>(attr.exclude_user),
                             static_cast<unsigned>(attr.exclude_kernel)});
    const auto& refused = groupFd < 0 ? opens().refusedLeader : opens().refusedMember;
    if (const auto found = refused.find(cpu); found != refused.end()) {
        errno = found->second;
        return -1;
    }
    return ::eventfd(0, EFD_CLOEXEC);
}

int openDescriptors() {
    int count = 0;
    for ([[maybe_unused]] const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
        ++count;
    }
    return count;
}

// One reply message and the descriptors it carried.
struct Received {
    bool ok = false;
    p::CountingGroupsReply reply;
    std::vector<int> descriptors;
};

class CountingGroupsAnswerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        if (::geteuid() != 0) {
            GTEST_SKIP() << "the helper is root's";
        }
        host.processors("0-99", {0, 1});
        support::writeFile(host.dir / "sys/devices/system/cpu/possible", "0-99\n");
        host.rdpmc("2");
        opens() = {};
        helper::host::perfOpen() = fakePerfOpen;
        openChannel();
    }
    // A new channel to a helper serving it, as the window's start makes one.
    void openChannel() {
        int ends[2];
        ASSERT_EQ(::socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, ends), 0);
        fd = ends[0];
        server = std::thread([other = ends[1]] {
            helper::serve(other, contract::HelperRight::Perf);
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
    Received receive() {
        Received got;
        iovec data{&got.reply, sizeof got.reply};
        alignas(cmsghdr) unsigned char control[CMSG_SPACE(sizeof(int) * 256)];
        msghdr message{};
        message.msg_iov = &data;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        got.ok = ::recvmsg(fd, &message, MSG_CMSG_CLOEXEC) == sizeof got.reply &&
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
    static std::unique_ptr<p::OpenCountingGroups> request(std::vector<std::uint32_t> processors,
                                                          std::uint32_t leader = 0x0043003C,
                                                          std::uint32_t member = 0x004300C0) {
        auto r = std::make_unique<p::OpenCountingGroups>();
        r->leaderSelect = leader;
        r->memberSelect = member;
        r->count = static_cast<std::uint32_t>(processors.size());
        std::copy(processors.begin(), processors.end(), r->processors);
        return r;
    }

    fake::Host host;
    int fd = -1;
    std::thread server;
};

TEST_F(CountingGroupsAnswerTest, RefusesEveryRequestButTheWindowsOwnEventsOnKnownProcessorsEachOnce) {
    struct Case {
        const char* what;
        std::unique_ptr<p::OpenCountingGroups> request;
        std::size_t size = sizeof(p::OpenCountingGroups);
    };
    std::vector<Case> cases;
    cases.push_back({"no processor", request({})});
    cases.push_back({"a processor twice", request({3, 4, 3})});
    cases.push_back({"a processor the kernel does not know", request({0, 100})});
    cases.push_back({"a processor number far out", request({0xFFFFFFFFu})});
    cases.push_back({"another event", request({0}, 0x0043002E)});
    cases.push_back({"a unit mask", request({0}, 0x0043013C)});
    cases.push_back({"an interrupt bit", request({0}, 0x0053003C)});
    cases.push_back({"no leader", request({0}, 0)});
    cases.push_back({"a member with a counter mask", request({0}, 0x0043003C, 0x014300C0)});
    auto tooMany = request({0});
    tooMany->count = p::MaxCountingProcessors + 1;
    cases.push_back({"more processors than the request holds", std::move(tooMany)});
    cases.push_back({"cut short", request({0}), sizeof(p::OpenCountingGroups) - 4});
    const int before = openDescriptors();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(send(c.request.get(), c.size));
        const Received got = receive();
        EXPECT_TRUE(got.ok);
        EXPECT_EQ(got.reply.result, 0);
        EXPECT_EQ(got.reply.count, 0u);
        EXPECT_TRUE(got.descriptors.empty());
    }
    EXPECT_TRUE(opens().calls.empty()) << "an event was opened for a refused request";
    EXPECT_EQ(openDescriptors(), before);
    // The channel is still in step: a good request is answered.
    ASSERT_TRUE(send(request({1}).get(), sizeof(p::OpenCountingGroups)));
    const Received got = receive();
    EXPECT_EQ(got.reply.result, 1);
    EXPECT_EQ(got.descriptors.size(), 2u);
    for (int received : got.descriptors) {
        ::close(received);
    }
}

// Seventy processors take two replies; a processor whose leader or member the kernel refuses gets its errno
// and no descriptor, and the helper keeps no copy of what it handed over.
TEST_F(CountingGroupsAnswerTest, OpensEachGroupCpuWideAndHandsOverEveryDescriptorInOrder) {
    std::vector<std::uint32_t> processors;
    for (std::uint32_t cpu = 0; cpu < 70; ++cpu) {
        processors.push_back(99 - cpu);
    }
    opens().refusedLeader[97] = ENODEV;
    opens().refusedMember[40] = EBUSY;
    const int before = openDescriptors();
    ASSERT_TRUE(send(request(processors, 0x0041003C, 0x004200C0).get(), sizeof(p::OpenCountingGroups)));
    std::vector<p::CountingGroup> groups;
    std::vector<int> descriptors;
    for (const std::uint32_t expected : {64u, 6u}) {
        Received got = receive();
        ASSERT_TRUE(got.ok);
        EXPECT_EQ(got.reply.result, 1);
        ASSERT_EQ(got.reply.count, expected);
        groups.insert(groups.end(), got.reply.groups, got.reply.groups + got.reply.count);
        descriptors.insert(descriptors.end(), got.descriptors.begin(), got.descriptors.end());
    }
    ASSERT_EQ(groups.size(), processors.size());
    for (std::size_t i = 0; i < groups.size(); ++i) {
        EXPECT_EQ(groups[i].processor, static_cast<std::int32_t>(processors[i]));
        const int error = processors[i] == 97 ? ENODEV : processors[i] == 40 ? EBUSY : 0;
        EXPECT_EQ(groups[i].error, error) << processors[i];
    }
    EXPECT_EQ(descriptors.size(), 2 * (processors.size() - 2));
    // Only the received copies are open, and the helper's watch over them: the helper closed its own, and
    // the leader of a group whose member was refused. (The helper answers the next request only once it is
    // done with this one.)
    const p::Bare next{p::Op::CloseDevice};
    ASSERT_TRUE(send(&next, sizeof next));
    p::Reply refused;
    ASSERT_EQ(::recv(fd, &refused, sizeof refused, 0), static_cast<ssize_t>(sizeof refused));
    EXPECT_EQ(openDescriptors(), before + static_cast<int>(descriptors.size()) + 1);
    for (int received : descriptors) {
        ::close(received);
    }
    // Each leader CPU-wide on its processor, user mode only; its member in its group, kernel mode only.
    ASSERT_GE(opens().calls.size(), 2u);
    EXPECT_EQ(opens().calls[0].cpu, 99);
    EXPECT_EQ(opens().calls[0].group, -1);
    EXPECT_EQ(opens().calls[0].config, PERF_COUNT_HW_CPU_CYCLES);
    EXPECT_EQ(opens().calls[0].excludeKernel, 1u);
    EXPECT_EQ(opens().calls[1].cpu, 99);
    EXPECT_GE(opens().calls[1].group, 0);
    EXPECT_EQ(opens().calls[1].config, PERF_COUNT_HW_INSTRUCTIONS);
    EXPECT_EQ(opens().calls[1].excludeUser, 1u);

    // On this path the register path is left alone: no module, no msr device, the rdpmc setting as it was.
    EXPECT_EQ(fake::openDevices(), 0);
    const struct stat knobBefore = [&] {
        struct stat st {};
        ::stat(host.rdpmcKnob().c_str(), &st);
        return st;
    }();
    close();
    EXPECT_EQ(fake::modules().finitCalls + fake::modules().initCalls, 0);
    EXPECT_TRUE(fake::modules().deleted.empty());
    EXPECT_EQ(support::readFile(host.rdpmcKnob()), "2");
    struct stat knobAfter {};
    ::stat(host.rdpmcKnob().c_str(), &knobAfter);
    EXPECT_EQ(knobAfter.st_mtim.tv_nsec, knobBefore.st_mtim.tv_nsec);
    EXPECT_EQ(knobAfter.st_mtim.tv_sec, knobBefore.st_mtim.tv_sec);
    const std::string registry = helper::host::paths().registry;
    EXPECT_TRUE(!std::filesystem::exists(registry) || std::filesystem::is_empty(registry));
}

// As many processors as one request holds are answered, each in its turn; one more is refused, even where
// the kernel knows that many.
TEST_F(CountingGroupsAnswerTest, TakesAsManyProcessorsAsTheRequestHoldsAndNoMore) {
    support::writeFile(host.dir / "sys/devices/system/cpu/possible", "0-1099\n");
    std::vector<std::uint32_t> processors;
    for (std::uint32_t cpu = 0; cpu < p::MaxCountingProcessors; ++cpu) {
        processors.push_back(cpu);
    }
    ASSERT_TRUE(send(request(processors).get(), sizeof(p::OpenCountingGroups)));
    std::uint32_t answered = 0;
    while (answered < p::MaxCountingProcessors) {
        const Received got = receive();
        ASSERT_TRUE(got.ok);
        ASSERT_EQ(got.reply.result, 1) << "after " << answered;
        ASSERT_GT(got.reply.count, 0u);
        for (std::uint32_t i = 0; i < got.reply.count; ++i) {
            EXPECT_EQ(got.reply.groups[i].processor, static_cast<std::int32_t>(answered + i));
            EXPECT_EQ(got.reply.groups[i].error, 0);
        }
        EXPECT_EQ(got.descriptors.size(), 2 * got.reply.count);
        for (int received : got.descriptors) {
            ::close(received);
        }
        answered += got.reply.count;
    }
    EXPECT_EQ(answered, p::MaxCountingProcessors);
    EXPECT_EQ(opens().calls.size(), 2 * p::MaxCountingProcessors);

    // One more than the request holds: the count alone is wrong, and nothing is opened.
    auto tooMany = request(processors);
    tooMany->count = p::MaxCountingProcessors + 1;
    opens().calls.clear();
    ASSERT_TRUE(send(tooMany.get(), sizeof(p::OpenCountingGroups)));
    const Received refused = receive();
    EXPECT_TRUE(refused.ok);
    EXPECT_EQ(refused.reply.result, 0);
    EXPECT_TRUE(refused.descriptors.empty());
    EXPECT_TRUE(opens().calls.empty());
}

// A channel holds at most four groups per possible processor open at once (here 100 possible, so 400 groups
// of two or 800 leaders alone): one more is refused whole, until the window closes some. Another channel
// counts its own.
TEST_F(CountingGroupsAnswerTest, BoundsTheGroupsAChannelHoldsOpen) {
    std::vector<std::uint32_t> every;
    for (std::uint32_t cpu = 0; cpu < 100; ++cpu) {
        every.push_back(cpu);
    }
    // Answers a request whole, keeping its descriptors; false when it was refused.
    const auto take = [&](const p::OpenCountingGroups& r, std::vector<int>& kept) {
        if (!send(&r, sizeof r)) {
            return false;
        }
        for (std::uint32_t answered = 0; answered < std::max(r.count, 1u);) {
            const Received got = receive();
            kept.insert(kept.end(), got.descriptors.begin(), got.descriptors.end());
            if (!got.ok || got.reply.result == 0) {
                return false;
            }
            answered += got.reply.count;
        }
        return true;
    };
    const auto closeAll = [](std::vector<int>& descriptors) {
        for (int received : descriptors) {
            ::close(received);
        }
        descriptors.clear();
    };
    struct Case {
        const char* what;
        std::unique_ptr<p::OpenCountingGroups> fill;  // asked for again and again while answered
        int answered;
        std::unique_ptr<p::OpenCountingGroups> next;  // refused once the channel is full
    };
    std::vector<Case> cases;
    cases.push_back({"groups of two", request(every), 4, request({0})});
    cases.push_back({"leaders alone", request(every, 0x0043003C, 0), 8, request({0}, 0x0043003C, 0)});
    cases.push_back({"an odd fill", request({0, 1, 2}), 133, request({0, 1})});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<int>> held(static_cast<std::size_t>(c.answered));
        for (std::vector<int>& kept : held) {
            ASSERT_TRUE(take(*c.fill, kept));
        }
        opens().calls.clear();
        std::vector<int> refused;
        EXPECT_FALSE(take(*c.next, refused));
        EXPECT_TRUE(refused.empty());
        EXPECT_TRUE(opens().calls.empty()) << "an event was opened for a refused request";
        // One refusal only: the channel is in step for the next request.
        const p::Bare probe{p::Op::CloseDevice};
        ASSERT_TRUE(send(&probe, sizeof probe));
        p::Reply reply;
        ASSERT_EQ(::recv(fd, &reply, sizeof reply, 0), static_cast<ssize_t>(sizeof reply));

        // What the window closes no longer counts.
        closeAll(held.back());
        std::vector<int> again;
        EXPECT_TRUE(take(*c.fill, again));
        closeAll(again);
        for (std::vector<int>& kept : held) {
            closeAll(kept);
        }
    }

    // A full channel leaves another one its own share.
    std::vector<std::vector<int>> held(4);
    for (std::vector<int>& kept : held) {
        ASSERT_TRUE(take(*request(every), kept));
    }
    close();
    openChannel();
    std::vector<int> fresh;
    EXPECT_TRUE(take(*request(every), fresh));
    closeAll(fresh);
    for (std::vector<int>& kept : held) {
        closeAll(kept);
    }
}

TEST_F(CountingGroupsAnswerTest, ALeaderAloneComesWithoutAMember) {
    ASSERT_TRUE(send(request({5, 6}, 0x0043003C, 0).get(), sizeof(p::OpenCountingGroups)));
    const Received got = receive();
    EXPECT_EQ(got.reply.result, 1);
    EXPECT_EQ(got.reply.count, 2u);
    EXPECT_EQ(got.descriptors.size(), 2u);
    EXPECT_EQ(opens().calls.size(), 2u);
    for (int received : got.descriptors) {
        ::close(received);
    }
}

}  // namespace

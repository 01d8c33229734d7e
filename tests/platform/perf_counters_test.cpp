// The perf-events path through a scripted kernel: which events the register writes open, what the user
// reads for each refusal, and how readings come back (RDPMC on the mapped page, read(2) of the group).
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "contract/helper_protocol.h"
#include "platform/affinity.h"
#include "platform/perf_counters.h"
#include "platform/perf_events.h"
#include "platform/processor.h"

namespace {

using platform::PerfCounters;

struct AttributeCase {
    std::uint32_t word;
    std::uint64_t config;
    unsigned excludeUser, excludeKernel, disabled;
};

TEST(PerfEvents, EventSelectWordsBecomeTheKernelsGenericEvents) {
    const AttributeCase cases[] = {
        {0x0043003C, PERF_COUNT_HW_CPU_CYCLES, 0, 0, 0},    // both modes
        {0x004300C0, PERF_COUNT_HW_INSTRUCTIONS, 0, 0, 0},  //
        {0x0041003C, PERF_COUNT_HW_CPU_CYCLES, 0, 1, 0},    // user mode only
        {0x004200C0, PERF_COUNT_HW_INSTRUCTIONS, 1, 0, 0},  // OS mode only
        {0x0040003C, PERF_COUNT_HW_CPU_CYCLES, 1, 1, 0},    // neither: counts nothing, as the register
        {0x000300C0, PERF_COUNT_HW_INSTRUCTIONS, 0, 0, 1},  // EN clear
    };
    for (const AttributeCase& c : cases) {
        const std::optional<perf_event_attr> attr = platform::eventAttributes(c.word);
        ASSERT_TRUE(attr) << std::hex << c.word;
        EXPECT_EQ(attr->type, PERF_TYPE_HARDWARE);
        EXPECT_EQ(attr->size, sizeof(perf_event_attr));
        EXPECT_EQ(attr->config, c.config);
        EXPECT_EQ(attr->exclude_user, c.excludeUser) << std::hex << c.word;
        EXPECT_EQ(attr->exclude_kernel, c.excludeKernel) << std::hex << c.word;
        EXPECT_EQ(attr->exclude_hv, c.excludeKernel) << std::hex << c.word;
        EXPECT_EQ(attr->disabled, c.disabled) << std::hex << c.word;
        EXPECT_EQ(attr->read_format,
                  PERF_FORMAT_GROUP | PERF_FORMAT_TOTAL_TIME_ENABLED | PERF_FORMAT_TOTAL_TIME_RUNNING);
        EXPECT_EQ(attr->sample_period, 0u);  // counting, never sampling
        EXPECT_EQ(attr->pinned, 0u);         // shared fairly with perf and the watchdog
    }
    // Anything but the two events with unit mask 0 and the USR, OS and EN bits has no counterpart.
    for (const std::uint32_t word :
         {0x0043002Eu, 0x0043013Cu, 0x0047003Cu, 0x0053003Cu, 0x0143003Cu, 0x00C3003Cu, 0x0063003Cu, 0x0u}) {
        EXPECT_FALSE(platform::eventAttributes(word)) << std::hex << word;
    }
}

TEST(PerfEvents, EachRefusalSaysWhatToDo) {
    const std::pair<int, const char*> cases[] = {
        {ENOENT, "no hardware performance counters"},
        {ENODEV, "no performance counters on processor 3"},
        {EOPNOTSUPP, "cannot count this way"},
        {EACCES, "sudo sysctl kernel.perf_event_paranoid=0"},
        {EPERM, "sudo sysctl kernel.perf_event_paranoid=0"},
        {EBUSY, "held by another program"},
        {EINVAL, "too few performance counters"},
        {EMFILE, "Too many open files"},
        {EIO, "refused to count the events of processor 3: Input/output error"},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_NE(platform::openRefusal(error, 3).find(text), std::string::npos)
            << error << ": " << platform::openRefusal(error, 3);
    }
    EXPECT_NE(platform::openRefusal(ENOENT, 0).find("kvt-sim"), std::string::npos);
}

// The window's refusals say to press Start again; a run without a window has no Start and says its own.
TEST(PerfEvents, ARefusalTellsHowToTryAgainInTheProgramsOwnWords) {
    EXPECT_EQ(platform::openRefusal(EBUSY, 2),
              "The performance counters of processor 2 are held by another program for itself alone.\n"
              "End that program and press Start again.");
    EXPECT_NE(platform::openRefusal(EOPNOTSUPP, 2)
                  .find("\nCheck both User mode and OS mode and press Start again."),
              std::string::npos);
    platform::setTryAgainWords(
        {"Count both modes (without --no-user or --no-os)", "start kvt --headless again"});
    EXPECT_EQ(platform::openRefusal(EBUSY, 2),
              "The performance counters of processor 2 are held by another program for itself alone.\n"
              "End that program and start kvt --headless again.");
    EXPECT_NE(platform::openRefusal(EOPNOTSUPP, 2)
                  .find("\nCount both modes (without --no-user or --no-os) and start kvt --headless again."),
              std::string::npos);
    platform::setTryAgainWords({});
}

// A kernel whose answers the test scripts; it records every call.
class FakeKernel final : public platform::PerfKernel {
  public:
    struct Event {
        perf_event_attr attr{};
        int cpu = -1;
        int group = -1;
        bool open = true;
        std::uint64_t count = 0;
        perf_event_mmap_page page{};
    };

    int open(const perf_event_attr& attr, int pid, int cpu, int groupFd, unsigned long flags) override {
        calls.push_back("open cpu " + std::to_string(cpu) + " group " + std::to_string(groupFd));
        EXPECT_EQ(pid, -1);
        EXPECT_NE(flags & PERF_FLAG_FD_CLOEXEC, 0u);
        if (!refusals.empty()) {
            const int error = refusals.front();
            refusals.erase(refusals.begin());
            if (error != 0) {
                return -error;
            }
        }
        if (const auto refused = refusedOn.find(cpu); refused != refusedOn.end()) {
            return -refused->second;
        }
        return create(attr, cpu, groupFd);
    }
    // An event as the kernel makes it, for whoever may open it.
    int create(const perf_event_attr& attr, int cpu, int groupFd) {
        const int fd = next++;
        Event& e = events[fd];
        e.attr = attr;
        e.cpu = cpu;
        e.group = groupFd;
        std::memset(&e.page, 0, sizeof e.page);
        return fd;
    }
    int ioctl(int fd, unsigned long request, unsigned long argument) override {
        calls.push_back(std::string(request == PERF_EVENT_IOC_RESET ? "reset " : "ioctl ") +
                        std::to_string(fd) + (argument == PERF_IOC_FLAG_GROUP ? " group" : ""));
        if (request == PERF_EVENT_IOC_RESET) {
            for (auto& [other, e] : events) {
                if (other == fd || (argument == PERF_IOC_FLAG_GROUP && e.group == fd)) {
                    e.count = 0;
                }
            }
        }
        return 0;
    }
    const perf_event_mmap_page* map(int fd) override { return mapping ? &events[fd].page : nullptr; }
    void unmap(const perf_event_mmap_page* /*page*/) override { ++unmapped; }
    long read(int fd, void* buffer, std::size_t size) override {
        ++reads;
        if (readResult <= 0) {
            return readResult;
        }
        std::vector<std::uint64_t> words{0, enabled, running};
        for (auto& [other, e] : events) {
            if (e.open && (other == fd || e.group == fd)) {
                words.push_back(e.count);
            }
        }
        words[0] = words.size() - 3;
        const std::size_t bytes = words.size() * 8;
        EXPECT_GE(size, bytes);
        std::memcpy(buffer, words.data(), bytes);
        return static_cast<long>(bytes);
    }
    void close(int fd) override {
        calls.push_back("close " + std::to_string(fd));
        events[fd].open = false;
    }
    std::uint64_t rdpmc(std::uint32_t counter) override {
        ++rdpmcs;
        if (duringRdpmc) {
            duringRdpmc(counter);
        }
        return hardware[counter];
    }

    std::map<int, Event> events;
    std::vector<std::string> calls;
    std::vector<int> refusals;     // errors for the next opens; 0 lets one succeed
    std::map<int, int> refusedOn;  // processor -> the error of every open there
    bool mapping = true;
    long readResult = 1;
    std::uint64_t enabled = 1000;
    std::uint64_t running = 1000;
    std::uint64_t hardware[2] = {0, 0};
    std::function<void(std::uint32_t)> duringRdpmc;
    int next = 10;
    int reads = 0;
    int rdpmcs = 0;
    int unmapped = 0;
};

class FixedPlacement final : public platform::ThreadPlacement {
  public:
    int currentProcessor() override { return 5; }
    int affinity(platform::ProcessorSet& allowed) override {
        allowed = {5};
        return 0;
    }
    int setAffinity(const platform::ProcessorSet&) override { return 0; }
    bool online(int) override { return true; }
};

// The privileged helper: it opens on the same kernel what it is asked for, or answers nothing.
class FakeHelper final : public platform::PerfHelper {
  public:
    struct Ask {
        std::vector<int> processors;
        std::uint32_t leader, member;
        bool operator==(const Ask&) const = default;
    };
    explicit FakeHelper(FakeKernel& kernel) : kernel_(kernel) {}

    std::optional<std::vector<platform::PerfGroup>> openGroups(const std::vector<int>& processors,
                                                               std::uint32_t leader,
                                                               std::uint32_t member) override {
        asked.push_back({processors, leader, member});
        if (!answers) {
            return std::nullopt;
        }
        std::vector<platform::PerfGroup> groups;
        for (int cpu : processors) {
            platform::PerfGroup group;
            group.processor = cpu;
            if (const auto refused = refusedOn.find(cpu); refused != refusedOn.end()) {
                group.error = refused->second;
            } else {
                group.leader = kernel_.create(*platform::eventAttributes(leader), cpu, -1);
                group.member =
                    member != 0 ? kernel_.create(*platform::eventAttributes(member), cpu, group.leader) : -1;
            }
            groups.push_back(group);
        }
        if (reversed) {
            std::reverse(groups.begin(), groups.end());
        }
        return groups;
    }

    std::vector<Ask> asked;
    bool answers = true;
    bool reversed = false;  // a reply out of order
    std::map<int, int> refusedOn;

  private:
    FakeKernel& kernel_;
};

std::vector<int> openEvents(const FakeKernel& kernel) {
    std::vector<int> open;
    for (const auto& [fd, e] : kernel.events) {
        if (e.open) {
            open.push_back(fd);
        }
    }
    return open;
}

// This process opens what the kernel lets it; only the processors refused for want of permission go to the
// helper, in one request, and what the helper cannot give stays the kernel's own refusal.
TEST(PerfEvents, CountingGroupsAreOpenedHereWhereAllowedAndThroughTheHelperWhereNot) {
    struct Case {
        const char* what;
        bool helper;
        bool answers;
        bool reversed;
        std::vector<int> errors;  // per processor 0-3
        std::vector<bool> byHelper;
        std::size_t asks;
    };
    const Case cases[] = {
        {"the helper opens the refused ones",
         true,
         true,
         false,
         {0, 0, ENODEV, 0},
         {false, true, false, true},
         1},
        {"no helper", false, false, false, {0, EACCES, ENODEV, EPERM}, {false, false, false, false}, 0},
        {"the helper cannot be had",
         true,
         false,
         false,
         {0, EACCES, ENODEV, EPERM},
         {false, false, false, false},
         1},
        {"a reply out of order",
         true,
         true,
         true,
         {0, EACCES, ENODEV, EPERM},
         {false, false, false, false},
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        FakeKernel kernel;
        kernel.refusedOn = {{1, EACCES}, {2, ENODEV}, {3, EPERM}};
        FakeHelper helper(kernel);
        helper.answers = c.answers;
        helper.reversed = c.reversed;
        const std::vector<platform::PerfGroup> groups = platform::openCountingGroups(
            kernel, c.helper ? &helper : nullptr, {0, 1, 2, 3}, 0x0043003C, 0x004300C0);
        ASSERT_EQ(groups.size(), 4u);
        std::size_t opened = 0;
        for (int cpu = 0; cpu < 4; ++cpu) {
            const platform::PerfGroup& g = groups[static_cast<std::size_t>(cpu)];
            EXPECT_EQ(g.processor, cpu);
            EXPECT_EQ(g.error, c.errors[static_cast<std::size_t>(cpu)]) << cpu;
            EXPECT_EQ(g.byHelper, c.byHelper[static_cast<std::size_t>(cpu)]) << cpu;
            if (g.error == 0) {
                ASSERT_GE(g.leader, 0);
                ASSERT_GE(g.member, 0);
                EXPECT_EQ(kernel.events[g.leader].cpu, cpu);
                EXPECT_EQ(kernel.events[g.leader].attr.config, PERF_COUNT_HW_CPU_CYCLES);
                EXPECT_EQ(kernel.events[g.member].group, g.leader);
                EXPECT_EQ(kernel.events[g.member].attr.config, PERF_COUNT_HW_INSTRUCTIONS);
                opened += 2;
            } else {
                EXPECT_EQ(g.leader, -1);
                EXPECT_EQ(g.member, -1);
            }
        }
        ASSERT_EQ(helper.asked.size(), c.asks);
        if (c.asks == 1) {
            EXPECT_EQ(helper.asked[0], (FakeHelper::Ask{{1, 3}, 0x0043003C, 0x004300C0}));
        }
        // Nothing open but what the groups hold: a reply out of order is closed whole.
        EXPECT_EQ(openEvents(kernel).size(), opened);
        platform::closeCountingGroups(kernel, groups);
        EXPECT_TRUE(openEvents(kernel).empty());
    }
}

TEST(PerfEvents, AGroupIsOpenedWholeOrNotAtAll) {
    FakeKernel kernel;
    FakeHelper helper(kernel);
    // The member refused: the leader goes too.
    kernel.refusals = {0, EBUSY};
    std::vector<platform::PerfGroup> groups =
        platform::openCountingGroups(kernel, &helper, {7}, 0x0043003C, 0x004300C0);
    EXPECT_EQ(groups[0].error, EBUSY);
    EXPECT_EQ(groups[0].leader, -1);
    EXPECT_TRUE(openEvents(kernel).empty());
    EXPECT_TRUE(helper.asked.empty());
    // A leader alone; and words with no event here, which reach neither the kernel nor the helper.
    groups = platform::openCountingGroups(kernel, &helper, {7}, 0x0043003C, 0);
    EXPECT_EQ(groups[0].error, 0);
    EXPECT_EQ(groups[0].member, -1);
    platform::closeCountingGroups(kernel, groups);
    kernel.calls.clear();
    for (const auto& [leader, member] :
         {std::pair{0x0043002Eu, 0x004300C0u}, std::pair{0x0043003Cu, 0x005300C0u},
          std::pair{0u, 0x004300C0u}, std::pair{0x0043003Cu, 0x0043013Cu}}) {
        groups = platform::openCountingGroups(kernel, &helper, {7, 8}, leader, member);
        ASSERT_EQ(groups.size(), 2u);
        EXPECT_EQ(groups[0].error, EINVAL) << std::hex << leader << " " << member;
        EXPECT_EQ(groups[1].error, EINVAL);
    }
    EXPECT_TRUE(kernel.calls.empty());
    EXPECT_TRUE(helper.asked.empty());
}

class PerfCountersTest : public ::testing::Test {
  protected:
    void arm() {
        ASSERT_EQ(counters.writeMsr(contract::IA32_PERFEVTSEL0, 0x0043003C), 1);
        ASSERT_EQ(counters.writeMsr(contract::IA32_PERFEVTSEL1, 0x004300C0), 1);
    }
    // Grants RDPMC on an event's page: the kernel's offset and the hardware counter's index.
    void grant(int fd, std::uint32_t index, std::int64_t offset, std::uint16_t width = 48) {
        perf_event_mmap_page& page = kernel.events[fd].page;
        page.cap_user_rdpmc = 1;
        page.index = index;
        page.offset = offset;
        page.pmc_width = width;
        page.time_enabled = 500;
        page.time_running = 500;
    }

    FakeKernel kernel;
    FixedPlacement placement;
    PerfCounters counters{kernel, placement};
};

TEST_F(PerfCountersTest, StartOpensAGroupOnTheThreadsProcessorAndStopClosesIt) {
    arm();
    ASSERT_EQ(kernel.events.size(), 2u);
    EXPECT_EQ(kernel.events[10].attr.config, PERF_COUNT_HW_CPU_CYCLES);
    EXPECT_EQ(kernel.events[11].attr.config, PERF_COUNT_HW_INSTRUCTIONS);
    // The member joins the leader's group, and the group is reset so both count from the same instant.
    EXPECT_EQ(kernel.calls,
              (std::vector<std::string>{"open cpu 5 group -1", "open cpu 5 group 10", "reset 10 group"}));
    EXPECT_EQ(counters.processor(), 5);

    kernel.calls.clear();
    // Stop's four writes: each event closed before its counter is zeroed; a zeroed closed counter is fine.
    EXPECT_EQ(counters.writeMsr(contract::IA32_PERFEVTSEL0, 0), 1);
    EXPECT_EQ(counters.writeMsr(contract::IA32_PMC0, 0), 1);
    EXPECT_EQ(counters.writeMsr(contract::IA32_PERFEVTSEL1, 0), 1);
    EXPECT_EQ(counters.writeMsr(contract::IA32_PMC1, 0), 1);
    EXPECT_EQ(kernel.calls, (std::vector<std::string>{"close 10", "close 11"}));
    EXPECT_EQ(kernel.unmapped, 2);
    EXPECT_FALSE(counters.open(0));
    EXPECT_FALSE(counters.open(1));
}

TEST_F(PerfCountersTest, ZeroToAnOpenCounterResetsItAndWritesWithoutACounterpartFail) {
    arm();
    kernel.calls.clear();
    EXPECT_EQ(counters.writeMsr(contract::IA32_PMC1, 0), 1);
    EXPECT_EQ(kernel.calls, (std::vector<std::string>{"reset 11"}));
    EXPECT_EQ(counters.writeMsr(contract::IA32_PMC1, 5), 0);  // a count cannot be set, only restarted
    EXPECT_EQ(counters.writeMsr(0x38F, 1), 0);                // a register with no event
    EXPECT_EQ(counters.writeMsr(contract::IA32_PERFEVTSEL0, 0x0043002E), 0);  // an event the kernel lacks
    EXPECT_EQ(counters.writeMsr(contract::IA32_PERFEVTSEL0, 0x10043003Cull), 0);
    counters.closeAll();
    // Counter 1 counts only in counter 0's group.
    EXPECT_EQ(counters.writeMsr(contract::IA32_PERFEVTSEL1, 0x004300C0), 0);
}

TEST_F(PerfCountersTest, ARefusedEventSaysWhyAndLeavesNothingOpen) {
    ASSERT_EQ(counters.writeMsr(contract::IA32_PERFEVTSEL0, 0x0043003C), 1);
    kernel.refusals = {EBUSY};
    try {
        counters.writeMsr(contract::IA32_PERFEVTSEL1, 0x004300C0);
        FAIL() << "no refusal";
    } catch (const platform::PerfError& error) {
        EXPECT_EQ(std::string(error.what()), platform::openRefusal(EBUSY, 5));
    }
    EXPECT_FALSE(counters.open(1));
    counters.writeMsr(contract::IA32_PERFEVTSEL0, 0);
    for (const auto& [fd, e] : kernel.events) {
        EXPECT_FALSE(e.open) << fd;
    }
    kernel.refusals = {ENOENT};
    EXPECT_THROW(counters.writeMsr(contract::IA32_PERFEVTSEL0, 0x0043003C), platform::PerfError);
}

// Where the kernel does not let the window count every program, Start's events come from the helper: the
// leader alone at the first write, the whole group anew at the second (the window may not add a member to
// the helper's leader), and the readings come from them as from the window's own.
TEST_F(PerfCountersTest, WhereTheKernelRefusesTheWindowTheHelperOpensStartsGroup) {
    kernel.refusedOn[5] = EACCES;
    kernel.mapping = false;
    FakeHelper helper(kernel);
    PerfCounters helped(kernel, placement, &helper);
    ASSERT_EQ(helped.writeMsr(contract::IA32_PERFEVTSEL0, 0x0043003C), 1);
    ASSERT_EQ(helped.writeMsr(contract::IA32_PERFEVTSEL1, 0x004300C0), 1);
    EXPECT_EQ(helper.asked,
              (std::vector<FakeHelper::Ask>{{{5}, 0x0043003C, 0}, {{5}, 0x0043003C, 0x004300C0}}));
    ASSERT_EQ(openEvents(kernel), (std::vector<int>{11, 12}));  // the first leader closed
    EXPECT_EQ(kernel.events[12].group, 11);
    EXPECT_EQ(kernel.calls.back(), "reset 11 group");
    kernel.events[11].count = 40;
    kernel.events[12].count = 30;
    EXPECT_EQ(helped.readPmc(0), 40u);
    EXPECT_EQ(helped.readPmc(1), 30u);
    helped.closeAll();
    EXPECT_TRUE(openEvents(kernel).empty());

    // What the helper's kernel refuses is what the user reads; with no helper, the window's own refusal.
    helper.refusedOn[5] = ENODEV;
    try {
        helped.writeMsr(contract::IA32_PERFEVTSEL0, 0x0043003C);
        FAIL() << "no refusal";
    } catch (const platform::PerfError& error) {
        EXPECT_EQ(std::string(error.what()), platform::openRefusal(ENODEV, 5));
    }
    try {
        counters.writeMsr(contract::IA32_PERFEVTSEL0, 0x0043003C);
        FAIL() << "no refusal";
    } catch (const platform::PerfError& error) {
        EXPECT_EQ(std::string(error.what()), platform::openRefusal(EACCES, 5));
    }
    EXPECT_TRUE(openEvents(kernel).empty());
}

TEST_F(PerfCountersTest, ReadTheGroupGivesBothCountsOfOneReadingModulo2To40) {
    kernel.mapping = false;
    arm();
    const int before = kernel.reads;
    kernel.events[10].count = (std::uint64_t{7} << 40) + 123;  // past 2^40: only the low 40 bits
    kernel.events[11].count = 456;
    EXPECT_EQ(counters.readPmc(0), 123u);
    kernel.events[11].count = 999;  // after the reading: counter 1 gives the value read with counter 0
    EXPECT_EQ(counters.readPmc(1), 456u);
    EXPECT_EQ(kernel.reads - before, 1);
    EXPECT_FALSE(counters.readByRdpmc());
    // Read alone, counter 1 takes a reading of its own.
    EXPECT_EQ(counters.readPmc(1), 999u);
    EXPECT_EQ(kernel.reads - before, 2);
}

TEST_F(PerfCountersTest, RdpmcOnTheMappedPageAddsTheKernelsOffsetToTheSignExtendedCounter) {
    arm();
    const int reads = kernel.reads;
    grant(10, 1, 1000);
    grant(11, 2, (std::int64_t{3} << 40) + 5);
    // A 48-bit counter with its top bit set is negative: the kernel's offset makes up the difference.
    kernel.hardware[0] = (std::uint64_t{1} << 47) + 0x10;
    kernel.hardware[1] = 0x20;
    const std::uint64_t cycles = 1000 + static_cast<std::uint64_t>(-(std::int64_t{1} << 47) + 0x10);
    EXPECT_EQ(counters.readPmc(0), cycles & ((std::uint64_t{1} << 40) - 1));
    EXPECT_EQ(counters.readPmc(1), 0x25u);
    EXPECT_TRUE(counters.readByRdpmc());
    EXPECT_EQ(kernel.reads, reads);  // no system call
}

TEST_F(PerfCountersTest, RdpmcReadsAgainWhenThePageChangedUnderIt) {
    arm();
    grant(10, 1, 100);
    grant(11, 2, 0);
    kernel.hardware[0] = 50;
    int changes = 0;
    kernel.duringRdpmc = [&](std::uint32_t counter) {
        // The kernel updates the page while the first reading is under way.
        if (counter == 0 && changes++ == 0) {
            kernel.events[10].page.lock += 2;
            kernel.events[10].page.offset = 200;
        }
    };
    EXPECT_EQ(counters.readPmc(0), 250u);
    EXPECT_EQ(changes, 2);
}

TEST_F(PerfCountersTest, AnEventOffTheHardwareOrARefusedRdpmcIsReadThroughTheKernel) {
    arm();
    kernel.events[10].count = 77;
    grant(10, 0, 0);  // index 0: not on a hardware counter now
    grant(11, 2, 0);
    EXPECT_EQ(counters.readPmc(0), 77u);
    EXPECT_FALSE(counters.readByRdpmc());
    grant(10, 1, 0);
    kernel.duringRdpmc = [](std::uint32_t) { throw platform::PrivilegedInstruction(); };
    EXPECT_EQ(counters.readPmc(0), 77u);
    EXPECT_FALSE(counters.readByRdpmc());
}

TEST_F(PerfCountersTest, ATickWhoseGroupWasSharedSaysSoAndTheNextIsJudgedAfresh) {
    kernel.mapping = false;
    kernel.enabled = 1'000'000;
    kernel.running = 900'000;  // off the hardware before the run: not this run's sharing
    arm();
    kernel.events[10].count = 10;
    EXPECT_EQ(counters.readPmc(0), 10u);
    kernel.enabled = 2'000'000;
    kernel.running = 1'890'000;  // 10 us more: the page's and read(2)'s times may differ so much
    EXPECT_EQ(counters.readPmc(0), 10u);
    kernel.enabled = 3'000'000;
    kernel.running = 2'880'000;  // 10 us again, and no more: still not shared
    EXPECT_EQ(counters.readPmc(0), 10u);
    kernel.enabled = 4'000'000;
    kernel.running = 2'879'999;  // a whole slice off the hardware since the last reading
    EXPECT_THROW(counters.readPmc(0), platform::CountersSharedError);
    kernel.enabled = 5'000'000;
    kernel.running = 3'879'999;
    EXPECT_EQ(counters.readPmc(0), 10u);
    EXPECT_STREQ(platform::CountersSharedError().what(), platform::CountersShared);
}

TEST_F(PerfCountersTest, EventsThatStopCountingSaySoAtEachReading) {
    kernel.mapping = false;
    arm();
    for (const long result : {0L, static_cast<long>(-ENODEV)}) {
        kernel.readResult = result;
        try {
            counters.readPmc(0);
            FAIL() << result;
        } catch (const platform::PerfError& error) {
            EXPECT_NE(std::string(error.what()).find("Processor 5 stopped counting"), std::string::npos);
        }
    }
    // Stop still closes them.
    EXPECT_EQ(counters.writeMsr(contract::IA32_PERFEVTSEL0, 0), 1);
    EXPECT_EQ(counters.writeMsr(contract::IA32_PERFEVTSEL1, 0), 1);
    EXPECT_FALSE(kernel.events[10].open);
    EXPECT_FALSE(kernel.events[11].open);
}

TEST_F(PerfCountersTest, ReadingsWithoutEventsAreZeroAndOnlyTwoCountersExist) {
    EXPECT_EQ(counters.readPmc(0), 0u);
    EXPECT_EQ(counters.readPmc(1), 0u);
    EXPECT_THROW(counters.readPmc(2), platform::PrivilegedInstruction);
}

}  // namespace

// Who opens a sensor event: this process where the kernel lets it, the helper for what the kernel refuses it
// for want of permission, never the helper for energy; and the kernel's refusal stands whenever the helper
// gives nothing usable, with nothing the helper sent left open.
#include "platform/sensor_events.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The kernel as a table: each (type, processor) opens a new descriptor number unless an errno is scripted.
class ScriptedKernel final : public platform::PerfKernel {
  public:
    struct Open {
        std::uint32_t type;
        std::uint64_t config;
        int pid;
        int cpu;
        int group;
        unsigned long flags;
    };
    int open(const perf_event_attr& attr, int pid, int cpu, int groupFd, unsigned long flags) override {
        opens.push_back({attr.type, attr.config, pid, cpu, groupFd, flags});
        if (const auto found = refused.find({attr.type, cpu}); found != refused.end()) {
            return -found->second;
        }
        return next++;
    }
    int ioctl(int, unsigned long, unsigned long) override { return -EINVAL; }
    const perf_event_mmap_page* map(int) override { return nullptr; }
    void unmap(const perf_event_mmap_page*) override {}
    long read(int, void*, std::size_t) override { return -EINVAL; }
    void close(int fd) override { closed.push_back(fd); }
    std::uint64_t rdpmc(std::uint32_t) override { return 0; }

    std::map<std::pair<std::uint32_t, int>, int> refused;  // (type, processor) -> errno
    std::vector<Open> opens;
    std::vector<int> closed;
    int next = 100;
};

class ScriptedHelper final : public platform::PerfHelper {
  public:
    std::optional<std::vector<platform::PerfGroup>> openGroups(const std::vector<int>&, std::uint32_t,
                                                               std::uint32_t) override {
        return std::nullopt;
    }
    std::optional<std::vector<platform::OpenedEvent>> openSensorEvents(
        const std::vector<platform::SensorEventAsk>& asks) override {
        asked.push_back(asks);
        return answer;
    }
    std::vector<std::vector<platform::SensorEventAsk>> asked;
    std::optional<std::vector<platform::OpenedEvent>> answer;
};

constexpr std::uint32_t Msr = 10;
constexpr std::uint32_t Core = 21;
constexpr std::uint32_t Power = 23;

platform::PmuEvents described() {
    platform::PmuEvents events;
    events.events = {
        {"msr", "aperf", Msr, 1, 1.0, "", platform::EventScope::Processor, {}},
        {"msr", "mperf", Msr, 2, 1.0, "", platform::EventScope::Processor, {}},
        {"cstate_core", "c6-residency", Core, 0x200, 1.0, "", platform::EventScope::Core, {0, 1}},
        {"power", "energy-pkg", Power, 2, 2.3e-10, "Joules", platform::EventScope::Package, {0}},
    };
    return events;
}

platform::SensorEventAsk ask(const char* pmu, const char* event, int processor) {
    platform::SensorEventAsk a;
    EXPECT_TRUE(platform::knownPlace(pmu, event, a)) << pmu << "/" << event;
    a.processor = processor;
    return a;
}

bool same(const platform::SensorEventAsk& a, const platform::SensorEventAsk& b) {
    return a.pmu == b.pmu && a.event == b.event && a.processor == b.processor;
}

TEST(SensorEvents, OpensItselfWhatTheKernelLetsItCpuWideAloneWithTheDescribedTypeAndConfig) {
    ScriptedKernel kernel;
    ScriptedHelper helper;
    const std::vector<platform::SensorEventAsk> asks = {
        ask("msr", "aperf", 3), ask("cstate_core", "c6-residency", 1), ask("power", "energy-pkg", 0)};
    const std::vector<platform::OpenedEvent> opened =
        platform::openSensorEvents(kernel, &helper, described(), asks);
    ASSERT_EQ(opened.size(), 3u);
    for (std::size_t i = 0; i < opened.size(); ++i) {
        EXPECT_EQ(opened[i].fd, 100 + static_cast<int>(i));
        EXPECT_EQ(opened[i].error, 0);
        EXPECT_FALSE(opened[i].byHelper);
    }
    EXPECT_TRUE(helper.asked.empty());
    ASSERT_EQ(kernel.opens.size(), 3u);
    const std::pair<std::uint32_t, std::uint64_t> attributes[] = {{Msr, 1}, {Core, 0x200}, {Power, 2}};
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(kernel.opens[i].type, attributes[i].first);
        EXPECT_EQ(kernel.opens[i].config, attributes[i].second);
        EXPECT_EQ(kernel.opens[i].pid, -1);
        EXPECT_EQ(kernel.opens[i].cpu, asks[i].processor);
        EXPECT_EQ(kernel.opens[i].group, -1);
        EXPECT_EQ(kernel.opens[i].flags, static_cast<unsigned long>(PERF_FLAG_FD_CLOEXEC));
    }
    platform::closeSensorEvents(kernel, opened);
    EXPECT_EQ(kernel.closed, (std::vector<int>{100, 101, 102}));
}

// Refused for want of permission (EACCES, EPERM): asked of the helper in one request, in order, and its
// answers put in their places. Energy stays refused; so does an event the kernel refuses for another reason,
// and one the PMUs' description lacks is refused without asking anyone.
TEST(SensorEvents, AsksTheHelperForWhatTheKernelRefusesForWantOfPermissionButNeverEnergy) {
    ScriptedKernel kernel;
    kernel.refused = {{{Msr, 0}, EACCES}, {{Core, 0}, EPERM}, {{Power, 0}, EACCES}, {{Msr, 1}, ENODEV}};
    ScriptedHelper helper;
    helper.answer = std::vector<platform::OpenedEvent>{{7, 0, true}, {-1, EBUSY, true}};
    const std::vector<platform::SensorEventAsk> asks = {
        ask("msr", "aperf", 0), ask("power", "energy-pkg", 0),
        ask("msr", "mperf", 1), ask("cstate_core", "c6-residency", 0),
        ask("msr", "aperf", 2), ask("msr", "tsc", 2),
    };
    const std::vector<platform::OpenedEvent> opened =
        platform::openSensorEvents(kernel, &helper, described(), asks);
    ASSERT_EQ(helper.asked.size(), 1u);
    ASSERT_EQ(helper.asked[0].size(), 2u);
    EXPECT_TRUE(same(helper.asked[0][0], asks[0]));
    EXPECT_TRUE(same(helper.asked[0][1], asks[3]));
    struct Expected {
        int fd;
        int error;
        bool byHelper;
    };
    const Expected expected[] = {
        {7, 0, true},         // granted by the helper
        {-1, EACCES, false},  // energy: the kernel's refusal, never the helper's to open
        {-1, ENODEV, false},  // refused for another reason than permission
        {-1, EBUSY, true},    // the helper's kernel refused it
        {100, 0, false},      // opened here
        {-1, ENOENT, false},  // tsc: not in the PMUs' description
    };
    ASSERT_EQ(opened.size(), std::size(expected));
    for (std::size_t i = 0; i < opened.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(opened[i].fd, expected[i].fd);
        EXPECT_EQ(opened[i].error, expected[i].error);
        EXPECT_EQ(opened[i].byHelper, expected[i].byHelper);
    }
    EXPECT_EQ(kernel.opens.size(), 5u) << "an event without a description reached the kernel";
}

// No helper, a helper that gives nothing, or one whose answer is not one event per ask: the kernel's own
// refusals stand, and every descriptor such an answer carried is closed.
TEST(SensorEvents, TheKernelsRefusalStandsWhenTheHelperGivesNothingUsable) {
    struct Case {
        const char* what;
        bool helper;
        std::optional<std::vector<platform::OpenedEvent>> answer;
        std::vector<int> closed;
    };
    const Case cases[] = {
        {"no helper", false, std::nullopt, {}},
        {"the helper gives nothing", true, std::nullopt, {}},
        {"one event short", true, std::vector<platform::OpenedEvent>{{7, 0, true}}, {7}},
        {"one event too many",
         true,
         std::vector<platform::OpenedEvent>{{7, 0, true}, {-1, ENODEV, true}, {9, 0, true}},
         {7, 9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ScriptedKernel kernel;
        kernel.refused = {{{Msr, 0}, EACCES}, {{Core, 0}, EPERM}};
        ScriptedHelper helper;
        helper.answer = c.answer;
        const std::vector<platform::OpenedEvent> opened = platform::openSensorEvents(
            kernel, c.helper ? &helper : nullptr, described(),
            {ask("msr", "aperf", 0), ask("cstate_core", "c6-residency", 0), ask("msr", "mperf", 1)});
        ASSERT_EQ(opened.size(), 3u);
        EXPECT_EQ(opened[0].fd, -1);
        EXPECT_EQ(opened[0].error, EACCES);
        EXPECT_FALSE(opened[0].byHelper);
        EXPECT_EQ(opened[1].fd, -1);
        EXPECT_EQ(opened[1].error, EPERM);
        EXPECT_FALSE(opened[1].byHelper);
        EXPECT_EQ(opened[2].fd, 100);
        EXPECT_EQ(kernel.closed, c.closed);
    }
}

}  // namespace

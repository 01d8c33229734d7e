// The one opener and closer of a counting group, through calls the test scripts: whatever makes the calls,
// a group is opened whole or not at all, and closed member first.
#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include "platform/perf_events.h"
#include "platform/perf_group.h"

namespace {

// perf_event_open and close as the opener meets them: each open a new descriptor from 20 up, or the
// errno scripted for the leader or the member; every call written down.
struct Calls {
    std::map<bool, int> refused;  // member? -> errno
    std::vector<std::string> log;
    int next = 20;

    platform::OpenEvent open() {
        return [this](const perf_event_attr& attr, int cpu, int groupFd) {
            log.push_back("open " + std::to_string(attr.config) + " cpu " + std::to_string(cpu) + " group " +
                          std::to_string(groupFd));
            const auto found = refused.find(groupFd >= 0);
            return found != refused.end() ? -found->second : next++;
        };
    }
    platform::CloseEvent close() {
        return [this](int fd) { log.push_back("close " + std::to_string(fd)); };
    }
};

TEST(PerfGroup, OpensTheLeaderThenItsMemberInItsGroupAndNeitherWhenEitherIsRefused) {
    const perf_event_attr cycles = *platform::eventAttributes(0x0043003C);
    const perf_event_attr instructions = *platform::eventAttributes(0x004300C0);
    const std::string openCycles = "open " + std::to_string(PERF_COUNT_HW_CPU_CYCLES) + " cpu 3 group -1";
    const std::string openInstructions =
        "open " + std::to_string(PERF_COUNT_HW_INSTRUCTIONS) + " cpu 3 group 20";
    struct Case {
        const char* what;
        bool withMember;
        std::map<bool, int> refused;
        platform::PerfGroup expected;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {"both", true, {}, {3, 20, 21, 0}, {openCycles, openInstructions}},
        {"a leader alone", false, {}, {3, 20, -1, 0}, {openCycles}},
        {"the leader refused", true, {{false, EACCES}}, {3, -1, -1, EACCES}, {openCycles}},
        {"the member refused",
         true,
         {{true, EBUSY}},
         {3, -1, -1, EBUSY},
         {openCycles, openInstructions, "close 20"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Calls calls;
        calls.refused = c.refused;
        const platform::PerfGroup group =
            platform::openPerfGroup(3, cycles, c.withMember ? std::optional(instructions) : std::nullopt,
                                    calls.open(), calls.close());
        EXPECT_EQ(group.processor, c.expected.processor);
        EXPECT_EQ(group.leader, c.expected.leader);
        EXPECT_EQ(group.member, c.expected.member);
        EXPECT_EQ(group.error, c.expected.error);
        EXPECT_FALSE(group.byHelper);
        EXPECT_EQ(calls.log, c.log);
    }
}

TEST(PerfGroup, ClosesTheMemberBeforeItsLeaderAndOnlyWhatTheGroupHolds) {
    struct Case {
        platform::PerfGroup group;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        {{3, 20, 21, 0}, {"close 21", "close 20"}},
        {{3, 20, -1, 0}, {"close 20"}},
        {{3, -1, -1, EACCES}, {}},
    };
    for (const Case& c : cases) {
        Calls calls;
        platform::closePerfGroup(c.group, calls.close());
        EXPECT_EQ(calls.log, c.log) << c.group.leader << " " << c.group.member;
    }
}

}  // namespace

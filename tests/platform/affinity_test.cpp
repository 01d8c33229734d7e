// Pinning the measuring thread: which processor it keeps, what it gives back, and how each failure reads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/affinity.h"

namespace {

// A thread that runs where the test says, and whose calls fail on request.
class FakePlacement final : public platform::ThreadPlacement {
  public:
    int current = 2;
    platform::ProcessorSet allowed{0, 1, 2, 3};
    int failRead = 0;     // errno of affinity()
    int failCurrent = 0;  // errno of currentProcessor()
    int failSet = 0;      // errno of setAffinity()
    int strayTo = -1;     // the processor the thread is found on after a successful set (-1: where it should)
    int sets = 0;
    platform::ProcessorSet offline;

    int currentProcessor() override {
        if (failCurrent != 0) {
            errno = failCurrent;
            return -1;
        }
        return current;
    }
    int affinity(platform::ProcessorSet& out) override {
        if (failRead != 0) {
            errno = failRead;
            return -1;
        }
        out = allowed;
        return 0;
    }
    int setAffinity(const platform::ProcessorSet& set) override {
        ++sets;
        if (failSet != 0) {
            errno = failSet;
            return -1;
        }
        allowed = set;
        if (strayTo >= 0 && set.size() == 1) {
            current = strayTo;
        } else if (std::find(set.begin(), set.end(), current) == set.end()) {
            current = set.front();  // the kernel moves the thread onto an allowed processor
        }
        return 0;
    }
    bool online(int processor) override {
        return std::find(offline.begin(), offline.end(), processor) == offline.end();
    }
};

TEST(PinnedThread, KeepsTheThreadWhereItRunsAndGivesTheOldAffinityBack) {
    FakePlacement placement;
    {
        platform::PinnedThread pin(placement);
        EXPECT_EQ(pin.processor(), 2);
        EXPECT_EQ(placement.allowed, (platform::ProcessorSet{2}));
        pin.release();
        EXPECT_EQ(placement.allowed, (platform::ProcessorSet{0, 1, 2, 3}));
        placement.allowed = {1};  // as `taskset -c 1` leaves it, after the release: not undone again
        placement.current = 1;
    }
    EXPECT_EQ(placement.allowed, (platform::ProcessorSet{1}));

    {
        platform::PinnedThread pin(placement);  // the only processor allowed is the one measured
        EXPECT_EQ(pin.processor(), 1);
        placement.allowed = {0, 1};
    }
    EXPECT_EQ(placement.allowed, (platform::ProcessorSet{1}));  // the destructor gives it back too
}

// A processor the user chose: kept there whatever the thread ran on or was allowed before (as `taskset -c N`
// would start it), and the affinity before it given back; a choice the system refuses leaves it as it was.
TEST(PinnedThread, KeepsTheThreadOnAChosenProcessorAndGivesTheOldAffinityBack) {
    struct Case {
        const char* name;
        platform::ProcessorSet allowed;
        int chosen;
    };
    const Case cases[] = {
        {"free, another processor", {0, 1, 2, 3}, 0},
        {"free, the one it runs on", {0, 1, 2, 3}, 2},
        {"after taskset -c 2, another one", {2}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlacement placement;
        placement.allowed = c.allowed;
        {
            platform::PinnedThread pin(placement, c.chosen);
            EXPECT_EQ(pin.processor(), c.chosen);
            EXPECT_EQ(placement.allowed, (platform::ProcessorSet{c.chosen}));
            EXPECT_EQ(placement.current, c.chosen);
        }
        EXPECT_EQ(placement.allowed, c.allowed);
    }

    FakePlacement refused;
    refused.failSet = EINVAL;
    try {
        platform::PinnedThread pin(refused, 7);
        ADD_FAILURE() << "pinned on processor " << pin.processor();
    } catch (const platform::AffinityError& error) {
        EXPECT_EQ(std::string(error.what())
                      .rfind("Can't keep the measuring thread on processor 7: Invalid argument.", 0),
                  0u)
            << error.what();
    }
    EXPECT_EQ(refused.allowed, (platform::ProcessorSet{0, 1, 2, 3}));
}

struct FailureCase {
    const char* name;
    void (*arrange)(FakePlacement&);
    std::string message;
};

TEST(PinnedThread, EachFailureSaysWhatFailedAndLeavesTheAffinityAsItWas) {
    const std::string tail =
        ".\nThe counters are read on one processor only; without that the figures would mix processors, so "
        "the run does not start.";
    const FailureCase cases[] = {
        {"affinity unreadable", [](FakePlacement& p) { p.failRead = EFAULT; },
         "Can't read which processors the measuring thread may run on: Bad address" + tail},
        {"processor unknown", [](FakePlacement& p) { p.failCurrent = ENOSYS; },
         "Can't tell which processor the measuring thread runs on: Function not implemented" + tail},
        {"affinity refused", [](FakePlacement& p) { p.failSet = EPERM; },
         "Can't keep the measuring thread on processor 2: Operation not permitted" + tail},
        {"thread elsewhere afterwards", [](FakePlacement& p) { p.strayTo = 1; },
         "Can't keep the measuring thread on processor 2: Resource temporarily unavailable" + tail},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakePlacement placement;
        c.arrange(placement);
        try {
            platform::PinnedThread pin(placement);
            ADD_FAILURE() << "pinned on processor " << pin.processor();
        } catch (const platform::AffinityError& error) {
            EXPECT_EQ(std::string(error.what()), c.message);
        }
        EXPECT_EQ(placement.allowed, (platform::ProcessorSet{0, 1, 2, 3}));
    }
}

TEST(PinnedThread, AReleaseTheSystemRefusesIsReported) {
    FakePlacement placement;
    platform::PinnedThread pin(placement);
    placement.failSet = EINVAL;
    try {
        pin.release();
        ADD_FAILURE() << "the release was refused silently";
    } catch (const platform::AffinityError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "Can't give the measuring thread back the processors it ran on before: Invalid argument");
    }
    placement.failSet = 0;
    const int sets = placement.sets;
    pin.release();  // once released (or failed to), nothing more is given back
    EXPECT_EQ(placement.sets, sets);
}

TEST(PinnedThread, SaysWhereTheThreadWentAndKeepsTheKernelsAffinityWhenItsOwnProcessorsAreGone) {
    FakePlacement placement;
    platform::PinnedThread pin(placement);
    std::string moved;
    EXPECT_TRUE(pin.there(moved));
    placement.current = 3;
    EXPECT_FALSE(pin.there(moved));
    EXPECT_NE(moved.find("moved off processor 2 onto processor 3 from outside"), std::string::npos) << moved;
    placement.offline = {2};
    EXPECT_FALSE(pin.there(moved));
    EXPECT_EQ(moved.find("The measured processor 2 was taken offline."), 0u) << moved;

    // The previous processors all offline: the kernel refuses them, and the widened affinity stays.
    placement.offline = {0, 1, 2, 3};
    placement.failSet = EINVAL;
    EXPECT_NO_THROW(pin.release());
    // One of them still online: the refusal is an error.
    placement.failSet = 0;
    placement.offline = {};
    placement.allowed = {0, 1, 2, 3};
    placement.current = 2;
    platform::PinnedThread second(placement);
    placement.offline = {0, 1, 2};
    placement.failSet = EINVAL;
    EXPECT_THROW(second.release(), platform::AffinityError);
}

}  // namespace

// The simulated machine's kernel under the perf-events path: events count what the simulated processor
// does, the page grants RDPMC, and each KVT_SIM_PERF misbehaviour is what a real kernel does.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "contract/helper_protocol.h"
#include "msr/counter_access.h"
#include "platform/affinity.h"
#include "platform/perf_counters.h"
#include "platform/perf_events.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_perf.h"

namespace {

// Nanoseconds in a second, the unit advanceClock is given.
constexpr std::uint64_t Second = 1'000'000'000;
// The low 40 bits, the width at which the simulated counters wrap.
constexpr std::uint64_t Mask40 = (std::uint64_t{1} << 40) - 1;

class SimPerf : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::resetCounters();
        sim::setPerfMode(sim::PerfMode::Normal);
        // 2.9e9 ticks a second, half of them user cycles and a quarter kernel cycles, 2 instructions each.
        sim::setWorkload(sim::steadyWorkload({0.5, 0.25, 1.0, 2.0}));
    }
    // Events are closed before the counters are reset and the mode returns to Normal, so the next
    // test starts with nothing open.
    void TearDown() override {
        counters.closeAll();
        sim::setPerfMode(sim::PerfMode::Normal);
        sim::resetCounters();
    }
    // modes carries the user and OS bits that the first test's table names, OR-ed with a different
    // low byte for each select; the tests expect PMC0 to count cycles and PMC1 instructions.
    void arm(std::uint32_t modes = 0x00430000) {
        counters.writeMsr(contract::IA32_PERFEVTSEL0, modes | 0x3C);
        counters.writeMsr(contract::IA32_PERFEVTSEL1, modes | 0xC0);
    }

    platform::PerfCounters counters{platform::perfKernel(), platform::threadPlacement()};
};

TEST_F(SimPerf, EventsCountTheProcessorsCyclesAndInstructionsByMode) {
    const std::pair<std::uint32_t, std::uint64_t> modes[] = {
        {0x00430000, 2'175'000'000},  // both: 0.75 of 2.9e9
        {0x00410000, 1'450'000'000},  // user only
        {0x00420000, 725'000'000},    // OS only
        {0x00400000, 0},              // neither
    };
    // Each pass re-arms after closeAll, so the count restarts from zero; instructions are twice
    // the cycles because the workload runs two per cycle.
    for (const auto& [mode, cycles] : modes) {
        arm(mode);
        sim::advanceClock(Second);
        EXPECT_EQ(counters.readPmc(0), cycles) << std::hex << mode;
        EXPECT_EQ(counters.readPmc(1), 2 * cycles) << std::hex << mode;
        // In Normal mode the mapped page grants RDPMC, so the reading takes that path.
        EXPECT_TRUE(counters.readByRdpmc());
        counters.closeAll();
        EXPECT_EQ(sim::openPerfEvents(), 0);
    }
}

TEST_F(SimPerf, RdpmcAndReadAgreeAcrossTheFortyBitWrap) {
    arm();
    // 600 s of 2.175e9 cycles a second pass 2^40 (1.0995e12): the reading is the count modulo 2^40.
    for (int step = 0; step < 6; ++step) {
        sim::advanceClock(100 * Second);
        // Each step adds 100 × 2.175e9 = 2.175e11; the sixth step reaches 1.305e12, which passes
        // 2^40, and reads 1.305e12 - 1,099,511,627,776 = 205,488,372,224.
        const std::uint64_t expected = (static_cast<std::uint64_t>(step + 1) * 217'500'000'000) & Mask40;
        EXPECT_EQ(counters.readPmc(0), expected) << step;
        EXPECT_TRUE(counters.readByRdpmc());
        counters.readPmc(1);
    }
    // Writing 0 to PMC0 succeeds and restarts its count, so one more second reads exactly 2.175e9.
    EXPECT_EQ(counters.writeMsr(contract::IA32_PMC0, 0), 1);
    sim::advanceClock(Second);
    EXPECT_EQ(counters.readPmc(0), 2'175'000'000u);
}

TEST_F(SimPerf, EachMisbehaviourIsWhatTheUserReads) {
    // In Busy mode the refusal probe, which opens a single event, finds nothing, but arm needs
    // both events scheduled and throws the EBUSY refusal text.
    sim::setPerfMode(sim::PerfMode::Busy);
    EXPECT_EQ(msr::perfRefusal(platform::perfKernel(), platform::perfHelper(), 0),
              "");  // a lone event fits; the pair does not
    try {
        arm();
        FAIL() << "the pair was scheduled";
    } catch (const platform::PerfError& error) {
        EXPECT_EQ(std::string(error.what()), platform::openRefusal(EBUSY, 0));
    }
    counters.closeAll();
    // None gives the no-hardware-counters text and Denied the EACCES refusal, and neither probe
    // leaves an event open.
    sim::setPerfMode(sim::PerfMode::None);
    EXPECT_EQ(msr::perfRefusal(platform::perfKernel(), platform::perfHelper(), 0),
              platform::NoHardwareCounters);
    sim::setPerfMode(sim::PerfMode::Denied);
    EXPECT_EQ(msr::perfRefusal(platform::perfKernel(), platform::perfHelper(), 0),
              platform::openRefusal(EACCES, 0));
    EXPECT_EQ(sim::openPerfEvents(), 0);
}

TEST_F(SimPerf, ASharedGroupIsReadThroughTheKernelAndEveryOtherReadingSaysSo) {
    // In Shared mode every reading goes through the kernel, never by RDPMC, and every other
    // reading throws CountersSharedError, so 3 of the 6 readings throw.
    sim::setPerfMode(sim::PerfMode::Shared);
    arm();
    int shared = 0;
    for (int reading = 0; reading < 6; ++reading) {
        sim::advanceClock(Second);
        try {
            counters.readPmc(0);
            counters.readPmc(1);
        } catch (const platform::CountersSharedError&) {
            ++shared;
        }
        EXPECT_FALSE(counters.readByRdpmc());
    }
    EXPECT_EQ(shared, 3);
}

// A processor taken offline during a run: its events stop, each reading says so, Stop still closes them, and
// no event opens there until it is back.
TEST_F(SimPerf, EventsOfAProcessorTakenOfflineStop) {
    // Two processors, and the thread moves to processor 1 so that the events open there.
    sim::setProcessorCount(2);
    sim::setWorkload(1, sim::steadyWorkload({0.5, 0.25, 1.0, 2.0}));
    ASSERT_TRUE(sim::moveThread(1));
    arm();
    ASSERT_EQ(counters.processor(), 1);
    sim::advanceClock(Second);
    EXPECT_EQ(counters.readPmc(0), 2'175'000'000u);
    ASSERT_TRUE(sim::setProcessorOnline(1, false));
    // Both readings after processor 1 goes offline throw, so the failure is not a one-off.
    for (int reading = 0; reading < 2; ++reading) {
        try {
            counters.readPmc(0);
            FAIL() << "reading " << reading << " of an offline processor";
        } catch (const platform::PerfError& error) {
            EXPECT_NE(std::string(error.what()).find("Processor 1 stopped counting"), std::string::npos)
                << error.what();
        }
    }
    // Writing zero to each select still succeeds and closes its event, leaving none open.
    EXPECT_EQ(counters.writeMsr(contract::IA32_PERFEVTSEL0, 0), 1);
    EXPECT_EQ(counters.writeMsr(contract::IA32_PERFEVTSEL1, 0), 1);
    EXPECT_EQ(sim::openPerfEvents(), 0);
    std::vector<platform::PerfGroup> groups =
        platform::openCountingGroups(platform::perfKernel(), nullptr, {1}, 0x0043003C, 0x004300C0);
    EXPECT_EQ(groups[0].error, ENODEV);
    ASSERT_TRUE(sim::setProcessorOnline(1, true));
    groups = platform::openCountingGroups(platform::perfKernel(), nullptr, {1}, 0x0043003C, 0x004300C0);
    EXPECT_EQ(groups[0].error, 0);
    platform::closeCountingGroups(platform::perfKernel(), groups);
    EXPECT_EQ(sim::openPerfEvents(), 0);
}

// Names match exactly: an empty or differently cased name gives Normal.
TEST_F(SimPerf, ModesNamedByTheEnvironment) {
    EXPECT_EQ(sim::perfModeNamed("shared"), sim::PerfMode::Shared);
    EXPECT_EQ(sim::perfModeNamed("busy"), sim::PerfMode::Busy);
    EXPECT_EQ(sim::perfModeNamed("none"), sim::PerfMode::None);
    EXPECT_EQ(sim::perfModeNamed("denied"), sim::PerfMode::Denied);
    EXPECT_EQ(sim::perfModeNamed(""), sim::PerfMode::Normal);
    EXPECT_EQ(sim::perfModeNamed("Shared"), sim::PerfMode::Normal);
}

}  // namespace

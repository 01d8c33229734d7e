// The simulated processor's counters: the time-stamp counter from the clock, the two 40-bit counters
// under their event selects, and RDPMC's fault.
#include <gtest/gtest.h>

#include "msr/register_access.h"
#include "platform/processor.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_driver.h"
#include "platform/sim/sim_machine.h"

namespace {

constexpr std::uint64_t Second = 1'000'000'000;
constexpr std::uint64_t Mask40 = (std::uint64_t{1} << 40) - 1;

class SimCounters : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::resetDriverSide();
        sim::resetCounters();
        sim::registerService("MSR", "msr.sys", true);
    }
    void TearDown() override {
        sim::resetDriverSide();
        sim::resetCounters();
    }
};

TEST_F(SimCounters, TimeStampFollowsTheClockAtTheNominalFrequency) {
    EXPECT_EQ(msr::readTsc(), 0u);
    EXPECT_EQ(msr::readTsc(), 1u);  // the clock stands still, but two reads never give the same value
    sim::advanceClock(Second);
    EXPECT_EQ(msr::readTsc(), 2'900'000'000u);
    sim::advanceClock(1);  // 2.9 ticks per ns: whole ticks only
    EXPECT_EQ(msr::readTsc(), 2'900'000'002u);

    sim::setNominalFrequency(3'000'000'000);
    const std::uint64_t before = msr::readTsc();
    sim::advanceClock(Second / 2);
    EXPECT_EQ(msr::readTsc() - before, 1'500'000'000u);
}

TEST_F(SimCounters, TimeStampUsesAllSixtyFourBits) {
    sim::useManualClock(7'000'000'000ull * Second);  // 7e9 s at 2.9 GHz passes 2^64 / 1e3
    const platform::CounterHalves h = platform::rdtsc();
    EXPECT_EQ(msr::tscFromHalves(h), 7'000'000'000ull * 2'900'000'000ull);
    EXPECT_NE(h.high, 0u);
}

struct SelectCase {
    const char* name;
    std::uint64_t select;
    std::uint64_t expected;  // after one second of the load below
};

// One second at 2.9 GHz with user load 0.5, kernel load 0.25, turbo 1.0 and two instructions per cycle:
// 1.45e9 user cycles, 0.725e9 kernel cycles, twice as many instructions.
TEST_F(SimCounters, EventSelectDecidesWhatACounterCounts) {
    const SelectCase cases[] = {
        {"cycles, both levels", 0x43003C, 2'175'000'000},
        {"cycles, user only", 0x41003C, 1'450'000'000},
        {"cycles, kernel only", 0x42003C, 725'000'000},
        {"cycles, neither level", 0x40003C, 0},
        {"instructions, both levels", 0x4300C0, 4'350'000'000},
        {"instructions, user only", 0x4100C0, 2'900'000'000},
        {"not enabled", 0x03003C, 0},
        {"unit mask set", 0x43013C, 0},
        {"another event", 0x43002E, 0},
        {"cleared", 0, 0},
    };
    for (const SelectCase& c : cases) {
        SCOPED_TRACE(c.name);
        sim::resetCounters();
        sim::setWorkload(sim::steadyWorkload({0.5, 0.25, 1.0, 2.0}));
        ASSERT_TRUE(sim::writeRegister(0x186, c.select));
        ASSERT_TRUE(sim::writeRegister(0x187, c.select));
        sim::advanceClock(Second);
        EXPECT_EQ(msr::readPmc(0), c.expected);
        EXPECT_EQ(msr::readPmc(1), c.expected);
    }
}

TEST_F(SimCounters, TurboRaisesCyclesAboveTheTimeStampRate) {
    sim::setWorkload(sim::steadyWorkload({1.0, 0.125, 1.25, 1.0}));
    sim::writeRegister(0x186, 0x43003C);
    const std::uint64_t tsc0 = msr::readTsc();
    sim::advanceClock(Second / 10);
    EXPECT_EQ(msr::readPmc(0), 362'500'000u + 45'312'500u);
    EXPECT_EQ(msr::readTsc() - tsc0, 290'000'000u);
}

TEST_F(SimCounters, FractionsCarryAcrossReads) {
    // 0.75 cycles per time-stamp tick, read every nanosecond (2.9 ticks): the total is that of one long read.
    sim::setWorkload(sim::steadyWorkload({0.75, 0.0, 1.0, 1.0}));
    sim::writeRegister(0x186, 0x41003C);
    for (int i = 0; i < 1000; ++i) {
        sim::advanceClock(1);
        (void)msr::readPmc(0);
    }
    EXPECT_EQ(msr::readPmc(0), 2175u);  // 2900 ticks x 0.75
}

TEST_F(SimCounters, CountersWrapAtFortyBitsAndTakeWrites) {
    sim::setWorkload(sim::steadyWorkload({1.0, 0.0, 1.0, 1.0}));
    ASSERT_TRUE(sim::writeRegister(0xC1, Mask40 - 99));
    ASSERT_TRUE(sim::writeRegister(0xC2, 0xFFFF'0000'0000'0005));  // only 40 bits exist
    EXPECT_EQ(sim::readRegister(0xC2), 5u);
    sim::writeRegister(0x186, 0x41003C);
    sim::advanceClock(100);  // 290 cycles
    EXPECT_EQ(msr::readPmc(0), 190u);
    EXPECT_EQ(msr::readPmc(1), 5u);  // never armed

    // Disarming stops the count before the counter is cleared.
    sim::writeRegister(0x186, 0);
    sim::writeRegister(0xC1, 0);
    sim::advanceClock(Second);
    EXPECT_EQ(msr::readPmc(0), 0u);
}

TEST_F(SimCounters, OnlyTheFourPerformanceRegistersExist) {
    for (const std::uint32_t index : {0x186u, 0x187u, 0xC1u, 0xC2u}) {
        EXPECT_TRUE(sim::writeRegister(index, 0)) << std::hex << index;
    }
    for (const std::uint32_t index : {0x0u, 0x10u, 0xC3u, 0x188u, 0x38Fu, 0x309u, 0xFFFFFFFFu}) {
        EXPECT_FALSE(sim::writeRegister(index, 1)) << std::hex << index;
        EXPECT_EQ(sim::readRegister(index), 0u);
    }
}

TEST_F(SimCounters, RdpmcFaultsWithoutTheDriverOrForAnAbsentCounter) {
    EXPECT_NO_THROW((void)platform::rdpmc(0));
    EXPECT_NO_THROW((void)platform::rdpmc(1));
    EXPECT_THROW((void)platform::rdpmc(2), platform::PrivilegedInstruction);
    EXPECT_THROW((void)platform::rdpmc(0x40000000), platform::PrivilegedInstruction);

    sim::resetDriverSide();
    try {
        (void)msr::readPmc(0);
        FAIL() << "RDPMC was permitted without the driver";
    } catch (const platform::PrivilegedInstruction& e) {
        EXPECT_STREQ(e.what(), "Privileged instruction");
    }
    (void)msr::readTsc();  // RDTSC needs no permission
}

TEST_F(SimCounters, HostWorkloadCountsPlausibly) {
    sim::useHostClock();
    sim::setWorkload(sim::hostWorkload(0));
    const std::uint64_t tsc0 = msr::readTsc();  // the counters start later and are read earlier
    sim::writeRegister(0xC1, 0);
    sim::writeRegister(0xC2, 0);
    sim::writeRegister(0x186, 0x43003C);
    sim::writeRegister(0x187, 0x4300C0);
    volatile double sink = 0;
    for (int i = 0; i < 20'000'000; ++i) {  // keep this process busy for a while
        sink = sink + 1.0;
    }
    const std::uint64_t cycles = msr::readPmc(0);
    const std::uint64_t instructions = msr::readPmc(1);
    const std::uint64_t tsc = msr::readTsc() - tsc0;
    ASSERT_GT(tsc, 0u);
    EXPECT_LE(cycles, tsc * 13 / 10 + 1);  // at most the turbo of a fully busy core
    EXPECT_LE(instructions, cycles * 2);
}

}  // namespace

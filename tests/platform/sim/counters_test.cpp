// The simulated processor's counters: the time-stamp counter from the clock, the two 40-bit counters
// under their event selects, and RDPMC's fault.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <string>
#include <thread>

#include "msr/register_access.h"
#include "platform/affinity.h"
#include "platform/processor.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_driver.h"
#include "platform/sim/sim_machine.h"
#include "tests/support/temp_dir.h"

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

// Three processors: busy, half busy, idle. Each counts its own work; the driver's writes reach all of them;
// their time-stamp counters run in step; RDPMC and RDTSC answer for the one the thread is on.
TEST_F(SimCounters, EachProcessorCountsItsOwnWorkAndTheDriverWritesReachAll) {
    sim::setProcessorCount(3);
    EXPECT_EQ(sim::processorCount(), 3);
    sim::setWorkload(0, sim::steadyWorkload({1.0, 0.0, 1.0, 1.0}));
    sim::setWorkload(1, sim::steadyWorkload({0.5, 0.0, 1.0, 2.0}));
    ASSERT_TRUE(sim::writeRegister(0x186, 0x41003C));
    ASSERT_TRUE(sim::writeRegister(0x187, 0x4100C0));
    ASSERT_TRUE(sim::writeRegister(0xC1, 100));
    for (int cpu = 0; cpu < 3; ++cpu) {
        EXPECT_EQ(sim::readRegister(cpu, 0x186), 0x41003Cu) << cpu;
        EXPECT_EQ(sim::readRegister(cpu, 0xC1), 100u) << cpu;
    }
    sim::advanceClock(100);  // 290 time-stamp ticks

    const std::uint64_t expected[3][2] = {{390, 290}, {245, 290}, {100, 0}};
    std::uint64_t tsc[3] = {};
    for (int cpu = 0; cpu < 3; ++cpu) {
        ASSERT_TRUE(sim::moveThread(cpu));
        EXPECT_EQ(sim::threadProcessor(), cpu);
        tsc[cpu] = msr::readTsc();
        EXPECT_EQ(msr::readPmc(0), expected[cpu][0]) << cpu;
        EXPECT_EQ(msr::readPmc(1), expected[cpu][1]) << cpu;
    }
    // In step: the clock stands still, so the reads differ only by the one tick that every read moves on.
    EXPECT_EQ(tsc[1], tsc[0] + 1);
    EXPECT_EQ(tsc[2], tsc[0] + 2);
    EXPECT_FALSE(sim::moveThread(3));  // no such processor
}

TEST_F(SimCounters, TheScriptedThreadMovesOnlyWithinItsAffinity) {
    sim::setProcessorCount(3);
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{0, 1, 2}));
    EXPECT_EQ(sim::threadProcessor(), 0);

    ASSERT_TRUE(sim::setThreadAffinity({2, 1}));  // as taskset: the thread leaves processor 0
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{1, 2}));
    EXPECT_EQ(sim::threadProcessor(), 1);
    EXPECT_FALSE(sim::moveThread(0));
    EXPECT_TRUE(sim::moveThread(2));
    EXPECT_FALSE(sim::setThreadAffinity({3}));
    EXPECT_FALSE(sim::setThreadAffinity({}));
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{1, 2}));

    // The program's own change, through the backend's placement.
    platform::ThreadPlacement& placement = platform::threadPlacement();
    EXPECT_EQ(placement.setAffinity({0}), 0);
    EXPECT_EQ(placement.currentProcessor(), 0);
    sim::failAffinityChanges(EPERM);
    errno = 0;
    EXPECT_EQ(placement.setAffinity({0, 1, 2}), -1);
    EXPECT_EQ(errno, EPERM);
    EXPECT_EQ(sim::threadAffinity(), (platform::ProcessorSet{0}));
}

TEST_F(SimCounters, AProcessorTakenOfflineRunsNoThreadAsTheKernelDoes) {
    struct Case {
        const char* name;
        platform::ProcessorSet allowed;
        int on;
        platform::ProcessorSet
            allowedAfter;  // the kernel widens an affinity left without an online processor
        int onAfter;
    };
    const Case cases[] = {
        {"elsewhere allowed", {1, 2}, 1, {1, 2}, 2},
        {"nowhere else allowed", {1}, 1, {0, 1, 2}, 0},
        {"not there", {0, 1, 2}, 2, {0, 1, 2}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        sim::setProcessorCount(3);
        ASSERT_TRUE(sim::setThreadAffinity(c.allowed));
        ASSERT_TRUE(sim::moveThread(c.on));
        ASSERT_TRUE(sim::setProcessorOnline(1, false));
        EXPECT_EQ(sim::threadAffinity(), c.allowedAfter);
        EXPECT_EQ(sim::threadProcessor(), c.onAfter);
        platform::ThreadPlacement& placement = platform::threadPlacement();
        EXPECT_FALSE(placement.online(1));
        EXPECT_TRUE(placement.online(2));
        EXPECT_FALSE(sim::moveThread(1));
        errno = 0;
        EXPECT_EQ(placement.setAffinity({1}), -1);  // only offline processors
        EXPECT_EQ(errno, EINVAL);
        EXPECT_FALSE(sim::setThreadAffinity({1}));
        EXPECT_EQ(placement.setAffinity({1, 2}), 0);  // one of them online
        ASSERT_TRUE(sim::setProcessorOnline(1, true));
        EXPECT_TRUE(sim::moveThread(1));
    }
    EXPECT_FALSE(sim::setProcessorOnline(0, false));  // processor 0 stays
    EXPECT_FALSE(sim::setProcessorOnline(3, false));
}

// The demo's model on a machine whose /proc/stat (a fixture here) shows one processor idle and another half
// busy in user mode. Each processor follows its own line; the processor the monitor runs on also counts
// the monitor's own CPU time, so it is never seen fully halted.
TEST_F(SimCounters, TheDemoFollowsEachProcessorsLineAndCountsTheMonitorWhereItRuns) {
    std::thread([] {
        const platform::PinnedThread pin(platform::hostPlacement());  // the monitor's processor
        const int monitor = pin.processor();
        const int other = monitor == 0 ? 1 : 0;
        support::TempDir dir;
        const std::string stat = dir / "stat";
        const auto writeStat = [&](int otherUser, int idle) {
            std::string text = "cpu  0 0 0 0 0 0 0 0 0 0\n";
            for (int cpu = 0; cpu <= std::max(monitor, other); ++cpu) {
                const int user = cpu == other ? otherUser : 0;
                text += "cpu" + std::to_string(cpu) + " " + std::to_string(user) + " 0 0 " +
                        std::to_string(idle) + " 0 0 0 0 0 0\n";
            }
            support::writeFile(stat, text);
        };
        writeStat(0, 100);
        sim::setProcessorCount(std::max(monitor, other) + 1);
        sim::setWorkload(monitor, sim::hostWorkload(monitor, stat));
        sim::setWorkload(other, sim::hostWorkload(other, stat));
        ASSERT_TRUE(sim::moveThread(monitor));
        sim::useHostClock();
        const std::uint64_t before = msr::readTsc();
        sim::writeRegister(0x186, 0x43003C);
        sim::writeRegister(0x187, 0x4300C0);
        const std::uint64_t armed = msr::readTsc();

        writeStat(50, 150);  // the other processor: half of 100 jiffies in user mode; the monitor's: idle
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        volatile unsigned long spin = 0;
        while (std::chrono::steady_clock::now() < end) {
            spin = spin + 1;
        }

        const std::uint64_t read = msr::readTsc();
        const std::uint64_t monitorCycles = msr::readPmc(0);
        const std::uint64_t monitorInstructions = msr::readPmc(1);
        const std::uint64_t otherCycles = sim::readRegister(other, 0xC1);
        const std::uint64_t otherInstructions = sim::readRegister(other, 0xC2);
        const std::uint64_t otherCyclesAfter = sim::readRegister(other, 0xC1);
        const std::uint64_t after = msr::readTsc();

        // Half busy: turbo 1 + 0.3 x 0.5, 1.6 instructions per cycle, over the time since the arming.
        EXPECT_GE(otherCycles, static_cast<std::uint64_t>(0.575 * static_cast<double>(read - armed)));
        EXPECT_LE(otherCycles, static_cast<std::uint64_t>(0.575 * static_cast<double>(after - before)) + 1);
        // The instructions are read between two readings of the cycles, however long the thread waits there.
        EXPECT_GE(static_cast<double>(otherInstructions),
                  1.6 * static_cast<double>(otherCycles) * (1 - 1e-6) - 1);
        EXPECT_LE(static_cast<double>(otherInstructions),
                  1.6 * static_cast<double>(otherCyclesAfter) * (1 + 1e-6) + 1);
        // Idle by its jiffies, yet busy with the monitor's spinning: never zero, at most a turbo core.
        EXPECT_GT(monitorCycles, (read - armed) / 100);
        EXPECT_LE(monitorCycles, (after - before) * 13 / 10);
        EXPECT_GT(monitorInstructions, 0u);
    }).join();
}

// The demo on a host of a thousand processors: its stat file (about 30 KB) is read to its last lines, and a
// processor's line as it was rewritten.
TEST_F(SimCounters, TheDemoReadsTheWholeStatFileOfAHostOfManyProcessors) {
    support::TempDir dir;
    const std::string stat = dir / "stat";
    const auto writeStat = [&](int user, int idle) {
        std::string text = "cpu  0 0 0 0 0 0 0 0 0 0\n";
        for (int cpu = 0; cpu < 1000; ++cpu) {
            text += "cpu" + std::to_string(cpu) + " " + std::to_string(cpu == 900 ? user : 0) + " 0 0 " +
                    std::to_string(idle) + " 0 0 0 0 0 0\n";
        }
        support::writeFile(stat, text + "intr 1 0 0\nctxt 2\n");
    };
    writeStat(0, 100);
    sim::setProcessorCount(2);
    sim::setWorkload(1, sim::hostWorkload(900, stat));
    sim::useHostClock();
    const sim::ProcessorActivity first = sim::readProcessor(1);
    writeStat(50, 150);                                           // half of the next 100 jiffies in user mode
    std::this_thread::sleep_for(std::chrono::milliseconds(150));  // past the workload's next look
    const sim::ProcessorActivity second = sim::readProcessor(1);
    ASSERT_GT(second.tsc, first.tsc);
    const double busy = static_cast<double>(second.total.busyTicks - first.total.busyTicks) /
                        static_cast<double>(second.tsc - first.tsc);
    // Half busy, by its line (a line not found leaves the workload's default of 5 %); the counters and the
    // time stamp are read a moment apart, which a slow build stretches.
    EXPECT_NEAR(busy, 0.5, 0.05);
}

// The demo's kernel time holds the interrupts too (irq and softirq of the cpuN line), and a processor is at
// most fully busy, however its jiffies and the monitor's own time add up.
TEST_F(SimCounters, TheDemoCountsInterruptTimeAsKernelTimeAndAProcessorIsAtMostFullyBusy) {
    std::thread([] {
        const platform::PinnedThread pin(platform::hostPlacement());
        const int monitor = pin.processor();
        const int other = monitor == 0 ? 1 : 0;
        support::TempDir dir;
        const std::string stat = dir / "stat";
        // Fields: user nice system idle iowait irq softirq steal guest guest_nice.
        const auto writeStat = [&](const std::string& monitorLine, const std::string& otherLine) {
            std::string text = "cpu  0 0 0 0 0 0 0 0 0 0\n";
            for (int cpu = 0; cpu <= std::max(monitor, other); ++cpu) {
                text += "cpu" + std::to_string(cpu) + " " +
                        (cpu == monitor ? monitorLine
                         : cpu == other ? otherLine
                                        : "0 0 0 0 0 0 0 0 0 0") +
                        "\n";
            }
            support::writeFile(stat, text);
        };
        writeStat("0 0 0 100 0 0 0 0 0 0", "0 0 0 100 0 0 0 0 0 0");
        sim::setProcessorCount(std::max(monitor, other) + 1);
        sim::setWorkload(monitor, sim::hostWorkload(monitor, stat));
        sim::setWorkload(other, sim::hostWorkload(other, stat));
        ASSERT_TRUE(sim::moveThread(monitor));
        sim::useHostClock();
        const std::uint64_t before = msr::readTsc();
        sim::writeRegister(0x186, 0x43003C);  // cycles in both modes
        const std::uint64_t armed = msr::readTsc();

        // The monitor's processor: all system time by its jiffies, while the monitor spins in user mode on it
        // as well (two sources that add up to more than the whole). The other: half its time in interrupts
        // (irq 25, softirq 25), idle besides.
        writeStat("0 0 100 100 0 0 0 0 0 0", "0 0 0 150 0 25 25 0 0 0");
        const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(150);
        volatile unsigned long spin = 0;
        while (std::chrono::steady_clock::now() < end) {
            spin = spin + 1;
        }
        const std::uint64_t read = msr::readTsc();
        const std::uint64_t monitorCycles = msr::readPmc(0);
        const std::uint64_t otherCycles = sim::readRegister(other, 0xC1);
        const std::uint64_t after = msr::readTsc();

        // Interrupts are kernel time: half busy, at turbo 1 + 0.3 x 0.5.
        EXPECT_GE(otherCycles, static_cast<std::uint64_t>(0.575 * static_cast<double>(read - armed)));
        EXPECT_LE(otherCycles, static_cast<std::uint64_t>(0.575 * static_cast<double>(after - before)) + 1);
        // Fully busy at most: the top turbo, not the sum of the two sources (about twice as much).
        EXPECT_GE(monitorCycles, (read - armed) * 12 / 10);
        EXPECT_LE(monitorCycles, (after - before) * 13 / 10 + 1);
    }).join();
}

}  // namespace

TEST(SimProcessorCount, KvtSimCpusNamesOneTo256Processors) {
    const std::pair<const char*, int> cases[] = {
        {nullptr, 0}, {"", 0},    {"1", 1},   {"16", 16}, {"256", 256}, {"0", -1},
        {"257", -1},  {"-2", -1}, {"4x", -1}, {"x", -1},  {" 4", -1},   {"99999999999999999999", -1},
    };
    for (const auto& [text, count] : cases) {
        EXPECT_EQ(sim::processorCountNamed(text), count) << (text != nullptr ? text : "(unset)");
    }
}

// The sensor PMUs' figures of an interval: a table of counts, and the figures of the simulated machine's
// counts against its model.
#include "measure/pmu_figures.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/perf_events.h"
#include "platform/pmu_events.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_perf.h"
#include "platform/sim/sim_sensors.h"
#include "platform/sysfs_tree.h"

namespace {

using measure::CoreCounts;
using measure::PackageCounts;
using Figure = std::optional<double>;

// Nanoseconds in one second; the first field of CoreCounts and PackageCounts is a time stamp in
// nanoseconds, and the figures divide by the difference of these stamps.
constexpr std::uint64_t Second = 1'000'000'000;

// counterDelta takes the difference modulo 2^bits and ignores any bits above the width. For
// example, 0x1FFFFFFFF to 0x100000005 at 32 bits keeps only the low words, 0xFFFFFFFF and 0x5, so
// the result is 6.
TEST(PmuFigures, CounterDifferencesAcrossAWrap) {
    struct Case {
        std::uint64_t before, now;
        unsigned bits;
        std::uint64_t expected;
    };
    const std::vector<Case> cases = {
        {100, 350, 64, 250},
        {0xFFFFFF00u, 0x100u, 32, 0x200},          // a 32-bit energy register past its top
        {0xFFFFFFFFFFFFFF00u, 0x100u, 64, 0x200},  // a 64-bit count past its top
        {0x1FFFFFFFFu, 0x100000005u, 32, 6},       // bits above the width are not the counter's
        {7, 7, 32, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(measure::counterDelta(c.before, c.now, c.bits), c.expected) << c.before << " " << c.now;
    }
}

// The counts are, in order: stamp, aperf, mperf, tsc and the residency counters. In the first case
// the tsc gains 1e9 in half a second, which is 2000 MHz. Aperf over mperf is 375e6/250e6 = 1.5,
// giving 3000 MHz. The residencies are 150e6/1e9 = 15% and 600e6/1e9 = 60%.
TEST(PmuFigures, CoresFromTheirCounts) {
    struct Case {
        const char* name;
        CoreCounts before, now;
        Figure busy;
        std::vector<Figure> residency;
    };
    // Half a second at 2 GHz: 1e9 ticks.
    const CoreCounts start{Second, 1000, 500, 10'000, {2000, 0}};
    const std::vector<Case> cases = {
        {"busy a quarter of the time at 1.5 times the time-stamp rate",
         start,
         {Second + Second / 2,
          1000 + 375'000'000,
          500 + 250'000'000,
          10'000 + 1'000'000'000,
          {2000 + 150'000'000, 600'000'000}},
         3000.0,
         {15.0, 60.0}},
        {"never unhalted: no busy clock, all idle",
         start,
         {Second + Second / 2, 1000, 500, 10'000 + 1'000'000'000, {2000, 1'000'000'000}},
         std::nullopt,
         {0.0, 100.0}},
        {"a state read a little after the time-stamp counter is kept to the whole",
         start,
         {Second + Second / 2, 1000, 500, 10'000 + 1'000'000'000, {2000, 1'000'000'100}},
         std::nullopt,
         {0.0, 100.0}},
        {"no msr PMU: no busy clock, no time base for residency",
         {Second, std::nullopt, std::nullopt, std::nullopt, {2000, 0}},
         {Second + Second / 2, std::nullopt, std::nullopt, std::nullopt, {3000, 5}},
         std::nullopt,
         {std::nullopt, std::nullopt}},
        {"a residency counter missing at one end",
         start,
         {Second + Second / 2, 1000 + 200, 500 + 100, 10'000 + 1000, {std::nullopt, 100}},
         0.004,  // 1000 ticks in half a second: 0.002 MHz, twice that while unhalted
         {std::nullopt, 10.0}},
        {"no time between the readings",
         start,
         {Second, 1100, 600, 11'000, {2000, 0}},
         std::nullopt,
         {0.0, 0.0}},
    };
    // A busy figure exists only when the case expects one, and then it must match to 1e-9. A
    // residency list must match in length and in which entries are missing.
    for (const Case& c : cases) {
        const measure::CoreFigures f = measure::coreFigures(c.before, c.now);
        ASSERT_EQ(f.busyMegahertz.has_value(), c.busy.has_value()) << c.name;
        if (c.busy) {
            EXPECT_NEAR(*f.busyMegahertz, *c.busy, 1e-9) << c.name;
        }
        ASSERT_EQ(f.residencyPercent.size(), c.residency.size()) << c.name;
        for (std::size_t i = 0; i < c.residency.size(); ++i) {
            ASSERT_EQ(f.residencyPercent[i].has_value(), c.residency[i].has_value()) << c.name << " " << i;
            if (c.residency[i]) {
                EXPECT_NEAR(*f.residencyPercent[i], *c.residency[i], 1e-9) << c.name << " " << i;
            }
        }
    }
}

// The energy counters hold the package scale, the RAM scale and the register width. In the first
// case the package gains 20<<32 units times 2^-32, which is 20 J; over the two seconds between
// stamps that is 10 W. The RAM gains 3 J, which is 1.5 W. A scale of 0 yields no energy at all.
TEST(PmuFigures, PackagesFromTheirCounts) {
    const double scale = 0x1p-32;
    struct Case {
        const char* name;
        PackageCounts before, now;
        measure::EnergyCounters energy;
        Figure joules, watts, ramWatts;
    };
    const std::vector<Case> cases = {
        {"20 J in two seconds",
         {Second, 0, {}, 5ull << 32, 1ull << 32},
         {3 * Second, 0, {}, 25ull << 32, 4ull << 32},
         {scale, scale, 64},
         20.0,
         10.0,
         1.5},
        {"a 32-bit register that wrapped",
         {Second, 0, {}, 0xFFFF0000u, std::nullopt},
         {2 * Second, 0, {}, 0x00010000u, std::nullopt},
         {1.0 / 65536, 0, 32},
         2.0,
         2.0,
         std::nullopt},
        {"no scale: no energy",
         {Second, 0, {}, 0, 0},
         {2 * Second, 0, {}, 100, 100},
         {0, 0, 64},
         std::nullopt,
         std::nullopt,
         std::nullopt},
        {"no power PMU",
         {Second, 0, {}, std::nullopt, std::nullopt},
         {2 * Second, 0, {}, std::nullopt, std::nullopt},
         {scale, scale, 64},
         std::nullopt,
         std::nullopt,
         std::nullopt},
    };
    // EXPECT_EQ compares the optionals exactly, so a figure must be absent exactly when the case
    // expects it. The wrapped case also needs an exact value: 0x20000 units times 1/65536 gives 2
    // J in one second.
    for (const Case& c : cases) {
        const measure::PackageFigures f = measure::packageFigures(c.before, c.now, c.energy);
        EXPECT_EQ(f.packageJoules, c.joules) << c.name;
        EXPECT_EQ(f.packageWatts, c.watts) << c.name;
        EXPECT_EQ(f.ramWatts, c.ramWatts) << c.name;
    }
}

// --- Against the simulated machine's model, through its sysfs and its perf kernel
// ---------------------------

class SimulatedSensors : public ::testing::Test {
  protected:
    // Every test starts from reset simulated counters and normal perf behaviour, with no interface
    // withheld. The PMU events are read from the simulated sysfs after the machine shape is set.
    void SetUp() override {
        sim::resetCounters();
        sim::setPerfMode(sim::PerfMode::Normal);
        sim::setMissingInterfaces(0);
        sim::setMachineShape({1, 4, 1});  // one thread a core: each processor's residency is its own
        events = platform::readPmuEvents(platform::machineSysfs());
    }
    // Each descriptor that open recorded is closed here. The simulation must then report no open
    // perf events, so a test that opens one outside open fails.
    void TearDown() override {
        for (const int fd : opened) {
            platform::perfKernel().close(fd);
        }
        EXPECT_EQ(sim::openPerfEvents(), 0);
        sim::resetCounters();
    }

    // Opens a counting event with pid -1 on one cpu, which per perf_event_open counts everything
    // on that processor. An unknown event fails the expectation and returns -1 without opening
    // anything.
    int open(const char* pmu, const char* name, int cpu) {
        const platform::PmuEvent* e = events.find(pmu, name);
        EXPECT_NE(e, nullptr) << pmu << "/" << name;
        if (e == nullptr) {
            return -1;
        }
        perf_event_attr attr{};
        attr.size = sizeof attr;
        attr.type = e->type;
        attr.config = e->config;
        const int fd = platform::perfKernel().open(attr, -1, cpu, -1, 0);
        EXPECT_GE(fd, 0) << pmu << "/" << name;
        opened.push_back(fd);
        return fd;
    }
    // A read that does not return all eight bytes gives nullopt, which the figures turn into a
    // missing value.
    static std::optional<std::uint64_t> read(int fd) {
        std::uint64_t value = 0;
        if (platform::perfKernel().read(fd, &value, sizeof value) != sizeof value) {
            return std::nullopt;
        }
        return value;
    }

    platform::PmuEvents events;
    std::vector<int> opened;
};

// Busy MHz should be the nominal tsc rate times the turbo factor. The two residencies should sum
// to the idle share, with c1 taking a quarter of it. Processor 0 is never busy, so it has no busy
// clock.
TEST_F(SimulatedSensors, BusyClockAndResidencyFollowTheLoad) {
    struct Load {
        double user, kernel, turbo;
    };
    // A processor idle, one half busy in turbo, one busy throughout at the nominal clock.
    const std::vector<Load> loads = {{0, 0, 1}, {0.25, 0.25, 1.25}, {0.75, 0.25, 1.0}};
    for (std::size_t cpu = 0; cpu < loads.size(); ++cpu) {
        sim::setWorkload(static_cast<int>(cpu),
                         sim::steadyWorkload({loads[cpu].user, loads[cpu].kernel, loads[cpu].turbo, 1.0}));
    }
    struct Fds {
        int aperf, mperf, tsc, c1, c6;
    };
    std::vector<Fds> fds;
    for (std::size_t cpu = 0; cpu < loads.size(); ++cpu) {
        const int n = static_cast<int>(cpu);
        fds.push_back({open("msr", "aperf", n), open("msr", "mperf", n), open("msr", "tsc", n),
                       open("cstate_core", "c1-residency", n), open("cstate_core", "c6-residency", n)});
    }
    // The stamp passed in must match the simulated clock: 0 before the advance and 3/4 s after it.
    const auto counts = [&](const Fds& f, std::uint64_t ns) {
        return CoreCounts{ns, read(f.aperf), read(f.mperf), read(f.tsc), {read(f.c1), read(f.c6)}};
    };
    std::vector<CoreCounts> before;
    for (const Fds& f : fds) {
        before.push_back(counts(f, 0));
    }
    sim::advanceClock(Second / 4 * 3);
    const double tscMegahertz = static_cast<double>(sim::nominalFrequency()) / 1e6;
    for (std::size_t cpu = 0; cpu < loads.size(); ++cpu) {
        const measure::CoreFigures f = measure::coreFigures(before[cpu], counts(fds[cpu], Second / 4 * 3));
        const double busy = loads[cpu].user + loads[cpu].kernel;
        // A processor with no load never unhalts, so aperf and mperf do not move and busyMegahertz
        // stays empty.
        if (busy == 0) {
            EXPECT_EQ(f.busyMegahertz, std::nullopt);
        } else {
            ASSERT_TRUE(f.busyMegahertz) << cpu;
            EXPECT_NEAR(*f.busyMegahertz, tscMegahertz * loads[cpu].turbo, 1e-3) << cpu;
        }
        ASSERT_EQ(f.residencyPercent.size(), 2u);
        ASSERT_TRUE(f.residencyPercent[0] && f.residencyPercent[1]) << cpu;
        EXPECT_NEAR(*f.residencyPercent[0] + *f.residencyPercent[1], 100 * (1 - busy), 1e-6) << cpu;
        EXPECT_NEAR(*f.residencyPercent[0], 25 * (1 - busy), 1e-6) << cpu;
    }
}

// The expected power is IdleWatts plus CoreWatts times the sum of busy share times turbo over all
// processors. Processor 1 contributes 1.0 × 1.25 and processor 2 contributes 0.5 × 1.0, giving a
// factor of 1.75.
TEST_F(SimulatedSensors, PackageEnergyIsTheModelsWattsOverTheInterval) {
    // Processor 1 busy throughout at 1.25 times the nominal clock, processor 2 half the time at it.
    sim::setWorkload(1, sim::steadyWorkload({1.0, 0.0, 1.25, 1.0}));
    sim::setWorkload(2, sim::steadyWorkload({0.25, 0.25, 1.0, 1.0}));
    const platform::PmuEvent* pkg = events.find("power", "energy-pkg");
    const platform::PmuEvent* ram = events.find("power", "energy-ram");
    ASSERT_TRUE(pkg && ram);
    EXPECT_EQ(pkg->unit, "Joules");
    ASSERT_FALSE(pkg->readOn.empty());
    // Package events are opened on the first processor the event's readOn names.
    const int pkgFd = open("power", "energy-pkg", pkg->readOn.front());
    const int ramFd = open("power", "energy-ram", ram->readOn.front());
    const int c6Fd = open("cstate_pkg", "c6-residency", pkg->readOn.front());
    const int tscFd = open("msr", "tsc", pkg->readOn.front());
    const auto counts = [&](std::uint64_t ns) {
        return PackageCounts{ns, read(tscFd), {read(c6Fd)}, read(pkgFd), read(ramFd)};
    };
    // The first second moves the counters off their power-on values before the reference reading.
    sim::advanceClock(Second);  // a first second, for a reference that is not power-on's
    const PackageCounts before = counts(Second);
    sim::advanceClock(2 * Second);
    // Both scales come from the events, and a width of 64 means no wrap is expected within the
    // three simulated seconds.
    const measure::PackageFigures f =
        measure::packageFigures(before, counts(3 * Second), {pkg->scale, ram->scale, 64});
    const double modelWatts = sim::IdleWatts + sim::CoreWatts * (1.25 + 0.5);
    ASSERT_TRUE(f.packageJoules && f.packageWatts && f.ramWatts);
    EXPECT_NEAR(*f.packageJoules, modelWatts * 2, 1e-6);
    EXPECT_NEAR(*f.packageWatts, modelWatts, 1e-6);
    EXPECT_NEAR(*f.ramWatts, sim::RamWatts, 1e-6);
    // A processor busy throughout keeps the package out of its deep state.
    ASSERT_TRUE(f.residencyPercent.at(0));
    // Processor 1 is busy the whole interval, so the package's deep-state residency must be
    // exactly 0.
    EXPECT_EQ(*f.residencyPercent[0], 0.0);
}

}  // namespace

// The simulated machine's sensors as the readers of sysfs and hwmon find them: temperatures that follow the
// load slowly, both vendors' hwmon drivers, and each interface removed.
#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <string>
#include <vector>

#include "platform/hwmon_temperatures.h"
#include "platform/perf_events.h"
#include "platform/pmu_events.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_perf.h"
#include "platform/sim/sim_sensors.h"
#include "platform/sysfs_tree.h"

namespace {

// Nanoseconds in a second, the unit advanceClock is given throughout.
constexpr std::uint64_t Second = 1'000'000'000;

class SimSensors : public ::testing::Test {
  protected:
    // Every test starts from a default identity, every interface present and ten single-thread
    // cores; TearDown restores the interfaces and identity so that later tests see a whole
    // machine.
    void SetUp() override {
        sim::resetCounters();
        sim::setIdentity({});
        sim::setMissingInterfaces(0);
        sim::setMachineShape({1, 10, 1});  // ten cores of one thread
    }
    void TearDown() override {
        sim::setMissingInterfaces(0);
        sim::setIdentity({});
        sim::resetCounters();
    }

    // Reads the sensor through the sysfs reader and records a failure naming its label when
    // nothing is read; -1 is then returned so the caller's comparison fails as well.
    static double celsius(const platform::TemperatureSensor& s) {
        const std::optional<double> c = platform::readCelsius(platform::machineSysfs(), s);
        EXPECT_TRUE(c) << s.label;
        return c.value_or(-1);
    }
};

TEST_F(SimSensors, TemperatureRisesAndFallsSlowlyWithTheLoad) {
    const platform::TemperatureSensors found = platform::findTemperatureSensors(platform::machineSysfs());
    ASSERT_EQ(found.problem, "");
    ASSERT_EQ(found.sensors.size(), 11u);  // the package and ten cores
    const platform::TemperatureSensor& package = found.sensors[0];
    // Index 4 is Core 3 because the package sensor comes first and the cores follow in order from
    // core 0.
    const platform::TemperatureSensor& core3 = found.sensors[4];
    EXPECT_EQ(package.kind, platform::SensorKind::Package);
    EXPECT_EQ(core3.label, "Core 3");
    EXPECT_EQ(core3.index, 3);
    EXPECT_EQ(celsius(core3), sim::AmbientCelsius);

    // Busy throughout at 1.25 times the nominal clock: 90 °C in the end, 1 - 1/e of the way after one time
    // constant.
    sim::setWorkload(3, sim::steadyWorkload({1.0, 0.0, 1.25, 1.0}));
    // Core 3 settles here: the rise above ambient scales with the clock ratio, 1.25.
    const double target = sim::AmbientCelsius + sim::RiseCelsius * 1.25;
    // The exponential approach: the gap to the target shrinks by e^(-t/TimeConstantSeconds), so
    // after one time constant 1 - 1/e of it is covered.
    const auto after = [](double from, double to, double seconds) {
        return to + (from - to) * std::exp(-seconds / sim::TimeConstantSeconds);
    };
    sim::advanceClock(Second);
    EXPECT_NEAR(celsius(core3), after(sim::AmbientCelsius, target, 1), 0.0005);
    EXPECT_LT(celsius(core3), sim::AmbientCelsius + 10);  // slow: not there at once
    // advanceClock adds to the time already passed: seven more seconds make eight in all, which is
    // why hot uses 8.
    sim::advanceClock(7 * Second);
    const double hot = after(sim::AmbientCelsius, target, 8);
    EXPECT_NEAR(celsius(core3), hot, 0.0005);
    EXPECT_NEAR(celsius(package), hot, 0.0005);                 // the hottest core's
    EXPECT_EQ(celsius(found.sensors[1]), sim::AmbientCelsius);  // an idle core stays cool

    // An empty workload idles core 3, and it cools from hot toward ambient along the same curve.
    sim::setWorkload(3, sim::steadyWorkload({}));
    sim::advanceClock(4 * Second);
    EXPECT_NEAR(celsius(core3), after(hot, sim::AmbientCelsius, 4), 0.0005);
}

TEST_F(SimSensors, AnAmdMachineHasK10temp) {
    sim::Identity amd;
    amd.vendor = "AuthenticAMD";
    sim::setIdentity(amd);
    // Processor 9 runs busy at the nominal clock, so only its die heats.
    sim::setWorkload(9, sim::steadyWorkload({1.0, 0.0, 1.0, 1.0}));
    sim::advanceClock(8 * Second);
    const platform::TemperatureSensors found = platform::findTemperatureSensors(platform::machineSysfs());
    std::vector<std::string> labels;
    for (const platform::TemperatureSensor& s : found.sensors) {
        labels.push_back(s.driver + " " + s.label);
    }
    // Ten processors on two dies of eight.
    EXPECT_EQ(labels, (std::vector<std::string>{"k10temp Tdie", "k10temp Tccd1", "k10temp Tccd2"}));
    // At the nominal clock the target is ambient plus RiseCelsius; this value is the after() curve
    // at eight seconds only when TimeConstantSeconds is 8.
    const double hot = sim::AmbientCelsius + sim::RiseCelsius * (1 - std::exp(-1.0));
    EXPECT_NEAR(celsius(found.sensors[0]), hot, 0.0005);
    // Tccd1 covers processors 0 to 7, all idle, so it stays at ambient; Tccd2 covers 8 and 9 and
    // reads processor 9's heat, and Tdie follows the hotter die.
    EXPECT_EQ(celsius(found.sensors[1]), sim::AmbientCelsius);
    EXPECT_NEAR(celsius(found.sensors[2]), hot, 0.0005);
}

// Each case removes the named interfaces and checks two things: only the listed PMUs report a
// problem, and temperatures remain or not; cstate takes two PMUs, while hwmon takes only the
// sensors.
TEST_F(SimSensors, EachInterfaceRemoved) {
    struct Case {
        const char* named;
        std::vector<std::string> gone;  // the PMUs with a problem
        bool temperatures;
    };
    const std::vector<Case> cases = {
        {"", {}, true},
        {"power", {"power"}, true},
        {"cstate", {"cstate_core", "cstate_pkg"}, true},
        {"msr", {"msr"}, true},
        {"hwmon", {}, false},
        {"msr,cstate,power,hwmon", {"msr", "cstate_core", "cstate_pkg", "power"}, false},
    };
    for (const Case& c : cases) {
        std::string unknown;
        // Every name in these cases is known, so unknown must stay empty.
        sim::setMissingInterfaces(sim::interfacesNamed(c.named, unknown));
        EXPECT_EQ(unknown, "") << c.named;
        const platform::PmuEvents events = platform::readPmuEvents(platform::machineSysfs());
        for (const platform::KnownPmu& pmu : platform::knownPmus()) {
            const bool gone = std::find(c.gone.begin(), c.gone.end(), pmu.name) != c.gone.end();
            // A present PMU reports no problem, and a removed one reports its own missing message.
            EXPECT_EQ(events.problemOf(pmu.name), gone ? pmu.missing : "") << c.named << " " << pmu.name;
        }
        const platform::TemperatureSensors found = platform::findTemperatureSensors(platform::machineSysfs());
        EXPECT_EQ(found.sensors.empty(), !c.temperatures) << c.named;
        EXPECT_EQ(found.problem.empty(), c.temperatures) << c.named;
    }
    // An event of a PMU taken away no longer opens, and what was open reads as ended.
    sim::setMissingInterfaces(0);
    // The event is opened with every interface present, and then power is removed while it is
    // open.
    const platform::PmuEvent energy =
        *platform::readPmuEvents(platform::machineSysfs()).find("power", "energy-pkg");
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = energy.type;
    attr.config = energy.config;
    const int fd = platform::perfKernel().open(attr, -1, 0, -1, 0);
    ASSERT_GE(fd, 0);
    sim::setMissingInterfaces(sim::Power);
    std::uint64_t value = 0;
    // A read of an open event whose PMU is gone returns 0 bytes, while a new open of the same
    // event fails with -ENOENT.
    EXPECT_EQ(platform::perfKernel().read(fd, &value, sizeof value), 0);
    EXPECT_EQ(platform::perfKernel().open(attr, -1, 0, -1, 0), -ENOENT);
    platform::perfKernel().close(fd);
    // Closing the stale descriptor still releases it.
    EXPECT_EQ(sim::openPerfEvents(), 0);
}

// Each refusal is returned as a negated errno, the way a kernel gives it.
TEST_F(SimSensors, OpenedAsTheKernelOpensThem) {
    const platform::PmuEvent aperf = *platform::readPmuEvents(platform::machineSysfs()).find("msr", "aperf");
    perf_event_attr attr{};
    attr.size = sizeof attr;
    attr.type = aperf.type;
    attr.config = aperf.config;
    platform::PerfKernel& kernel = platform::perfKernel();
    EXPECT_EQ(kernel.open(attr, 0, -1, -1, 0), -EINVAL);   // per task
    // The machine has ten processors, numbered 0 to 9, so processor 10 does not exist.
    EXPECT_EQ(kernel.open(attr, -1, 10, -1, 0), -ENODEV);  // no such processor
    attr.config = 0x7;
    EXPECT_EQ(kernel.open(attr, -1, 0, -1, 0), -EINVAL);  // no such event
    attr.config = aperf.config;
    sim::setPerfMode(sim::PerfMode::Denied);
    EXPECT_EQ(kernel.open(attr, -1, 0, -1, 0), -EACCES);
    sim::setPerfMode(sim::PerfMode::Normal);
    const int fd = kernel.open(attr, -1, 0, -1, 0);
    ASSERT_GE(fd, 0);
    // These events have no mapped page, so a reader must fall back to read(2).
    EXPECT_EQ(kernel.map(fd), nullptr);                   // read with read(2) alone
    // Naming an open descriptor as the group leader is refused.
    EXPECT_EQ(kernel.open(attr, -1, 0, fd, 0), -EINVAL);  // never grouped
    kernel.close(fd);
    EXPECT_EQ(sim::openPerfEvents(), 0);
}

// interfacesNamed turns a comma-separated list into flags, skips empty items, and collects the
// names it does not know into unknown, comma-joined in their order.
TEST(SimSensorNames, KvtSimNoValues) {
    struct Case {
        const char* text;
        unsigned interfaces;
        const char* unknown;
    };
    const std::vector<Case> cases = {
        {"", 0, ""},
        {"power", sim::Power, ""},
        {"hwmon,msr", sim::Hwmon | sim::Msr, ""},
        {"power,,cstate", sim::Power | sim::Cstate, ""},
        {"rapl,power,temp", sim::Power, "rapl,temp"},
    };
    for (const Case& c : cases) {
        std::string unknown;
        EXPECT_EQ(sim::interfacesNamed(c.text, unknown), c.interfaces) << c.text;
        EXPECT_EQ(unknown, c.unknown) << c.text;
    }
}

}  // namespace

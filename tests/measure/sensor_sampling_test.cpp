// The sensors beside the counters, through the whole chain kvt-sim runs: the simulated machine's PMUs and
// hwmon files, opened by the sensor reader, turned into figures by the sampler, against the machine's own
// model; each interface taken away; and a window that may not open the events.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "measure/processor_sampling.h"
#include "platform/every_processor.h"
#include "platform/perf_events.h"
#include "platform/sensor_reader.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_perf.h"
#include "platform/sim/sim_sensors.h"
#include "platform/sysfs_tree.h"
#include "platform/topology.h"

namespace {

constexpr std::uint64_t Second = 1'000'000'000;
constexpr double TscMegahertz = sim::DefaultNominalHz / 1e6;

class SensorSampling : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::resetCounters();
        sim::setMissingInterfaces(0);
        sim::setPerfMode(sim::PerfMode::Normal);
        // One package of two cores, two threads each: processors 0 and 2 share core 0, 1 and 3 core 1.
        sim::setMachineShape({1, 2, 2});
    }
    void TearDown() override {
        sim::setMissingInterfaces(0);
        sim::setPerfMode(sim::PerfMode::Normal);
        sim::resetCounters();
    }

    static std::unique_ptr<platform::SensorReader> sensors() {
        return platform::openSensors(platform::perfKernel(), nullptr, platform::machineSysfs(),
                                     platform::processorTopology(), {});
    }
    static std::unique_ptr<measure::ProcessorSampler> sampler() {
        return measure::makeProcessorSampler(platform::everyProcessorReader(true, true), {}, sensors());
    }
    static double warmedFromAmbient(double cyclesPerTick, double seconds) {
        const double target = sim::AmbientCelsius + sim::RiseCelsius * cyclesPerTick;
        return target + (sim::AmbientCelsius - target) * std::exp(-seconds / sim::TimeConstantSeconds);
    }
};

TEST_F(SensorSampling, FiguresFollowTheMachinesModel) {
    sim::setWorkload(0, sim::steadyWorkload({1.0, 0.0, 1.25, 1.0}));  // busy throughout, in turbo
    sim::setWorkload(1, sim::steadyWorkload({0.5, 0.0, 1.0, 1.0}));   // busy half the time
    const auto s = sampler();
    const measure::ProcessorSampling& first = s->sample();
    ASSERT_TRUE(first.sensors);
    const platform::SensorColumns& columns = *first.sensors;
    EXPECT_EQ(columns.coreStates, (std::vector<std::string>{"c1", "c6"}));
    EXPECT_EQ(columns.packageStates, (std::vector<std::string>{"c6"}));
    for (const std::string* problem :
         {&columns.busyClockProblem, &columns.coreStateProblem, &columns.packageStateProblem,
          &columns.coreTemperatureProblem, &columns.packageTemperatureProblem, &columns.energyProblem}) {
        EXPECT_EQ(*problem, "");
    }
    EXPECT_TRUE(columns.ramEnergy);
    EXPECT_TRUE(std::isnan(first.processors[0].busyClock));  // a first reading covers no interval

    sim::advanceClock(Second);
    s->sample();
    sim::advanceClock(Second);
    const measure::ProcessorSampling& second = s->sample();
    ASSERT_EQ(second.processors.size(), 4u);
    const auto& p = second.processors;
    EXPECT_NEAR(p[0].busyClock, TscMegahertz * 1.25, 1e-6);
    EXPECT_NEAR(p[1].busyClock, TscMegahertz, 1e-6);
    EXPECT_TRUE(std::isnan(p[2].busyClock));  // never ran: it has no clock while busy
    // Core 0 never sleeps (processor 0 is always busy); core 1 sleeps while both its threads do, half the
    // time: a quarter of it in C1, the rest in C6. Both threads of a core show their core's.
    EXPECT_NEAR(p[0].residency[0], 0.0, 1e-9);
    EXPECT_NEAR(p[2].residency[1], 0.0, 1e-9);
    for (const measure::ProcessorFigures& row : {p[1], p[3]}) {
        EXPECT_NEAR(row.residency[0], 12.5, 1e-6) << row.processor;
        EXPECT_NEAR(row.residency[1], 37.5, 1e-6) << row.processor;
    }
    // Temperatures: core 0 warms towards 90 °C with a lag of eight seconds; its idle thread shows its core's.
    const double hot = warmedFromAmbient(1.25, 2);
    EXPECT_NEAR(p[0].celsius, hot, 0.001);
    EXPECT_NEAR(p[2].celsius, hot, 0.001);
    EXPECT_NEAR(p[1].celsius, warmedFromAmbient(0.5, 2), 0.001);

    ASSERT_EQ(second.packages.size(), 1u);
    const measure::PackageSampling& package = second.packages[0];
    EXPECT_EQ(package.package, 0);
    EXPECT_NEAR(package.residency[0], 0.0, 1e-9);  // no deeper than its least sleeping core
    const double watts = sim::IdleWatts + sim::CoreWatts * (1.25 + 0.5);
    EXPECT_NEAR(package.watts, watts, 1e-6);
    EXPECT_NEAR(package.ramWatts, sim::RamWatts, 1e-6);
    EXPECT_NEAR(package.joulesTotal, 2 * watts, 1e-6);  // both intervals, summed
    EXPECT_NEAR(package.ramJoulesTotal, 2 * sim::RamWatts, 1e-6);
    EXPECT_NEAR(package.celsius, hot, 0.001);  // the hottest core's
}

TEST_F(SensorSampling, TwoPackagesEachWithItsOwn) {
    sim::setMachineShape({2, 1, 1});
    sim::setWorkload(1, sim::steadyWorkload({1.0, 0.0, 1.0, 1.0}));
    const auto s = sampler();
    s->sample();
    sim::advanceClock(Second);
    const measure::ProcessorSampling& sampling = s->sample();
    ASSERT_EQ(sampling.packages.size(), 2u);
    EXPECT_NEAR(sampling.packages[0].watts, sim::IdleWatts, 1e-6);
    EXPECT_NEAR(sampling.packages[1].watts, sim::IdleWatts + sim::CoreWatts, 1e-6);
    EXPECT_NEAR(sampling.packages[0].residency[0], 75.0, 1e-6);
    EXPECT_NEAR(sampling.packages[1].residency[0], 0.0, 1e-9);
    EXPECT_NEAR(sampling.packages[1].celsius, warmedFromAmbient(1.0, 1), 0.001);
    EXPECT_EQ(sampling.packages[0].celsius, sim::AmbientCelsius);
}

TEST_F(SensorSampling, WhatTheMachineLacksIsAReasonNeverAValue) {
    struct Case {
        unsigned missing;
        bool busy, states, temperature, energy;  // which figures remain
    };
    const std::vector<Case> cases = {
        {sim::Msr, false, true, true, true},
        {sim::Cstate, true, false, true, true},
        {sim::Power, true, true, true, false},
        {sim::Hwmon, true, true, false, true},
        {sim::Msr | sim::Cstate | sim::Power | sim::Hwmon, false, false, false, false},
    };
    for (const Case& c : cases) {
        sim::setMissingInterfaces(c.missing);
        sim::setWorkload(0, sim::steadyWorkload({0.5, 0.0, 1.0, 1.0}));
        const auto s = sampler();
        s->sample();
        sim::advanceClock(Second);
        const measure::ProcessorSampling& sampling = s->sample();
        const platform::SensorColumns& columns = *sampling.sensors;
        const measure::ProcessorFigures& row = sampling.processors[0];
        const measure::PackageSampling& package = sampling.packages.at(0);
        const std::string name = std::to_string(c.missing);
        EXPECT_EQ(columns.busyClockProblem.empty(), c.busy) << name;
        EXPECT_EQ(!std::isnan(row.busyClock), c.busy) << name;
        EXPECT_EQ(columns.coreStateProblem.empty(), c.states) << name;
        EXPECT_EQ(columns.packageStateProblem.empty(), c.states) << name;
        EXPECT_EQ(!std::isnan(row.residency[0]), c.states) << name;
        EXPECT_EQ(!std::isnan(package.residency[0]), c.states) << name;
        if (c.states) {
            // Without msr's tsc the residency is measured against the time-stamp counter all the same.
            EXPECT_NEAR(row.residency[1], 37.5, 1e-3) << name;
        }
        EXPECT_EQ(columns.coreTemperatureProblem.empty(), c.temperature) << name;
        EXPECT_EQ(!std::isnan(row.celsius), c.temperature) << name;
        EXPECT_EQ(!std::isnan(package.celsius), c.temperature) << name;
        EXPECT_EQ(columns.energyProblem.empty(), c.energy) << name;
        EXPECT_EQ(!std::isnan(package.watts), c.energy) << name;
        EXPECT_EQ(package.joulesTotal == 0, !c.energy) << name;
        EXPECT_EQ(columns.ramEnergy, c.energy) << name;
        sim::resetCounters();
        sim::setMachineShape({1, 2, 2});
    }
}

TEST_F(SensorSampling, AWindowThatMayNotOpenTheEventsSaysSoAndShowsNone) {
    // The kernel refuses this process every CPU-wide event, and there is no helper: the events stay closed
    // and each column says why; energy in particular is never had from the helper. Temperatures are the
    // user's to read.
    sim::setPerfMode(sim::PerfMode::Denied);
    const auto reader = sensors();
    const platform::SensorColumns& columns = reader->columns();
    EXPECT_NE(columns.busyClockProblem.find("helper did not open them"), std::string::npos)
        << columns.busyClockProblem;
    EXPECT_NE(columns.coreStateProblem.find("helper did not open them"), std::string::npos);
    EXPECT_NE(columns.energyProblem.find("does not hand out energy readings"), std::string::npos)
        << columns.energyProblem;
    EXPECT_EQ(columns.coreTemperatureProblem, "");
    EXPECT_EQ(sim::openPerfEvents(), 0);
    platform::SensorReading reading;
    reader->read(reading);
    EXPECT_FALSE(reading.processors.at(0).aperf);
    EXPECT_FALSE(reading.packages.at(0).energyPackage);
    EXPECT_TRUE(reading.processors.at(0).celsius);
}

}  // namespace

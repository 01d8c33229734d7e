// The engine's orders and record keeping: Start's and Stop's steps, what a tick leaves in the record, the
// error that ends a tick, and a run on the simulated machine through the app's own processor primitives.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "measure/engine.h"
#include "measure/extended.h"
#include "measure/figure_text.h"
#include "measure/recording_display.h"
#include "platform/processor.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_driver.h"
#include "platform/sim/sim_machine.h"

namespace {

using measure::MeasurementState;

// Scripted primitives that log every call, so the order of reads and writes can be checked.
class LoggingProcessor final : public measure::Processor {
  public:
    std::vector<std::uint64_t> tsc;
    std::uint64_t pmc[2] = {0, 0};
    std::vector<std::string> log;
    std::vector<std::uint32_t> refused;  // registers whose writes fail
    std::uint32_t thrown = 0;            // the register whose non-zero write throws (the kernel's refusal)

    std::uint64_t readTsc() override {
        log.push_back("readTsc");
        const std::uint64_t v = tsc.empty() ? 0 : tsc.front();
        if (!tsc.empty()) {
            tsc.erase(tsc.begin());
        }
        return v;
    }
    std::uint64_t readPmc(std::int32_t counter) override {
        log.push_back("readPmc " + std::to_string(counter));
        return pmc[counter];
    }
    std::int32_t writeMsr(std::uint32_t index, std::uint64_t value) override {
        char text[48];
        std::snprintf(text, sizeof text, "write 0x%x=0x%llx", index, static_cast<unsigned long long>(value));
        log.emplace_back(text);
        if (index == thrown && value != 0) {
            throw std::runtime_error("the kernel says why");
        }
        return std::find(refused.begin(), refused.end(), index) == refused.end() ? 1 : 0;
    }
};

void expectRunCleared(const MeasurementState& s) {
    for (int slot = 0; slot < measure::SlotCount; ++slot) {
        EXPECT_EQ(s.sample[slot], 0u) << slot;
        EXPECT_EQ(s.previous[slot], 0u) << slot;
        EXPECT_EQ(s.accumulated[slot], 0u) << slot;
        EXPECT_EQ(s.lastDelta[slot], 0u) << slot;
    }
    EXPECT_EQ(s.sampleCount, 0);
    EXPECT_EQ(s.scaledTscTotal, 0.0);
}

TEST(Engine, EventSelectWords) {
    EXPECT_EQ(measure::eventSelectWord(0x3C, true, true), 0x0043003Cu);
    EXPECT_EQ(measure::eventSelectWord(0xC0, true, true), 0x004300C0u);
    EXPECT_EQ(measure::eventSelectWord(0x3C, true, false), 0x0041003Cu);
    EXPECT_EQ(measure::eventSelectWord(0xC0, false, true), 0x004200C0u);
    EXPECT_EQ(measure::eventSelectWord(0x3C, false, false), 0x0040003Cu);
}

TEST(Engine, StartRunsItsStepsInOrderAndCalibratesOnlyBeforeTheFirstTick) {
    MeasurementState s;
    s.sampleCount = 5;
    s.accumulated[3] = 9;
    LoggingProcessor p;
    p.tsc = {1000, 5000};
    measure::RecordingDisplay d;
    measure::start(s, {4, true, false}, p, d);

    EXPECT_EQ(d.steps, (std::vector<std::string>{"resetGraph 1", "resetGraph 2", "resetGraph 3",
                                                 "interval 308", "running", "timer on"}));
    EXPECT_EQ(p.log, (std::vector<std::string>{"readTsc", "readTsc", "write 0x186=0x42003c",
                                               "write 0x187=0x4200c0"}));
    EXPECT_EQ(s.calibrationStart, 1000u);
    EXPECT_EQ(s.calibrationEnd, 5000u);
    EXPECT_EQ(s.calibrationTicks, 4000u);
    EXPECT_EQ(s.fillRate, 250.0);
    expectRunCleared(s);

    // Stopped before any tick: the next Start calibrates again (a wrapped difference is taken modulo 2^64).
    measure::stop(s, p, d);
    p.log.clear();
    p.tsc = {10, 2};
    measure::start(s, {4, true, true}, p, d);
    EXPECT_EQ(s.calibrationTicks, ~std::uint64_t{0} - 7);
    EXPECT_EQ(s.fillRate, static_cast<double>(1e6L / 18446744073709551608.0L));

    // After a tick no Start calibrates; the calibration fields stay.
    measure::tick(s, 4, p, d);
    measure::stop(s, p, d);
    p.log.clear();
    measure::start(s, {4, true, true}, p, d);
    EXPECT_EQ(p.log, (std::vector<std::string>{"write 0x186=0x43003c", "write 0x187=0x4300c0"}));
    EXPECT_EQ(s.calibrationTicks, ~std::uint64_t{0} - 7);
    EXPECT_EQ(s.lifetimeTicks, 2.0);
}

TEST(Engine, StopDisablesTheTimerFirstAndDisarmsBeforeZeroing) {
    MeasurementState s;
    s.lifetimeTicks = 7.0;
    s.memoryBandwidth = 7000.0;
    s.fillRate = 0.25;
    s.turboRatio = 1.5;
    s.sample[1] = s.previous[4] = s.accumulated[0] = s.lastDelta[1] = 3;
    s.sampleCount = 3;
    LoggingProcessor p;
    measure::RecordingDisplay d;
    measure::stop(s, p, d);
    EXPECT_EQ(d.steps, (std::vector<std::string>{"timer off", "idle"}));
    EXPECT_EQ(p.log, (std::vector<std::string>{"write 0x186=0x0", "write 0xc1=0x0", "write 0x187=0x0",
                                               "write 0xc2=0x0"}));
    expectRunCleared(s);
    EXPECT_EQ(s.lifetimeTicks, 7.0);
    EXPECT_EQ(s.memoryBandwidth, 7000.0);
    EXPECT_EQ(s.fillRate, 0.25);
    EXPECT_EQ(s.turboRatio, 1.5);
}

TEST(Engine, AStartWhoseEventSelectIsNotWrittenDisarmsAndStaysIdle) {
    struct Case {
        std::uint32_t refused;
        std::vector<std::string> writes;
    };
    const std::vector<Case> cases = {
        {0x186, {"write 0x186=0x43003c", "write 0x186=0x0", "write 0x187=0x0"}},
        {0x187, {"write 0x186=0x43003c", "write 0x187=0x4300c0", "write 0x186=0x0", "write 0x187=0x0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.refused);
        MeasurementState s;
        s.lifetimeTicks = 3.0;  // no calibration
        LoggingProcessor p;
        p.refused = {c.refused};
        measure::RecordingDisplay d;
        EXPECT_THROW(measure::start(s, {4, true, true}, p, d), measure::RegisterWriteFailed);
        EXPECT_EQ(p.log, c.writes);
        EXPECT_EQ(d.steps, (std::vector<std::string>{"resetGraph 1", "resetGraph 2", "resetGraph 3",
                                                     "interval 308", "running", "idle"}));
    }
}

TEST(Engine, AStartWhoseWriteIsRefusedWithAReasonDisarmsStaysIdleAndPassesTheReasonOn) {
    for (const std::uint32_t refused : {0x186u, 0x187u}) {
        SCOPED_TRACE(refused);
        MeasurementState s;
        s.lifetimeTicks = 3.0;
        LoggingProcessor p;
        p.thrown = refused;
        measure::RecordingDisplay d;
        try {
            measure::start(s, {4, true, true}, p, d);
            FAIL() << "Start went on";
        } catch (const std::runtime_error& error) {
            EXPECT_STREQ(error.what(), "the kernel says why");
        }
        EXPECT_EQ(p.log.back(), "write 0x187=0x0");
        EXPECT_EQ(p.log[p.log.size() - 2], "write 0x186=0x0");
        EXPECT_EQ(d.steps.back(), "idle");
        EXPECT_EQ(std::count(d.steps.begin(), d.steps.end(), "timer on"), 0);
    }
}

TEST(Engine, AStopWhoseWriteFailsStillTakesEveryStepAndThenSaysSo) {
    MeasurementState s;
    s.sampleCount = 3;
    LoggingProcessor p;
    p.refused = {0xC1};
    measure::RecordingDisplay d;
    EXPECT_THROW(measure::stop(s, p, d), measure::RegisterWriteFailed);
    EXPECT_EQ(d.steps, (std::vector<std::string>{"timer off", "idle"}));
    EXPECT_EQ(p.log, (std::vector<std::string>{"write 0x186=0x0", "write 0xc1=0x0", "write 0x187=0x0",
                                               "write 0xc2=0x0"}));
    expectRunCleared(s);
}

TEST(Engine, TheTickReadsFirstAndKeepsTheRecordAsItsRulesSay) {
    MeasurementState s;
    LoggingProcessor p;
    measure::RecordingDisplay d;
    p.tsc = {0, 1};
    measure::start(s, {10, true, true}, p, d);
    p.log.clear();

    // First tick: whole readings as differences, references of the counters stay 0, nothing accumulated.
    p.tsc = {1000};
    p.pmc[0] = 700;
    p.pmc[1] = 900;
    measure::tick(s, 10, p, d);
    EXPECT_EQ(std::vector<std::string>(p.log.begin(), p.log.begin() + 3),
              (std::vector<std::string>{"readTsc", "readPmc 0", "readPmc 1"}));
    EXPECT_EQ(s.previous[measure::SlotTsc], 1000u);
    EXPECT_EQ(s.previous[measure::SlotCoreCycles], 0u);
    EXPECT_EQ(s.previous[measure::SlotInstructions], 0u);
    EXPECT_EQ(s.lastDelta[measure::SlotCoreCycles], 700u);
    EXPECT_EQ(s.lastDelta[measure::SlotInstructions], 900u);
    EXPECT_EQ(s.lastDelta[measure::SlotTsc], 0u);
    EXPECT_EQ(s.accumulated, (std::array<std::uint64_t, 7>{}));
    EXPECT_EQ(s.sampleCount, 1);
    EXPECT_EQ(s.lifetimeTicks, 2.0);
    EXPECT_EQ(d.readouts[4], "");  // frequency: not at n = 1

    // A reading below its reference at tick 3: the last difference is used and the reference becomes 0.
    p.tsc = {3000};
    p.pmc[0] = 1700;
    p.pmc[1] = 1900;
    measure::tick(s, 10, p, d);
    p.tsc = {5000};
    p.pmc[0] = 100;
    p.pmc[1] = 2900;
    measure::tick(s, 10, p, d);
    EXPECT_EQ(s.sample[measure::SlotCoreCycles], 1700u);
    EXPECT_EQ(s.previous[measure::SlotCoreCycles], 0u);
    EXPECT_EQ(s.accumulated[measure::SlotCoreCycles], 3400u);
    EXPECT_EQ(s.previous[measure::SlotInstructions], 2900u);
    EXPECT_EQ(s.accumulated[measure::SlotInstructions], 2900u);
    EXPECT_EQ(s.accumulated[measure::SlotTsc], 4000u);
    for (const int reserved : {2, 3, 5, 6}) {
        EXPECT_EQ(s.sample[reserved] | s.previous[reserved] | s.accumulated[reserved] | s.lastDelta[reserved],
                  0u);
    }
}

TEST(Engine, ADivisionByZeroEndsTheTickWhereItHappens) {
    MeasurementState s;
    LoggingProcessor p;
    measure::RecordingDisplay d;
    p.tsc = {0, 1};
    measure::start(s, {10, true, true}, p, d);
    p.tsc = {1000};
    measure::tick(s, 10, p, d);
    const double bandwidth = s.memoryBandwidth;
    p.tsc = {2000};
    p.pmc[1] = 50;  // instructions without cycles
    d.beginTick();
    try {
        measure::tick(s, 10, p, d);
        FAIL() << "no error";
    } catch (const measure::DivisionByZero& e) {
        EXPECT_STREQ(e.what(), "Floating point division by zero");
    }
    EXPECT_EQ(s.sampleCount, 2);  // sampling took effect
    EXPECT_EQ(s.turboRatio, 1.0);
    EXPECT_TRUE(d.chartValues[0].has_value());
    EXPECT_FALSE(d.chartValues[1].has_value());
    EXPECT_EQ(s.lifetimeTicks, 3.0 - 1.0);  // step 13 never ran
    EXPECT_EQ(s.memoryBandwidth, bandwidth);
}

TEST(Engine, DivideHelper) {
    EXPECT_THROW(measure::divide(1, 0), measure::DivisionByZero);
    EXPECT_THROW(measure::divide(-1, 0), measure::DivisionByZero);
    EXPECT_TRUE(std::isnan(measure::divide(0, 0)));
    EXPECT_TRUE(std::isnan(measure::divide(std::numeric_limits<long double>::quiet_NaN(), 0)));
    EXPECT_EQ(measure::divide(3, 4), 0.75L);
    EXPECT_EQ(measure::barValue(std::numeric_limits<float>::quiet_NaN()), 0);
    EXPECT_EQ(measure::barValue(99.99f), 99);
    EXPECT_EQ(measure::barValue(45.999f), 45);
}

// The app's path: msr::readTsc/readPmc on the simulated processor and its driver's register write.
TEST(Engine, ARunOnTheSimulatedMachineShowsItsLoad) {
    sim::resetDriverSide();
    sim::resetCounters();
    sim::registerService("MSR", "msr.sys", true);
    sim::setWorkload(sim::steadyWorkload({0.5, 0.25, 1.0, 2.0}));
    measure::MachineProcessor processor(
        [](std::uint32_t index, std::uint64_t value) { return sim::writeRegister(index, value) ? 1 : 0; });
    measure::setDecimalSeparator(".");

    MeasurementState s;
    measure::RecordingDisplay d;
    measure::start(s, {10, true, true}, processor, d);
    EXPECT_EQ(sim::readRegister(0x186), 0x43003Cu);
    EXPECT_EQ(sim::readRegister(0x187), 0x4300C0u);
    // An interval of 10 units lasts 781.08738 ms.
    for (int i = 0; i < 4; ++i) {
        sim::advanceClock(781'087'380);
        measure::tick(s, 10, processor, d);
    }
    EXPECT_EQ(d.readouts[0], "75");                // usage: three quarters of the time-stamp rate
    EXPECT_EQ(d.readouts[2], "33.3333320617676");  // two instructions per cycle of a peak of six
    EXPECT_EQ(d.readouts[3], "1");
    EXPECT_EQ(d.readouts[4], "2899.99999743947");  // the nominal 2900 MHz, through the scaled total
    EXPECT_EQ(d.bars, (std::array<int, 3>{75, d.bars[1], 33}));

    measure::stop(s, processor, d);
    EXPECT_EQ(sim::readRegister(0x186), 0u);
    EXPECT_EQ(sim::readRegister(0xC1), 0u);
    EXPECT_EQ(sim::readRegister(0xC2), 0u);
    sim::resetDriverSide();
    sim::resetCounters();
}

// Readings of a script, tick by tick; while `shared` is set the kernel shares the counters, and the
// readings say so with the counts they hold.
class SharingProcessor final : public measure::Processor {
  public:
    std::deque<std::uint64_t> tsc;
    std::uint64_t pmc[2] = {0, 0};
    bool shared = false;

    std::uint64_t readTsc() override {
        const std::uint64_t value = tsc.front();
        tsc.pop_front();
        return value;
    }
    std::uint64_t readPmc(std::int32_t counter) override {
        if (shared) {
            throw platform::CountersSharedError(pmc[0], pmc[1]);
        }
        return pmc[counter];
    }
    std::int32_t writeMsr(std::uint32_t, std::uint64_t) override { return 1; }
};

// Read-outs 5 (frequency), 6 (memory bandwidth) and 7 (Peac GIPS) after each tick of a run at position 10
// on a 2.9 GHz time-stamp counter; the tick numbered `sharedTick` is left out with a third of its counts.
std::vector<std::array<double, 3>> frequencyReadouts(int sharedTick) {
    constexpr std::uint64_t Dt = 2'265'153'402;  // one interval of ten positions at 2.9 GHz
    const double loads[] = {0.5, 0.9, 0.3, 0.6, 0.8, 0.4};
    MeasurementState s;
    measure::RecordingDisplay d;
    SharingProcessor p;
    p.tsc = {1'000, 1'001'000};
    measure::start(s, {10, true, true}, p, d);
    std::uint64_t tsc = 5'000'000'000;
    std::vector<std::array<double, 3>> readouts;
    for (int tick = 1; tick <= 6; ++tick) {
        tsc += Dt;
        const auto cycles = static_cast<std::uint64_t>(loads[tick - 1] * static_cast<double>(Dt));
        p.pmc[0] += tick == sharedTick ? cycles / 3 : cycles;
        p.pmc[1] = p.pmc[0] * 3 / 2;
        p.tsc.push_back(tsc);
        p.shared = tick == sharedTick;
        d.beginTick();
        try {
            measure::tick(s, 10, p, d);
        } catch (const platform::CountersSharedError&) {
            EXPECT_EQ(tick, sharedTick);
        }
        readouts.push_back({d.readouts[4].empty() ? 0.0 : std::stod(d.readouts[4]),
                            d.readouts[5].empty() ? 0.0 : std::stod(d.readouts[5]),
                            d.readouts[6].empty() ? 0.0 : std::stod(d.readouts[6])});
    }
    return readouts;
}

// A tick left out because the counters were shared takes what they hold as the references: the next tick
// spans one interval, so the frequency and what rests on it stay those of a run without it.
TEST(Engine, ATickLeftOutForSharedCountersLeavesTheFrequencyAsItWas) {
    measure::setDecimalSeparator(".");
    const std::vector<std::array<double, 3>> plain = frequencyReadouts(0);
    for (const int shared : {2, 4}) {
        SCOPED_TRACE("tick " + std::to_string(shared) + " shared");
        const std::vector<std::array<double, 3>> left = frequencyReadouts(shared);
        for (std::size_t tick = static_cast<std::size_t>(shared); tick < plain.size(); ++tick) {
            SCOPED_TRACE("after tick " + std::to_string(tick + 1));
            EXPECT_NEAR(plain[tick][0], 2900.0, 0.01);
            for (std::size_t readout = 0; readout < 3; ++readout) {
                SCOPED_TRACE("read-out " + std::to_string(readout + 5));
                EXPECT_NEAR(left[tick][readout], plain[tick][readout], plain[tick][readout] * 0.01);
            }
        }
    }
}

}  // namespace

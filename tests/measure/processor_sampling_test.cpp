// The per-processor sampler: the measured processor's row against the engine's own figures on the same
// ticks, every simulated processor at once with one going offline and coming back, and a refused read.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include <cerrno>
#include <optional>

#include "measure/engine.h"
#include "measure/extended.h"
#include "measure/figure_text.h"
#include "measure/processor_sampling.h"
#include "measure/recording_display.h"
#include "msr/counter_access.h"
#include "platform/every_processor.h"
#include "platform/perf_events.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_driver.h"
#include "platform/sim/sim_perf.h"

namespace {

constexpr std::uint64_t Mask40 = (std::uint64_t{1} << 40) - 1;

// The raw readings of the measured processor at one tick, and of another processor beside it.
struct TickReadings {
    std::uint64_t tsc;
    std::uint64_t cycles;
    std::uint64_t instructions;
};

// Hands the engine one tick's readings, and the sampler what the engine read.
class TickProcessor final : public measure::Processor {
  public:
    TickReadings now{};
    std::vector<measure::ProcessorSampler*> samplers;
    std::uint64_t readTsc() override { return now.tsc; }
    std::uint64_t readPmc(std::int32_t counter) override {
        if (counter == 1) {
            for (measure::ProcessorSampler* sampler : samplers) {
                platform::CounterReading taken;
                taken.tsc = now.tsc;
                taken.cycles = now.cycles;
                taken.instructions = now.instructions;
                taken.countsFromZero = true;
                sampler->takeEngineReadings(taken);
            }
        }
        return counter == 0 ? now.cycles : now.instructions;
    }
    std::int32_t writeMsr(std::uint32_t, std::uint64_t) override { return 1; }
};

// Processor 0 idles along; processor 1 is the measured one, which the engine's readings replace.
class TwoProcessors final : public platform::ProcessorReader {
  public:
    std::uint64_t tsc = 0;
    void read(std::vector<platform::CounterReading>& readings) override {
        readings.assign(2, {});
        readings[0].processor = 0;
        readings[0].tsc = tsc;
        readings[1].processor = 1;
    }
};

// The sampler over the source kvt-sim's window would hand it.
std::unique_ptr<measure::ProcessorSampler> simSampler(const measure::SamplerOptions& options,
                                                      bool userMode = true, bool osMode = true) {
    std::unique_ptr<platform::ProcessorReader> source =
        msr::counterAccess() == msr::CounterAccess::Perf
            ? platform::perfEveryProcessorReader(platform::perfKernel(), userMode, osMode)
            : platform::everyProcessorReader(userMode, osMode);
    return measure::makeProcessorSampler(std::move(source), options);
}

bool sameBits(double a, double b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(ProcessorSampling, MeasuredRowIsTheEnginesFiguresTickByTick) {
    // Ticks of 3 positions (about 234 ms) at 2.9 GHz.
    constexpr std::uint64_t Dt = 679'515'000;
    const std::vector<TickReadings> ticks = {
        {5'000'000, 1200, 1000},                                 // the reference; counted whole next
        {5'000'000 + Dt, 400'001'200, 800'001'000},              // 59 % busy, IPC 2
        {5'000'000 + 2 * Dt, 800'001'200, 900'001'000},          // IPC 0.25
        {5'000'000 + 3 * Dt, 300'000'000, 1'900'001'000},        // counter 0 went back: last difference
        {5'000'000 + 4 * Dt, 1'050'000'000, 2'900'001'000},      // counted whole: 1.05G in 679M ticks
        {5'000'000 + 5 * Dt, 1'050'000'000, 2'900'001'000},      // idle: 0/0
        {5'000'000 + 6 * Dt + 3, 1'050'000'007, 2'900'001'005},  // nearly idle
        {5'000'000 + 7 * Dt, 1'100'000'000, 2'900'001'005},      // no instructions
        {5'000'000 + 8 * Dt, 1'100'000'000, 2'900'101'005},      // instructions over no cycles
        {5'000'000 + 9 * Dt, 1'400'000'000, 3'500'101'005},      // and on after the failed tick
        {5'000'000 + 10 * Dt, Mask40 - 5, 3'500'101'006},        // a difference of nearly 2^40
        {5'000'000 + 11 * Dt, 299'999'994, 3'600'101'006},       // wrapped past 2^40: last difference
    };

    measure::MeasurementState engine;
    engine.fillRate = 0.3712;         // from a calibration
    engine.memoryBandwidth = 7123.5;  // left by an earlier run
    measure::RecordingDisplay display;
    TickProcessor processor;

    measure::SamplerOptions options;
    options.measuredProcessor = 1;
    options.position = 3;
    options.fillRate = engine.fillRate;
    options.memoryBandwidth = engine.memoryBandwidth;
    options.engineReadings = true;
    auto reader = std::make_unique<TwoProcessors>();
    TwoProcessors& other = *reader;
    measure::CounterSampler sampler(std::move(reader), options);
    processor.samplers = {&sampler};
    // One more made during the run, from the engine's record then: equal from its first sampling on.
    std::unique_ptr<measure::CounterSampler> late;

    bool turbo = false, idle = false, failed = false, replaced = false;
    for (std::size_t t = 0; t < ticks.size(); ++t) {
        SCOPED_TRACE("tick " + std::to_string(t + 1));
        if (t == 3) {
            options.engineState = &engine;
            late = std::make_unique<measure::CounterSampler>(std::make_unique<TwoProcessors>(), options);
            processor.samplers.push_back(late.get());
        }
        processor.now = ticks[t];
        other.tsc = ticks[t].tsc + 50;
        std::string failure;
        try {
            measure::tick(engine, 3, processor, display);
        } catch (const measure::DivisionByZero& error) {
            failure = error.what();
        }
        turbo = turbo || engine.turboRatio > 1.0;
        idle = idle || display.readouts[2] == "NAN";
        failed = failed || !failure.empty();
        replaced = replaced || (t > 0 && engine.previous[measure::SlotCoreCycles] == 0);
        const measure::ProcessorSampling& sampling = sampler.sample();
        ASSERT_EQ(sampling.processors.size(), 2u);
        EXPECT_EQ(sampling.sequence, t + 1);
        EXPECT_FALSE(sampling.processors[0].measured);
        std::vector<const measure::ProcessorFigures*> rows = {&sampling.processors[1]};
        if (late) {
            rows.push_back(&late->sample().processors[1]);
        }
        for (const measure::ProcessorFigures* row : rows) {
            SCOPED_TRACE(row == rows.front() ? "from Start" : "from the fourth tick");
            EXPECT_TRUE(row->measured);
            EXPECT_EQ(row->tscTotal, engine.accumulated[measure::SlotTsc]);
            EXPECT_EQ(row->cyclesTotal, engine.accumulated[measure::SlotCoreCycles]);
            EXPECT_EQ(row->instructionsTotal, engine.accumulated[measure::SlotInstructions]);
            if (t == 0) {
                EXPECT_TRUE(std::isnan(row->usage) && std::isnan(row->frequency) && std::isnan(row->ipc));
                EXPECT_EQ(row->cyclesDelta, 0u);
                continue;
            }
            EXPECT_EQ(row->cyclesDelta, engine.sample[measure::SlotCoreCycles]);
            EXPECT_EQ(row->instructionsDelta, engine.sample[measure::SlotInstructions]);
            EXPECT_EQ(measure::figureText(row->usage), display.readouts[0]);
            EXPECT_TRUE(sameBits(row->turbo, engine.turboRatio));
            EXPECT_EQ(row->problem, failure);
            if (!failure.empty()) {
                EXPECT_TRUE(std::isnan(row->repeatability) && std::isnan(row->cpuRate) &&
                            std::isnan(row->ipc));
                continue;
            }
            EXPECT_EQ(measure::figureText(row->repeatability), display.readouts[1]);
            EXPECT_EQ(measure::figureText(row->cpuRate), display.readouts[2]);
            EXPECT_EQ(measure::figureText(row->frequency), display.readouts[4]);
            const long double di = engine.sample[measure::SlotInstructions];
            const long double dc = engine.sample[measure::SlotCoreCycles];
            if (dc == 0) {
                EXPECT_TRUE(std::isnan(row->ipc));
            } else {
                EXPECT_TRUE(sameBits(row->ipc, static_cast<double>(di / dc)));
            }
        }
    }
    // The cases the table is for did happen.
    EXPECT_TRUE(turbo && idle && failed && replaced);
}

// Every simulated processor, one of them going offline and coming back, in both privilege levels.
class EveryProcessor : public ::testing::Test {
  protected:
    void SetUp() override {
        sim::resetCounters();
        sim::setProcessorCount(4);
        for (int cpu = 0; cpu < 4; ++cpu) {
            // 75 % busy (50 % user, 25 % kernel), IPC 1.5; processor 3 fully busy at a turbo of 1.25.
            sim::setWorkload(cpu,
                             sim::steadyWorkload({cpu == 3 ? 0.75 : 0.5, 0.25, cpu == 3 ? 1.25 : 1.0, 1.5}));
        }
    }
    void TearDown() override { sim::resetCounters(); }
};

// kvt-sim reads its processors directly on the register path and through CPU-wide groups on perf.
class EveryProcessorBothWays : public EveryProcessor,
                               public ::testing::WithParamInterface<msr::CounterAccess> {};

TEST_P(EveryProcessorBothWays, EachRowFollowsItsProcessorAndOneOfflineLeavesTheOthersGoing) {
    std::optional<msr::CounterConnection> connection;
    if (GetParam() == msr::CounterAccess::Perf) {
        connection.emplace(msr::CounterAccess::Perf);
    }
    measure::SamplerOptions options;
    options.measuredProcessor = 2;
    std::unique_ptr<measure::ProcessorSampler> sampler = simSampler(options);
    EXPECT_EQ(sampler->limitation(), "");

    const auto second = [&] {
        sim::advanceClock(1'000'000'000);
        return sampler->sample();
    };
    measure::ProcessorSampling s = sampler->sample();
    ASSERT_EQ(s.processors.size(), 4u);
    for (const measure::ProcessorFigures& row : s.processors) {
        EXPECT_TRUE(row.online);
        EXPECT_TRUE(std::isnan(row.usage));
    }
    s = second();
    for (int cpu = 0; cpu < 4; ++cpu) {
        SCOPED_TRACE(cpu);
        const measure::ProcessorFigures& row = s.processors[static_cast<std::size_t>(cpu)];
        EXPECT_EQ(row.processor, cpu);
        EXPECT_EQ(row.measured, cpu == 2);
        EXPECT_EQ(row.usage, cpu == 3 ? measure::ClampValue : 75.0f);
        EXPECT_EQ(row.turbo, cpu == 3 ? 1.25 : 1.0);
        EXPECT_EQ(row.ipc, 1.5);
        EXPECT_EQ(row.frequency, 2900.0);  // one second per sampling at 2.9 GHz
        EXPECT_EQ(row.tscDelta, 2'900'000'000u);
        EXPECT_EQ(row.problem, "");
    }

    ASSERT_TRUE(sim::setProcessorOnline(1, false));
    s = second();
    EXPECT_FALSE(s.processors[1].online);
    EXPECT_TRUE(std::isnan(s.processors[1].usage));
    EXPECT_EQ(s.processors[1].cyclesTotal, 2'175'000'000u);  // its totals stay on show
    for (const int cpu : {0, 2, 3}) {
        EXPECT_TRUE(s.processors[static_cast<std::size_t>(cpu)].online);
        EXPECT_EQ(s.processors[static_cast<std::size_t>(cpu)].ipc, 1.5);
    }

    ASSERT_TRUE(sim::setProcessorOnline(1, true));
    s = second();
    EXPECT_TRUE(s.processors[1].online);
    EXPECT_TRUE(std::isnan(s.processors[1].usage));  // back: this reading is its new reference
    EXPECT_EQ(s.processors[1].cyclesTotal, 0u);
    s = second();
    EXPECT_EQ(s.processors[1].usage, 75.0f);
    EXPECT_EQ(s.processors[0].cyclesTotal, 4 * 2'175'000'000ull);
    sampler.reset();
    EXPECT_EQ(sim::openPerfEvents(), 0);
}

TEST_F(EveryProcessor, OnPerfARefusedGroupIsTheRowsProblemAndTheKernelsText) {
    const msr::CounterConnection connection(msr::CounterAccess::Perf);
    sim::setPerfMode(sim::PerfMode::Busy);  // the pair cannot be scheduled
    std::unique_ptr<measure::ProcessorSampler> sampler = simSampler({});
    const measure::ProcessorSampling& s = sampler->sample();
    ASSERT_EQ(s.processors.size(), 4u);
    for (const measure::ProcessorFigures& row : s.processors) {
        EXPECT_TRUE(row.online);
        EXPECT_EQ(row.problem, platform::openRefusal(EBUSY, row.processor));
    }
    EXPECT_EQ(sim::openPerfEvents(), 0);
    sim::setPerfMode(sim::PerfMode::Normal);
}

TEST_F(EveryProcessor, CountsOnlyThePrivilegeLevelsAsked) {
    for (const bool user : {false, true}) {
        std::unique_ptr<measure::ProcessorSampler> sampler = simSampler({}, user, !user);
        sampler->sample();
        sim::advanceClock(500'000'000);
        const measure::ProcessorFigures& row = sampler->sample().processors[0];
        EXPECT_EQ(row.usage, user ? 50.0f : 25.0f);
        EXPECT_EQ(row.ipc, 1.5);
    }
}

// Every row's time base is the time measured between its readings, whatever the interval: none of these
// is a whole number of the window timer's 15.625 ms steps but the last, and each gives the nominal rate.
TEST_F(EveryProcessor, TheFrequencyAndAverageClockRestOnTheTimeMeasured) {
    constexpr double Nominal = 2900.0;
    const struct Case {
        const char* what;
        std::uint64_t nanoseconds;
    } cases[] = {
        {"50 ms", 50'000'000},   {"77 ms", 77'000'000},    {"100 ms", 100'000'000},
        {"300 ms", 300'000'000}, {"10 s", 10'000'000'000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::unique_ptr<measure::ProcessorSampler> sampler = simSampler({});
        sampler->sample();
        for (int interval = 1; interval <= 3; ++interval) {
            SCOPED_TRACE(interval);
            sim::advanceClock(c.nanoseconds);
            const measure::ProcessorFigures& row = sampler->sample().processors[0];
            EXPECT_EQ(row.usage, 75.0f);
            EXPECT_NEAR(row.frequency, Nominal, Nominal * 0.005);
            // Unhalted cycles over the time: three quarters of the nominal rate.
            EXPECT_NEAR(row.averageClock, 0.75 * Nominal, 0.75 * Nominal * 0.005);
        }
    }
}

// A source scripted sampling by sampling: one processor's readings, each with the time it was taken.
class ScriptedSource final : public platform::ProcessorReader {
  public:
    std::vector<platform::CounterReading> script;
    std::size_t next = 0;
    void read(std::vector<platform::CounterReading>& readings) override {
        readings.assign(1, script.at(next++));
        readings[0].processor = 0;
    }
};

// A processor at 2.9 GHz read every 100 ms: the load of each interval, and the reading at which the
// kernel shared the counters (its counts then are what the counters held, having missed part of it).
std::vector<platform::CounterReading> hundredMillisecondReadings(const std::vector<double>& loads,
                                                                 int shared) {
    constexpr std::uint64_t Ticks = 290'000'000;
    std::vector<platform::CounterReading> readings(loads.size() + 1);
    std::uint64_t cycles = 1'000'000;  // counters that did not begin at zero
    for (std::size_t i = 0; i < readings.size(); ++i) {
        platform::CounterReading& r = readings[i];
        r.tsc = 40'000'000'000 + Ticks * i;
        r.nanoseconds = 3'000'000'000 + 100'000'000 * i;
        if (i > 0) {
            const auto counted = static_cast<std::uint64_t>(loads[i - 1] * Ticks);
            cycles += static_cast<int>(i) == shared ? counted / 3 : counted;
        }
        r.cycles = cycles;
        r.instructions = 2 * cycles;
        if (static_cast<int>(i) == shared) {
            r.shared = true;
            r.problem = "Shared for part of the interval";
        }
    }
    return readings;
}

TEST(ProcessorSampling, ASharedReadingShowsItsProblemAndTheNextIntervalSpansOneInterval) {
    const std::vector<double> loads = {0.5, 1.0, 0.25, 0.75, 0.5};
    constexpr int Shared = 2;
    std::vector<measure::ProcessorFigures> plain, withShared;
    for (const bool share : {false, true}) {
        auto source = std::make_unique<ScriptedSource>();
        source->script = hundredMillisecondReadings(loads, share ? Shared : -1);
        measure::CounterSampler sampler(std::move(source), {});
        for (std::size_t i = 0; i <= loads.size(); ++i) {
            (share ? withShared : plain).push_back(sampler.sample().processors[0]);
        }
    }
    const measure::ProcessorFigures& left = withShared[Shared];
    EXPECT_EQ(left.problem, "Shared for part of the interval");
    EXPECT_TRUE(std::isnan(left.usage) && std::isnan(left.frequency) && std::isnan(left.ipc) &&
                std::isnan(left.averageClock) && std::isnan(left.cpuRate));
    EXPECT_EQ(left.cyclesDelta, 0u);
    // Every interval after it is the plain run's, beginning with the one right after.
    for (std::size_t i = Shared + 1; i < plain.size(); ++i) {
        SCOPED_TRACE("reading " + std::to_string(i));
        const measure::ProcessorFigures& got = withShared[i];
        const measure::ProcessorFigures& want = plain[i];
        EXPECT_EQ(got.problem, "");
        EXPECT_EQ(got.usage, want.usage);
        EXPECT_EQ(got.usage, static_cast<float>(loads[i - 1] * 100));
        EXPECT_EQ(got.cyclesDelta, want.cyclesDelta);
        EXPECT_EQ(got.tscDelta, want.tscDelta);
        EXPECT_EQ(got.ipc, want.ipc);
        EXPECT_NEAR(got.averageClock, want.averageClock, 1e-6);
        EXPECT_NEAR(got.frequency, 2900.0, 1e-6);
        EXPECT_NEAR(got.frequency, want.frequency, 1e-6);
    }
}

// The measured processor's row from the engine's ticks: a tick that read nothing leaves the row saying so,
// never showing the tick before again; the next tick that reads spans both intervals, as the engine's does.
TEST(ProcessorSampling, ATickThatReadNothingShowsSoInsteadOfTheReadingsBefore) {
    measure::SamplerOptions options;
    options.measuredProcessor = 1;
    options.engineReadings = true;
    measure::CounterSampler sampler(std::make_unique<TwoProcessors>(), options);
    const auto engineTick = [&](std::uint64_t tsc, std::uint64_t cycles, std::uint64_t instructions,
                                std::uint64_t nanoseconds) {
        platform::CounterReading taken;
        taken.tsc = tsc;
        taken.cycles = cycles;
        taken.instructions = instructions;
        taken.nanoseconds = nanoseconds;
        taken.countsFromZero = true;
        sampler.takeEngineReadings(taken);
    };
    engineTick(1'000'000, 0, 0, 1'000'000'000);
    sampler.sample();
    engineTick(291'000'000, 145'000'000, 290'000'000, 1'100'000'000);
    EXPECT_EQ(sampler.sample().processors[1].usage, 50.0f);

    // No readings from this tick (it failed before the tap took them all).
    const measure::ProcessorFigures& missing = sampler.sample().processors[1];
    EXPECT_EQ(missing.problem, measure::NoEngineReading);
    EXPECT_TRUE(std::isnan(missing.usage) && std::isnan(missing.frequency) && std::isnan(missing.ipc));
    EXPECT_EQ(missing.cyclesDelta, 0u);

    engineTick(871'000'000, 580'000'000, 1'160'000'000, 1'300'000'000);
    const measure::ProcessorFigures& after = sampler.sample().processors[1];
    EXPECT_EQ(after.problem, "");
    EXPECT_EQ(after.tscDelta, 580'000'000u);  // two intervals, from the last readings the row had
    EXPECT_EQ(after.cyclesDelta, 435'000'000u);
    EXPECT_EQ(after.usage, 75.0f);
    EXPECT_EQ(after.ipc, 2.0);
    EXPECT_NEAR(after.frequency, 2900.0, 1e-6);
}

// A processor offline for one sampling or several comes back: its first reading is its new reference, the
// next shows its load again; meanwhile its totals stay on show.
TEST_P(EveryProcessorBothWays, AProcessorOfflineForSeveralSamplingsComesBack) {
    std::optional<msr::CounterConnection> connection;
    if (GetParam() == msr::CounterAccess::Perf) {
        connection.emplace(msr::CounterAccess::Perf);
    }
    for (const int offline : {1, 2, 3}) {
        SCOPED_TRACE(std::to_string(offline) + " offline");
        std::unique_ptr<measure::ProcessorSampler> sampler = simSampler({});
        const auto second = [&] {
            sim::advanceClock(1'000'000'000);
            return sampler->sample();
        };
        sampler->sample();
        measure::ProcessorSampling s = second();
        const std::uint64_t total = s.processors[1].cyclesTotal;
        EXPECT_EQ(total, 2'175'000'000u);
        ASSERT_TRUE(sim::setProcessorOnline(1, false));
        for (int sampling = 0; sampling < offline; ++sampling) {
            s = second();
            EXPECT_FALSE(s.processors[1].online);
            EXPECT_EQ(s.processors[1].processor, 1);
            EXPECT_EQ(s.processors[1].cyclesTotal, total);
        }
        ASSERT_TRUE(sim::setProcessorOnline(1, true));
        s = second();
        EXPECT_TRUE(s.processors[1].online);
        EXPECT_TRUE(std::isnan(s.processors[1].usage));
        EXPECT_EQ(s.processors[1].cyclesTotal, 0u);
        for (int sampling = 0; sampling < 2; ++sampling) {
            s = second();
            const measure::ProcessorFigures& back = s.processors[1];
            EXPECT_EQ(back.problem, "");
            EXPECT_EQ(back.usage, 75.0f);
            EXPECT_EQ(back.ipc, 1.5);
            EXPECT_EQ(back.tscDelta, 2'900'000'000u);
            EXPECT_NEAR(back.frequency, 2900.0, 1e-6);
            EXPECT_EQ(back.cyclesTotal, (sampling + 1) * 2'175'000'000ull);
        }
        sampler.reset();
        EXPECT_EQ(sim::openPerfEvents(), 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Access, EveryProcessorBothWays,
                         ::testing::Values(msr::CounterAccess::Msr, msr::CounterAccess::Perf));

}  // namespace

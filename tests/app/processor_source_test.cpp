// The per-processor sampler's sources as the program chooses them: kvt-sim's processors on either way to
// the counters, and the thread's own processor where nothing else can be read.
#include "app/processor_source.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "measure/engine.h"
#include "measure/processor_sampler.h"
#include "msr/counter_access.h"
#include "platform/sim/sim_counters.h"
#include "platform/sim/sim_driver.h"
#include "platform/sim/sim_machine.h"
#include "platform/sim/sim_perf.h"

namespace {

TEST(ProcessorSource, ReadsEverySimulatedProcessorOnEitherWay) {
    for (const msr::CounterAccess access : {msr::CounterAccess::Msr, msr::CounterAccess::Perf}) {
        SCOPED_TRACE(access == msr::CounterAccess::Perf ? "perf" : "msr");
        sim::resetCounters();
        sim::setProcessorCount(3);
        std::optional<msr::CounterConnection> connection;
        if (access == msr::CounterAccess::Perf) {
            connection.emplace(msr::CounterAccess::Perf);
        }
        std::unique_ptr<platform::ProcessorReader> source = app::processorSource(true, true);
        EXPECT_EQ(source->limitation(), "");
        std::vector<platform::CounterReading> readings;
        source->read(readings);
        ASSERT_EQ(readings.size(), 3u);
        for (std::size_t i = 0; i < readings.size(); ++i) {
            EXPECT_EQ(readings[i].processor, static_cast<int>(i));
            EXPECT_TRUE(readings[i].online);
            EXPECT_EQ(readings[i].problem, "");
        }
        source.reset();
        EXPECT_EQ(sim::openPerfEvents(), 0);
    }
    sim::resetCounters();
}

// --cpus: only the chosen processors are read, and through perf only theirs are counted.
TEST(ProcessorSource, ReadsOnlyTheChosenProcessors) {
    const struct Case {
        std::vector<int> chosen;
        std::vector<int> read;
    } cases[] = {{{}, {0, 1, 2, 3}}, {{0, 2}, {0, 2}}, {{3}, {3}}};
    for (const msr::CounterAccess access : {msr::CounterAccess::Msr, msr::CounterAccess::Perf}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(access == msr::CounterAccess::Perf ? "perf " : "msr ") +
                         std::to_string(c.chosen.size()));
            sim::resetCounters();
            sim::setProcessorCount(4);
            std::optional<msr::CounterConnection> connection;
            if (access == msr::CounterAccess::Perf) {
                connection.emplace(msr::CounterAccess::Perf);
            }
            const std::unique_ptr<platform::ProcessorReader> source =
                app::chosenProcessorsSource(true, true, c.chosen);
            std::vector<platform::CounterReading> readings;
            source->read(readings);
            std::vector<int> read;
            for (const platform::CounterReading& r : readings) {
                EXPECT_TRUE(r.online);
                read.push_back(r.processor);
            }
            EXPECT_EQ(read, c.read);
            if (access == msr::CounterAccess::Perf) {
                EXPECT_EQ(sim::openPerfEvents(), 2 * static_cast<int>(c.read.size()));  // a group of two each
            }
        }
    }
    sim::resetCounters();
}

TEST(ThreadProcessorReader, ReadsOnlyTheThreadsProcessorAndSaysWhyOthersAreMissing) {
    sim::resetDriverSide();
    sim::resetCounters();
    sim::setProcessorCount(2);
    ASSERT_TRUE(sim::moveThread(1));
    measure::SamplerOptions options;
    options.measuredProcessor = 1;
    const std::unique_ptr<measure::ProcessorSampler> owned =
        measure::makeProcessorSampler(app::threadProcessorReader("Only this one."), options);
    measure::ProcessorSampler& sampler = *owned;
    EXPECT_EQ(sampler.limitation(), "Only this one.");
    // No driver runs, so the processor refuses RDPMC: the row says so, and nothing throws.
    const measure::ProcessorSampling& s = sampler.sample();
    ASSERT_EQ(s.processors.size(), 1u);
    EXPECT_EQ(s.processors[0].processor, 1);
    EXPECT_TRUE(s.processors[0].measured);
    EXPECT_EQ(s.processors[0].problem, "Privileged instruction");
    // Among the chosen processors it is read; otherwise nothing is.
    std::vector<platform::CounterReading> readings;
    app::threadProcessorReader("Only this one.", {0, 1})->read(readings);
    EXPECT_EQ(readings.size(), 1u);
    app::threadProcessorReader("Only this one.", {0})->read(readings);
    EXPECT_EQ(readings.size(), 0u);
    sim::resetCounters();
}

// With the driver running the thread's processor permits RDPMC: counter 0 counts the unhalted cycles and
// counter 1 the instructions, here one and a half a cycle.
TEST(ThreadProcessorReader, ReadsCyclesFromCounterZeroAndInstructionsFromCounterOne) {
    sim::resetDriverSide();
    sim::resetCounters();
    sim::registerService("MSR", "msr.sys", true);
    sim::setWorkload(sim::steadyWorkload({0.5, 0.25, 1.0, 1.5}));
    ASSERT_TRUE(
        sim::writeRegister(0x186, measure::eventSelectWord(measure::EventUnhaltedCycles, true, true)));
    ASSERT_TRUE(
        sim::writeRegister(0x187, measure::eventSelectWord(measure::EventInstructionsRetired, true, true)));
    sim::advanceClock(100'000'000);
    const std::unique_ptr<platform::ProcessorReader> source = app::threadProcessorReader("Only this one.");
    std::vector<platform::CounterReading> readings;
    source->read(readings);
    ASSERT_EQ(readings.size(), 1u);
    const platform::CounterReading& r = readings[0];
    EXPECT_EQ(r.problem, "");
    EXPECT_EQ(r.processor, 0);
    EXPECT_EQ(r.nanoseconds, 100'000'000u);
    EXPECT_EQ(r.tsc, 290'000'000u);
    EXPECT_EQ(r.cycles, 217'500'000u);  // three quarters busy at 2.9 GHz for 100 ms
    EXPECT_EQ(r.instructions, 326'250'000u);
    sim::resetDriverSide();
    sim::resetCounters();
}

}  // namespace

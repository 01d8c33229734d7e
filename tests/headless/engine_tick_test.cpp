// The engine's tick of a run without a window: the readings it hands the sampler, what it says on standard
// error and when, and the end of the run when standard output's reader is gone.
#include "headless/engine_tick.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "measure/figure_text.h"
#include "platform/processor.h"
#include "tests/support/piped_standard_output.h"

namespace {

// What each tick's counters do.
enum class Tick { Counted, Refused, Shared, NoCycles };

// A processor whose counters advance as each tick is scripted: 1,000 cycles and 3,000 instructions a tick
// while counted or shared; only instructions while refused or NoCycles (a division by zero in the figures
// of the next tick that reads).
class ScriptedProcessor final : public measure::Processor {
  public:
    std::deque<std::uint64_t> tsc = {0, 1'000'000};  // the calibration's two readings
    std::uint64_t pmc[2] = {0, 0};
    Tick now = Tick::Counted;

    void next(Tick tick) {
        now = tick;
        tsc.push_back(lastTsc += 2'000'000);
        pmc[0] += tick == Tick::NoCycles || tick == Tick::Refused ? 0 : 1'000;
        pmc[1] += 3'000;
    }
    std::uint64_t readTsc() override {
        const std::uint64_t value = tsc.front();
        tsc.pop_front();
        return value;
    }
    std::uint64_t readPmc(std::int32_t counter) override {
        if (now == Tick::Refused) {
            throw platform::PrivilegedInstruction();
        }
        if (now == Tick::Shared) {
            throw platform::CountersSharedError(pmc[0], pmc[1]);
        }
        return pmc[counter];
    }
    std::int32_t writeMsr(std::uint32_t, std::uint64_t) override { return 1; }

  private:
    std::uint64_t lastTsc = 10'000'000;
};

// Keeps the readings handed to it.
class ReadingsSampler final : public measure::ProcessorSampler {
  public:
    std::vector<platform::CounterReading> taken;
    const measure::ProcessorSampling& sample() override { return sampling_; }
    std::string limitation() const override { return {}; }
    void takeEngineReadings(const platform::CounterReading& readings) override { taken.push_back(readings); }

  private:
    measure::ProcessorSampling sampling_;
};

class EngineTickTest : public ::testing::Test {
  protected:
    void SetUp() override {
        measure::setDecimalSeparator(".");
        keeper.start(state, {10, true, true}, cpu, display);
    }
    bool tick(Tick what) {
        cpu.next(what);
        return engineTick();
    }

    keep::RunKeeper keeper;
    measure::MeasurementState state;
    measure::RecordingDisplay display;
    ScriptedProcessor cpu;
    ReadingsSampler sampler;
    std::vector<std::string> warnings;
    headless::EngineTick engineTick{
        keeper, state, 10, cpu, display, sampler, [this](const std::string& message) {
            warnings.push_back(message);
        }};
};

TEST_F(EngineTickTest, HandsTheSamplerWhatTheTickRead) {
    EXPECT_TRUE(tick(Tick::Counted));
    EXPECT_TRUE(tick(Tick::Counted));
    ASSERT_EQ(sampler.taken.size(), 2u);
    const platform::CounterReading& second = sampler.taken[1];
    EXPECT_EQ(second.tsc, 14'000'000u);
    EXPECT_EQ(second.cycles, 2'000u);
    EXPECT_EQ(second.instructions, 6'000u);
    EXPECT_FALSE(second.shared);
    // The engine counted the same tick (its first whole, as Start zeroed the counters).
    EXPECT_EQ(state.sampleCount, 2);
    EXPECT_EQ(state.accumulated[measure::SlotCoreCycles], 2'000u);
    EXPECT_EQ(state.accumulated[measure::SlotInstructions], 6'000u);

    // A shared tick: its counts, marked shared. A refused one: nothing.
    EXPECT_TRUE(tick(Tick::Shared));
    ASSERT_EQ(sampler.taken.size(), 3u);
    EXPECT_TRUE(sampler.taken[2].shared);
    EXPECT_EQ(sampler.taken[2].cycles, 3'000u);
    EXPECT_EQ(sampler.taken[2].instructions, 9'000u);
    EXPECT_TRUE(tick(Tick::Refused));
    EXPECT_EQ(sampler.taken.size(), 3u);
    EXPECT_TRUE(warnings.size() == 1 && warnings[0] == "Privileged instruction");
}

// A failure is said when it begins and when another takes its place, not at every tick; a tick that
// succeeds ends it; a tick left out for shared counters is no failure.
TEST_F(EngineTickTest, SaysAFailureOnceWhileItLastsAndASharedTickNotAtAll) {
    const Tick ticks[] = {Tick::Counted,  Tick::Counted,  Tick::Refused,  Tick::Refused,
                          Tick::NoCycles, Tick::NoCycles, Tick::Counted,  Tick::Shared,
                          Tick::Shared,   Tick::Counted,  Tick::NoCycles, Tick::NoCycles};
    for (const Tick t : ticks) {
        EXPECT_TRUE(tick(t));
    }
    EXPECT_EQ(warnings, (std::vector<std::string>{"Privileged instruction", "Floating point division by zero",
                                                  "Floating point division by zero"}));
}

TEST_F(EngineTickTest, EndsTheRunOnceTheLogsReaderOnStandardOutputIsGone) {
    support::PipedStandardOutput pipe;
    keeper.keepLog(pipe.open("log"));
    EXPECT_TRUE(tick(Tick::Counted));
    EXPECT_TRUE(tick(Tick::Counted));
    pipe.closeReader();
    EXPECT_FALSE(tick(Tick::Counted));
    EXPECT_FALSE(tick(Tick::Counted));
    EXPECT_TRUE(warnings.empty());
}

}  // namespace

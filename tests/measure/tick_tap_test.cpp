// The tap of a tick's readings: what the engine read, in the engine's own order, with the time it read
// them; nothing when the tick failed at a counter; the counts a shared tick left out, marked shared.
#include "measure/tick_tap.h"

#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "measure/engine.h"
#include "platform/processor.h"
#include "platform/sim/sim_counters.h"

namespace {

// Readings of a script; counter `failing` throws what `failure` says instead of giving its count.
class ScriptedProcessor final : public measure::Processor {
  public:
    enum class Failure { None, Refused, SharedWithCounts, SharedWithoutCounts };

    std::uint64_t tsc = 0;
    std::uint64_t pmc[2] = {0, 0};
    int failing = -1;
    Failure failure = Failure::None;
    bool tscFails = false;  // the time-stamp read itself throws (a thread found off its processor)

    std::uint64_t readTsc() override {
        if (tscFails) {
            throw std::runtime_error("off its processor");
        }
        return tsc;
    }
    std::uint64_t readPmc(std::int32_t counter) override {
        if (counter == failing) {
            switch (failure) {
                case Failure::Refused:
                    throw platform::PrivilegedInstruction();
                case Failure::SharedWithCounts:
                    throw platform::CountersSharedError(pmc[0], pmc[1]);
                case Failure::SharedWithoutCounts:
                    throw platform::CountersSharedError();
                case Failure::None:
                    break;
            }
        }
        return pmc[counter];
    }
    std::int32_t writeMsr(std::uint32_t, std::uint64_t) override { return 1; }
};

using Failure = ScriptedProcessor::Failure;

class TickTapTest : public ::testing::Test {
  protected:
    void SetUp() override { sim::useManualClock(7'000'000'000); }
    void TearDown() override { sim::resetCounters(); }

    // One tick's sampling through a new tap, as the window and the headless run take it.
    std::optional<platform::CounterReading> tickThrough(measure::TickTap& tap) {
        try {
            measure::sampleCounters(state, tap);
        } catch (const std::exception&) {
            // The tick's failure is the engine's to pass on; the tap only says what it took.
        }
        return tap.taken();
    }

    measure::MeasurementState state;
    ScriptedProcessor cpu;
};

TEST_F(TickTapTest, TakesTheTimeStampCounterZeroAsCyclesAndCounterOneAsInstructions) {
    cpu.tsc = 123'456'789;
    cpu.pmc[0] = 1'000;
    cpu.pmc[1] = 3'000;
    measure::TickTap tap(cpu);
    const std::optional<platform::CounterReading> taken = tickThrough(tap);
    ASSERT_TRUE(taken.has_value());
    EXPECT_EQ(taken->tsc, 123'456'789u);
    EXPECT_EQ(taken->cycles, 1'000u);
    EXPECT_EQ(taken->instructions, 3'000u);
    EXPECT_EQ(taken->nanoseconds, 7'000'000'000u);  // the moment of the time-stamp reading
    EXPECT_FALSE(taken->shared);
    EXPECT_EQ(taken->problem, "");
    // The engine's run zeroed the counters at Start: its first reading counts whole.
    EXPECT_TRUE(taken->countsFromZero);
    // The engine itself got the same values through the tap.
    EXPECT_EQ(state.sample[measure::SlotCoreCycles], 1'000u);
    EXPECT_EQ(state.sample[measure::SlotInstructions], 3'000u);
}

TEST_F(TickTapTest, ATickThatFailsAtACounterGivesNothing) {
    const struct Case {
        const char* what;
        int counter;
        Failure failure;
    } cases[] = {
        {"refused at counter 0", 0, Failure::Refused},
        {"refused at counter 1", 1, Failure::Refused},
        {"shared at counter 0 with no counts", 0, Failure::SharedWithoutCounts},
        {"shared at counter 1 with no counts", 1, Failure::SharedWithoutCounts},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        cpu.tsc = 5'000;
        cpu.pmc[0] = 10;
        cpu.pmc[1] = 20;
        cpu.failing = c.counter;
        cpu.failure = c.failure;
        measure::TickTap tap(cpu);
        EXPECT_FALSE(tickThrough(tap).has_value());
    }
}

TEST_F(TickTapTest, ReadingsOutOfTheTicksOrderGiveNothing) {
    cpu.pmc[0] = 10;
    cpu.pmc[1] = 20;
    measure::TickTap onlyTheTimeStamp(cpu);
    onlyTheTimeStamp.readTsc();
    EXPECT_FALSE(onlyTheTimeStamp.taken().has_value());

    measure::TickTap countersSwapped(cpu);
    countersSwapped.readTsc();
    countersSwapped.readPmc(1);
    countersSwapped.readPmc(0);
    EXPECT_FALSE(countersSwapped.taken().has_value());

    measure::TickTap noTimeStamp(cpu);
    noTimeStamp.readPmc(0);
    noTimeStamp.readPmc(1);
    EXPECT_FALSE(noTimeStamp.taken().has_value());
}

TEST_F(TickTapTest, ASharedTickGivesTheCountsItLeftOutMarkedShared) {
    for (const int counter : {0, 1}) {
        SCOPED_TRACE(counter);
        cpu.tsc = 9'000'000;
        cpu.pmc[0] = 4'444;
        cpu.pmc[1] = 8'888;
        cpu.failing = counter;
        cpu.failure = Failure::SharedWithCounts;
        measure::TickTap tap(cpu);
        const std::optional<platform::CounterReading> taken = tickThrough(tap);
        ASSERT_TRUE(taken.has_value());
        EXPECT_TRUE(taken->shared);
        EXPECT_EQ(taken->tsc, 9'000'000u);
        EXPECT_EQ(taken->cycles, 4'444u);
        EXPECT_EQ(taken->instructions, 8'888u);
        EXPECT_EQ(taken->nanoseconds, 7'000'000'000u);
    }
}

TEST_F(TickTapTest, ALaterTickGivesItsOwnReadingsOrNothingNeverTheTickBefore) {
    cpu.tsc = 1'000;
    cpu.pmc[0] = 100;
    cpu.pmc[1] = 200;
    cpu.failing = 0;
    cpu.failure = Failure::SharedWithCounts;
    {
        measure::TickTap first(cpu);
        ASSERT_TRUE(tickThrough(first).has_value());
    }
    // The next tick: a new tap, readings that go through, at a later time.
    sim::advanceClock(250'000'000);
    cpu.tsc = 2'000;
    cpu.pmc[0] = 300;
    cpu.pmc[1] = 500;
    cpu.failing = -1;
    {
        measure::TickTap second(cpu);
        const std::optional<platform::CounterReading> taken = tickThrough(second);
        ASSERT_TRUE(taken.has_value());
        EXPECT_FALSE(taken->shared);
        EXPECT_EQ(taken->tsc, 2'000u);
        EXPECT_EQ(taken->cycles, 300u);
        EXPECT_EQ(taken->instructions, 500u);
        EXPECT_EQ(taken->nanoseconds, 7'250'000'000u);
    }
    // One that fails: nothing, although the tick before gave readings.
    cpu.failing = 1;
    cpu.failure = Failure::Refused;
    measure::TickTap third(cpu);
    EXPECT_FALSE(tickThrough(third).has_value());

    // A tap kept across ticks forgets a tick's readings when the next one begins.
    cpu.failing = -1;
    measure::TickTap kept(cpu);
    ASSERT_TRUE(tickThrough(kept).has_value());
    cpu.tsc = 3'000;
    cpu.failing = 0;
    cpu.failure = Failure::Refused;
    EXPECT_FALSE(tickThrough(kept).has_value());
    cpu.failure = Failure::SharedWithCounts;
    const std::optional<platform::CounterReading> shared = tickThrough(kept);
    ASSERT_TRUE(shared.has_value());
    EXPECT_TRUE(shared->shared);
    EXPECT_EQ(shared->tsc, 3'000u);
    cpu.failing = -1;
    const std::optional<platform::CounterReading> after = tickThrough(kept);
    ASSERT_TRUE(after.has_value());
    EXPECT_FALSE(after->shared);
    cpu.tscFails = true;
    EXPECT_FALSE(tickThrough(kept).has_value());
}

}  // namespace

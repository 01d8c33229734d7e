/*
 * Checks ui::Timer and its helpers: effectivePeriod rounds a requested interval up to a multiple
 * of 15.625 ms, nextDeadline keeps ticks on the grid of the start time and drops missed ones, and
 * a live Timer emits timeout only while enabled with a positive interval. The live tests spin a
 * QEventLoop through runUntil, which polls a predicate every millisecond and gives up after ten
 * seconds, so a timer that never fires fails the test instead of hanging it.
 */
#include "ui/timer.h"

#include <gtest/gtest.h>

#include <QEventLoop>
#include <QTimer>

namespace {

using namespace std::chrono_literals;
using ui::effectivePeriod;
using ui::Timer;
using ui::TimerClock;

// 77 ms is 4.928 sixty-fourths of a second, so it rounds up to 5 × 15.625 = 78.125 ms; 125 ms is
// exactly 8 sixty-fourths and stays as it is; zero and negative requests give zero.
TEST(TimerTest, IntervalIsRoundedUpToTheNextSixtyFourthOfASecond) {
    struct Case {
        std::chrono::milliseconds requested;
        std::chrono::nanoseconds expected;
    };
    const Case cases[] = {
        {0ms, 0ns},
        {-5ms, 0ns},
        {1ms, 15'625'000ns},
        {2ms, 15'625'000ns},
        {15ms, 15'625'000ns},
        {16ms, 31'250'000ns},
        {77ms, 78'125'000ns},
        {154ms, 156'250'000ns},
        {770ms, 781'250'000ns},
        {1000ms, 1'000'000'000ns},
        {125ms, 125'000'000ns},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(effectivePeriod(c.requested), c.expected) << c.requested.count() << " ms";
    }
}

TEST(TimerTest, DeadlinesStayOnTheGridOfTheStartAndSkipMissedTicks) {
    const TimerClock::time_point start{};
    const auto period = effectivePeriod(77ms);
    // On time, or a little late: the next tick is one period after the one due, not after the delivery.
    EXPECT_EQ(ui::nextDeadline(start, period, start + period, start + period), start + 2 * period);
    // Delivered 40 ms late is still inside the second period, which is 78.125 ms long, so the next
    // deadline stays at two periods.
    EXPECT_EQ(ui::nextDeadline(start, period, start + period, start + period + 40ms), start + 2 * period);
    // Held up for several periods: the missed ticks are dropped and the grid is kept.
    EXPECT_EQ(ui::nextDeadline(start, period, start + period, start + 3 * period + 1ms), start + 4 * period);
    // A delivery exactly on a later deadline counts that deadline as passed, so the next is the
    // one after it.
    EXPECT_EQ(ui::nextDeadline(start, period, start + period, start + 2 * period), start + 3 * period);
}

// Runs the loop until predicate holds or a generous guard has passed.
template <class Predicate>
bool runUntil(Predicate predicate) {
    QEventLoop loop;
    QTimer guard;
    guard.setSingleShot(true);
    QObject::connect(&guard, &QTimer::timeout, &loop, &QEventLoop::quit);
    guard.start(10000);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (predicate()) {
            loop.quit();
        }
    });
    poll.start(1);
    loop.exec();
    // The predicate is checked once more after the loop, so a guard timeout still reports the real
    // state.
    return predicate();
}

TEST(TimerTest, DeliversTicksWhileEnabledAndStopsWhenDisabledFromItsHandler) {
    Timer timer;
    EXPECT_FALSE(timer.enabled());
    EXPECT_EQ(timer.interval(), 1000);
    int ticks = 0;
    QObject::connect(&timer, &Timer::timeout, [&] {
        if (++ticks == 3) {
            timer.setEnabled(false);
        }
    });
    timer.setInterval(2);
    timer.setEnabled(true);
    ASSERT_TRUE(runUntil([&] { return ticks >= 3; }));
    EXPECT_FALSE(timer.enabled());
    // Two more periods pass without a tick.
    int waited = 0;
    // 50 ms is longer than three periods of 15.625 ms, the period a 2 ms request rounds up to, so
    // a further tick would show up here if disabling from the handler had not stopped the timer.
    QTimer::singleShot(50, [&] { waited = 1; });
    runUntil([&] { return waited == 1; });
    EXPECT_EQ(ticks, 3);
}

TEST(TimerTest, ZeroIntervalGivesNoTicks) {
    Timer timer;
    int ticks = 0;
    QObject::connect(&timer, &Timer::timeout, [&] { ++ticks; });
    // An interval of 0 ms has an effective period of zero, and the enabled timer must stay silent
    // for the whole 50 ms wait.
    timer.setInterval(0);
    timer.setEnabled(true);
    int waited = 0;
    QTimer::singleShot(50, [&] { waited = 1; });
    runUntil([&] { return waited == 1; });
    EXPECT_EQ(ticks, 0);
    timer.setInterval(1);
    EXPECT_TRUE(runUntil([&] { return ticks > 0; })) << "a new interval starts an enabled timer";
}

}  // namespace

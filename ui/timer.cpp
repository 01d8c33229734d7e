/*
 * Drives ticks from absolute deadlines on a single-shot, precise QTimer. restart works out the
 * effective period and the first deadline. arm waits for the time left, rounded up to whole
 * milliseconds. fire re-arms after an early wake, or otherwise advances the deadline before
 * emitting timeout. setInterval and setEnabled restart the timer only on a real change.
 */
#include "ui/timer.h"

#include <algorithm>

namespace ui {

TimerClock::time_point nextDeadline(TimerClock::time_point start, std::chrono::nanoseconds period,
                                    TimerClock::time_point due, TimerClock::time_point now) {
    // For a start of 0 and a period of 16 ms: a tick due at 32 and delivered at 35 gives 48. The
    // same tick delivered at 70 gives 48 <= 70, so periods = 70 / 16 + 1 = 5 and the next deadline
    // is 80.
    TimerClock::time_point next = due + period;
    if (next <= now) {
        const auto periods = (now - start) / period + 1;
        next = start + period * periods;
    }
    return next;
}

Timer::Timer(QObject* parent) : QObject(parent) {
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, &Timer::fire);
}

void Timer::setInterval(int milliseconds) {
    if (milliseconds == interval_) {
        return;
    }
    interval_ = milliseconds;
    restart();
}

void Timer::setEnabled(bool enabled) {
    if (enabled == enabled_) {
        return;
    }
    enabled_ = enabled;
    restart();
}

void Timer::restart() {
    timer_.stop();
    period_ = effectivePeriod(std::chrono::milliseconds(interval_));
    // When the timer is disabled or the period is zero, it stays stopped with no deadline.
    if (!enabled_ || period_.count() == 0) {
        return;
    }
    start_ = TimerClock::now();
    due_ = start_ + period_;
    arm();
}

void Timer::arm() {
    const auto remaining = due_ - TimerClock::now();
    const auto wait =
        std::chrono::ceil<std::chrono::milliseconds>(std::max(remaining, TimerClock::duration{0}));
    timer_.start(wait);
}

void Timer::fire() {
    const TimerClock::time_point now = TimerClock::now();
    if (now < due_) {
        arm();  // woken a little early: wait for the deadline itself
        return;
    }
    // The deadline moves on and the timer is re-armed before the signal, so a handler that
    // disables the timer stops the tick that was just armed.
    due_ = nextDeadline(start_, period_, due_, now);
    arm();
    // The handler may stop or re-arm the timer; that takes effect from here on.
    emit timeout();
}

}  // namespace ui

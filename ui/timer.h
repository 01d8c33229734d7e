// Timer: the window-message timer of the original platform. Its ticks come at that platform's granularity:
// the interval is rounded up to the next multiple of 15.625 ms, and ticks follow absolute deadlines, so a
// late tick does not shift the ones after it.
#pragma once

#include <QObject>
#include <QTimer>
#include <chrono>

#include "measure/engine.h"

namespace ui {

using TimerClock = std::chrono::steady_clock;

// The granularity and the period a requested interval really lasts: the engine's (its frequency assumes
// them, and a run without a window keeps them too).
using measure::effectivePeriod;
using measure::TimerGranularity;

// The deadline of the next tick after one due at `due` was delivered at `now`: the next multiple of the
// period after the start that lies in the future. Ticks missed while the loop was busy are not made up.
TimerClock::time_point nextDeadline(TimerClock::time_point start, std::chrono::nanoseconds period,
                                    TimerClock::time_point due, TimerClock::time_point now);

class Timer : public QObject {
    Q_OBJECT
  public:
    explicit Timer(QObject* parent = nullptr);

    int interval() const { return interval_; }
    // A new interval restarts a running timer; 0 or less stops its ticks.
    void setInterval(int milliseconds);
    bool enabled() const { return enabled_; }
    void setEnabled(bool enabled);

  signals:
    void timeout();

  private:
    void restart();
    void arm();
    void fire();

    QTimer timer_;
    int interval_ = 1000;
    bool enabled_ = false;
    TimerClock::time_point start_;
    TimerClock::time_point due_;
    std::chrono::nanoseconds period_{0};
};

}  // namespace ui

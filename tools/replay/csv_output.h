// kvt-replay --csv: the figures as the program's log has them (keep/csv_table.h), without the wall-clock
// column, one row printed per tick as the tick is replayed: the memory it takes does not grow with the trace.
//
// A trace holds no wall-clock time, so a tick's elapsed time is its place on the timer's schedule: the k-th
// tick of a run (refused ticks count, as their time passed too) comes k intervals after Start, the interval
// being the position × 78.125 ms (77 ms rounded up to the timer's 15.625 ms granularity).
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "keep/csv_table.h"

namespace replay {

class CsvOutput {
  public:
    // Prints the header row.
    explicit CsvOutput(std::ostream& out);

    void start(int position);
    void processor(int number) { processor_ = number; }
    // `figures` null: a tick left out, whose figure fields stay empty.
    void tick(const keep::Figures* figures, const std::string& status);

  private:
    std::ostream& out_;
    int position_ = 10;
    int processor_ = -1;  // the run's processor, from its processor line
    std::int64_t ticks_ = 0;
    std::string text_;
};

// The elapsed milliseconds of a run's `tick`-th tick (from 1) at the track-bar position, to the nearest.
std::int64_t scheduledMilliseconds(std::int64_t tick, int position);

}  // namespace replay

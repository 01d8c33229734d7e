// kvt-replay --csv: the figures as the program's log has them (keep/csv_table.h), without the wall-clock
// column. A run's rows wait until its end: each tick's elapsed time comes from its time-stamp reading and
// the run's mean time-stamp frequency, which only the whole run gives.
//
// The mean frequency is the run's time-stamp ticks from its first to its last tick over the nominal time
// between them, the timer interval (the position × 78.125 ms, 77 ms rounded up to the timer's 15.625 ms
// granularity) per tick; refused ticks count, as their time passed too. The first tick comes one interval
// after Start. With fewer than two ticks, or no time-stamp progress, each tick is one interval later.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "keep/csv_table.h"

namespace replay {

class CsvOutput {
  public:
    // Prints the header row.
    explicit CsvOutput(std::ostream& out);

    void start(int position);
    void tick(std::uint64_t tsc, const keep::Figures& figures, const std::string& status);
    // The end of a run: Stop, the trace's end, or a malformed line. Prints the run's rows.
    void finishRun();

  private:
    struct Row {
        std::uint64_t tsc;
        keep::Figures figures;
        std::string status;
    };

    std::ostream& out_;
    int position_ = 10;
    std::vector<Row> rows_;
    std::string text_;
};

// The elapsed milliseconds of each tick of a run, from their time-stamp readings (see above).
std::vector<std::int64_t> elapsedMilliseconds(const std::vector<std::uint64_t>& tsc, int position);

}  // namespace replay

// The terminal's view of a headless run: one row a processor and a summary row ("all") at each interval,
// in columns that fit 80 characters. On a terminal the header comes back whenever it would have scrolled
// off the screen, as vmstat does; into a pipe it is printed once, so that every later line is a row.
#pragma once

#include <cstddef>
#include <string>

#include "measure/processor_figures.h"

namespace headless {

// The summary of one sampling over the processors that have figures: the mean usage, frequency and turbo
// ratio, and the instructions per cycle of all of them together (their instructions over their cycles),
// with the CPU rate that goes with it. `processor` is -1; its differences are the sums.
measure::ProcessorFigures summarize(const measure::ProcessorSampling& sampling);

class SamplingTable {
  public:
    // `terminalRows`: the terminal's height, or 0 when standard output is not a terminal.
    explicit SamplingTable(int terminalRows) : terminalRows_(terminalRows) {}

    // The lines of one sampling, each ending in a line feed.
    std::string print(const measure::ProcessorSampling& sampling);

    static std::string header();
    // One row; processor -1 is the summary row.
    static std::string row(std::uint64_t sequence, const measure::ProcessorFigures& figures);

  private:
    int terminalRows_;
    bool headerShown_ = false;
    std::size_t linesSinceHeader_ = 0;
};

}  // namespace headless

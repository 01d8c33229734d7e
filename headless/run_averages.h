// The averages of a whole run, one row a processor, as interval tools print them at the end: what the
// counters say over every interval in which the processor had its figures (the sums of its counts, not
// the mean of its figures), so a long interval weighs what it lasted.
#pragma once

#include <cstdint>
#include <limits>
#include <vector>

#include "measure/processor_figures.h"

namespace headless {

class RunAverages {
  public:
    void add(const measure::ProcessorSampling& sampling);

    // One row a processor seen so far, in the order they came: usage, turbo, IPC and CPU rate over the
    // summed cycles, instructions and time-stamp ticks; the average clock over the summed time of the
    // intervals that had one; the time-stamp frequency as the last interval gave it (already the mean since
    // the start). The rows' differences are the sums, so summarize() weighs their IPC. `sequence` is the
    // number of samplings added; a processor never online is offline.
    measure::ProcessorSampling averages() const;

    std::uint64_t first() const { return first_; }  // the first and last sampling added (0: none)
    std::uint64_t last() const { return last_; }

  private:
    struct Sums {
        int processor = -1;
        bool measured = false;
        bool everOnline = false;
        std::uint64_t counted = 0;  // intervals with a whole set of figures
        std::uint64_t tsc = 0;
        std::uint64_t cycles = 0;
        std::uint64_t instructions = 0;
        std::uint64_t clockCycles = 0;  // of the intervals with an average clock
        double clockSeconds = 0;
        double frequency = std::numeric_limits<double>::quiet_NaN();  // the last one shown
    };
    std::vector<Sums> sums_;
    std::vector<int> placeOf_;  // index into sums_ by processor number; -1: not seen
    std::uint64_t first_ = 0;
    std::uint64_t last_ = 0;
    std::uint64_t added_ = 0;
};

}  // namespace headless

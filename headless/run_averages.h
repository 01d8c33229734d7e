// The averages of a whole run, one row a processor, as interval tools print them at the end: what the
// counters say over every interval in which the processor had its figures (the sums of its counts, not
// the mean of its figures), so a long interval weighs what it lasted.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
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
    // number of samplings added; a processor never online is offline. The sensors' figures are means over
    // the time of the intervals that had them; a package's power is its energy over that time.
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
        // The sensors' figures, each weighed by the time of the intervals that had it.
        double busyWeighed = 0;
        double busySeconds = 0;
        double residencyWeighed[platform::MaxCoreStates] = {};
        double residencySeconds[platform::MaxCoreStates] = {};
        double celsiusWeighed = 0;
        double celsiusSeconds = 0;
    };
    struct PackageSums {
        int package = -1;
        double residencyWeighed[platform::MaxPackageStates] = {};
        double residencySeconds[platform::MaxPackageStates] = {};
        double celsiusWeighed = 0;
        double celsiusSeconds = 0;
        double joules = 0;
        double ramJoules = 0;
        double energySeconds = 0;
        double ramSeconds = 0;
    };
    std::vector<PackageSums> packages_;
    std::shared_ptr<const platform::SensorColumns> sensors_;
    std::vector<Sums> sums_;
    std::vector<int> placeOf_;  // index into sums_ by processor number; -1: not seen
    std::uint64_t first_ = 0;
    std::uint64_t last_ = 0;
    std::uint64_t added_ = 0;
};

}  // namespace headless

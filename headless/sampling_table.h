// The terminal's view of a headless run, as interval tools print theirs: at each interval the local time
// of the sampling, a summary row ("all") first, then one row a processor with its package and core and
// the processor the engine measures marked with a '*'; at the end, "Average:" rows of the whole run. The
// columns fit 80 characters. On a terminal the header comes back whenever it would have scrolled off the
// screen, as vmstat does; into a pipe it is printed once, so that every later line is a row.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "headless/run_averages.h"
#include "measure/processor_figures.h"
#include "platform/topology.h"

namespace headless {

// The summary of one sampling over the processors that have figures: the mean usage, frequency and turbo
// ratio, and the instructions per cycle of all of them together (their instructions over their cycles),
// with the CPU rate that goes with it. `processor` is -1; its differences are the sums.
// The sensors' summary: the mean busy clock and residency of the processors that have them, and the
// hottest core.
measure::ProcessorFigures summarize(const measure::ProcessorSampling& sampling);

// The local time of `wallSeconds` (seconds since 1970) as HH:MM:SS.
std::string localClock(double wallSeconds);

class SamplingTable {
  public:
    // `terminalRows`: the terminal's height, or 0 when standard output is not a terminal. `places`: each
    // processor's place, indexed by its number (platform::placesByProcessor); a processor beyond it has
    // none.
    // `sensors`: the sensors' form (busy clock, idle states, temperature, and a line a package with its
    // power) in place of the counters' figures.
    SamplingTable(int terminalRows, std::vector<platform::ProcessorPlace> places, bool sensors = false)
        : terminalRows_(terminalRows), places_(std::move(places)), sensors_(sensors) {}

    // The lines of one sampling taken at `wallSeconds`, each ending in a line feed.
    std::string print(const measure::ProcessorSampling& sampling, double wallSeconds);
    // The "Average:" rows of every sampling printed so far (the summary first); empty when none was.
    std::string averages();

    static std::string header();
    // One row: `time` in the first column, `interval` in the second; processor -1 is the summary row.
    static std::string row(const std::string& time, const std::string& interval,
                           const measure::ProcessorFigures& figures, const platform::ProcessorPlace& place);

    // The sensors' form: its header for the states the machine gives, a row, and a package's line.
    static std::string sensorHeader(const platform::SensorColumns* columns);
    static std::string sensorRow(const std::string& time, const std::string& interval,
                                 const measure::ProcessorFigures& figures,
                                 const platform::ProcessorPlace& place,
                                 const platform::SensorColumns* columns);
    static std::string packageLine(const std::string& time, const std::string& interval,
                                   const measure::PackageSampling& package,
                                   const platform::SensorColumns* columns);

  private:
    std::string block(const std::string& time, const std::string& interval,
                      const measure::ProcessorSampling& sampling);
    platform::ProcessorPlace placeOf(int processor) const;

    int terminalRows_;
    std::vector<platform::ProcessorPlace> places_;
    RunAverages run_;
    bool sensors_ = false;
    bool headerShown_ = false;
    std::size_t linesSinceHeader_ = 0;
};

}  // namespace headless

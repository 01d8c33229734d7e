/*
 * Keeps running sums over every sampling added, one Sums row a processor and one PackageSums a
 * package, and averages() turns those sums into one sampling of whole-run figures. Counter
 * differences are summed as raw counts, so usage, turbo and IPC come from the summed cycles,
 * instructions and ticks. Sensor figures and package power are weighed by each interval's seconds.
 * placeOf_ maps a processor's number to its row in sums_, which keeps the order processors first
 * appeared. averages() only reads the sums, so it can be called after any number of add() calls.
 */
#include "headless/run_averages.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "measure/extended.h"
#include "measure/formulas.h"

namespace headless {
namespace {

// Adds a figure weighted by its interval's length. A NaN figure or an interval without positive
// seconds adds to neither sum, so the mean covers only the intervals that had the figure. Example:
// 40 over 1 s, then 60 over 3 s, gives weighed 220 and total 4, a mean of 55.
void weigh(double value, double seconds, double& weighed, double& total) {
    if (!std::isnan(value) && seconds > 0) {
        weighed += value * seconds;
        total += seconds;
    }
}

// NaN when no interval counted, so a figure never seen stays absent rather than reading as zero.
double mean(double weighed, double seconds) {
    return seconds > 0 ? weighed / seconds : std::numeric_limits<double>::quiet_NaN();
}

}  // namespace

void RunAverages::add(const measure::ProcessorSampling& sampling) {
    // The post-increment tests the count before this sampling, so only the first add sets first_.
    if (added_++ == 0) {
        first_ = sampling.sequence;
    }
    last_ = sampling.sequence;
    for (const measure::ProcessorFigures& f : sampling.processors) {
        // Rows with a negative number, such as a summary row's -1, get no slot.
        if (f.processor < 0) {
            continue;
        }
        const auto number = static_cast<std::size_t>(f.processor);
        // New slots are filled with -1, meaning not seen; processor 5 arriving at an empty map
        // makes six slots.
        if (placeOf_.size() <= number) {
            placeOf_.resize(number + 1, -1);
        }
        if (placeOf_[number] < 0) {
            placeOf_[number] = static_cast<int>(sums_.size());
            sums_.push_back({});
            sums_.back().processor = f.processor;
        }
        Sums& s = sums_[static_cast<std::size_t>(placeOf_[number])];
        // measured takes the latest sampling's value, and everOnline sticks once true, even for
        // intervals skipped below.
        s.measured = f.measured;
        s.everOnline = s.everOnline || f.online;
        // As in the summary row: only whole sets of figures count (a problem may leave a partial one).
        if (!f.online || !f.problem.empty() || std::isnan(f.usage) || f.tscDelta == 0) {
            continue;
        }
        // Only whole intervals reach the counter sums; a zero tscDelta is skipped as well, so
        // every counted interval adds ticks.
        ++s.counted;
        s.tsc += f.tscDelta;
        s.cycles += f.cyclesDelta;
        s.instructions += f.instructionsDelta;
        // Cycles enter clockCycles only with their own seconds, so the average clock is the cycles
        // over the time of just those intervals.
        if (!std::isnan(f.averageClock) && !std::isnan(f.seconds)) {
            s.clockCycles += f.cyclesDelta;
            s.clockSeconds += f.seconds;
        }
        // A NaN frequency keeps the last value seen.
        if (!std::isnan(f.frequency)) {
            s.frequency = f.frequency;
        }
        // A NaN interval length becomes 0, which weigh() ignores.
        const double seconds = std::isnan(f.seconds) ? 0.0 : f.seconds;
        weigh(f.busyClock, seconds, s.busyWeighed, s.busySeconds);
        for (std::size_t i = 0; i < platform::MaxCoreStates; ++i) {
            weigh(f.residency[i], seconds, s.residencyWeighed[i], s.residencySeconds[i]);
        }
        weigh(f.celsius, seconds, s.celsiusWeighed, s.celsiusSeconds);
    }
    // The sensor columns come from the latest sampling that had them; a sampling without them
    // keeps the earlier ones.
    if (sampling.sensors) {
        sensors_ = sampling.sensors;
    }
    // Package figures are weighed by the whole sampling's seconds, not by any processor's.
    const double seconds = std::isnan(sampling.seconds) ? 0.0 : sampling.seconds;
    for (const measure::PackageSampling& p : sampling.packages) {
        // Linear search by package number; an unseen package is appended, so packages keep the
        // order they first appeared.
        auto it = std::find_if(packages_.begin(), packages_.end(),
                               [&](const PackageSums& s) { return s.package == p.package; });
        if (it == packages_.end()) {
            packages_.push_back({});
            packages_.back().package = p.package;
            it = packages_.end() - 1;
        }
        for (std::size_t i = 0; i < platform::MaxPackageStates; ++i) {
            weigh(p.residency[i], seconds, it->residencyWeighed[i], it->residencySeconds[i]);
        }
        weigh(p.celsius, seconds, it->celsiusWeighed, it->celsiusSeconds);
        if (!std::isnan(p.watts)) {
            // Energy is power times time, so the later mean is the run's average power. Example:
            // 10 W for 2 s and 20 W for 1 s gives 40 J over 3 s, 13.33 W.
            it->joules += p.watts * seconds;
            it->energySeconds += seconds;
        }
        if (!std::isnan(p.ramWatts)) {
            it->ramJoules += p.ramWatts * seconds;
            it->ramSeconds += seconds;
        }
    }
}

measure::ProcessorSampling RunAverages::averages() const {
    measure::ProcessorSampling result;
    // Holds how many samplings were added, not a sampling's sequence number.
    result.sequence = added_;
    for (const Sums& s : sums_) {
        measure::ProcessorFigures row;
        row.processor = s.processor;
        row.measured = s.measured;
        row.online = s.everOnline;
        // A processor with no whole interval keeps the row's default counter figures; its sensor
        // means are still filled below.
        if (s.counted > 0) {
            const measure::Extended cycles = measure::exact(s.cycles);
            const measure::Extended instructions = measure::exact(s.instructions);
            const measure::formulas::TurboSplit turbo =
                measure::formulas::turboSplit(measure::formulas::usage(cycles, measure::exact(s.tsc)));
            row.usage = turbo.figure;
            row.turbo = turbo.turboRatio;
            // No IPC or CPU rate without cycles, which keeps the division away from zero.
            if (s.cycles > 0) {
                row.ipc = static_cast<double>(instructions / cycles);
                row.cpuRate = measure::formulas::charted(measure::formulas::cpuRate(instructions, cycles));
            }
            if (s.clockSeconds > 0) {
                // Cycles per second in millions gives MHz: 3e9 cycles over 1.5 s is 2000 MHz.
                row.averageClock = static_cast<double>(s.clockCycles) / s.clockSeconds / 1e6;
            }
            row.frequency = s.frequency;
            // The differences carry the run's sums, so summarize() weighs each processor's IPC by
            // its own cycles and instructions.
            row.tscDelta = s.tsc;
            row.cyclesDelta = s.cycles;
            row.instructionsDelta = s.instructions;
        }
        row.busyClock = mean(s.busyWeighed, s.busySeconds);
        for (std::size_t i = 0; i < platform::MaxCoreStates; ++i) {
            row.residency[i] = mean(s.residencyWeighed[i], s.residencySeconds[i]);
        }
        row.celsius = mean(s.celsiusWeighed, s.celsiusSeconds);
        result.processors.push_back(row);
    }
    result.sensors = sensors_;
    for (const PackageSums& s : packages_) {
        measure::PackageSampling p;
        p.package = s.package;
        for (std::size_t i = 0; i < platform::MaxPackageStates; ++i) {
            p.residency[i] = mean(s.residencyWeighed[i], s.residencySeconds[i]);
        }
        p.celsius = mean(s.celsiusWeighed, s.celsiusSeconds);
        p.watts = mean(s.joules, s.energySeconds);
        p.ramWatts = mean(s.ramJoules, s.ramSeconds);
        // The run's total energy, alongside the mean power above.
        p.joulesTotal = s.joules;
        p.ramJoulesTotal = s.ramJoules;
        result.packages.push_back(p);
    }
    return result;
}

}  // namespace headless

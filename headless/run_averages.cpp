#include "headless/run_averages.h"

#include <cmath>

#include "measure/extended.h"
#include "measure/formulas.h"

namespace headless {

void RunAverages::add(const measure::ProcessorSampling& sampling) {
    if (added_++ == 0) {
        first_ = sampling.sequence;
    }
    last_ = sampling.sequence;
    for (const measure::ProcessorFigures& f : sampling.processors) {
        if (f.processor < 0) {
            continue;
        }
        const auto number = static_cast<std::size_t>(f.processor);
        if (placeOf_.size() <= number) {
            placeOf_.resize(number + 1, -1);
        }
        if (placeOf_[number] < 0) {
            placeOf_[number] = static_cast<int>(sums_.size());
            sums_.push_back({});
            sums_.back().processor = f.processor;
        }
        Sums& s = sums_[static_cast<std::size_t>(placeOf_[number])];
        s.measured = f.measured;
        s.everOnline = s.everOnline || f.online;
        // As in the summary row: only whole sets of figures count (a problem may leave a partial one).
        if (!f.online || !f.problem.empty() || std::isnan(f.usage) || f.tscDelta == 0) {
            continue;
        }
        ++s.counted;
        s.tsc += f.tscDelta;
        s.cycles += f.cyclesDelta;
        s.instructions += f.instructionsDelta;
        if (!std::isnan(f.averageClock) && !std::isnan(f.seconds)) {
            s.clockCycles += f.cyclesDelta;
            s.clockSeconds += f.seconds;
        }
        if (!std::isnan(f.frequency)) {
            s.frequency = f.frequency;
        }
    }
}

measure::ProcessorSampling RunAverages::averages() const {
    measure::ProcessorSampling result;
    result.sequence = added_;
    for (const Sums& s : sums_) {
        measure::ProcessorFigures row;
        row.processor = s.processor;
        row.measured = s.measured;
        row.online = s.everOnline;
        if (s.counted > 0) {
            const measure::Extended cycles = measure::exact(s.cycles);
            const measure::Extended instructions = measure::exact(s.instructions);
            const measure::formulas::TurboSplit turbo =
                measure::formulas::turboSplit(measure::formulas::usage(cycles, measure::exact(s.tsc)));
            row.usage = turbo.figure;
            row.turbo = turbo.turboRatio;
            if (s.cycles > 0) {
                row.ipc = static_cast<double>(instructions / cycles);
                row.cpuRate = measure::formulas::charted(measure::formulas::cpuRate(instructions, cycles));
            }
            if (s.clockSeconds > 0) {
                row.averageClock = static_cast<double>(s.clockCycles) / s.clockSeconds / 1e6;
            }
            row.frequency = s.frequency;
            row.tscDelta = s.tsc;
            row.cyclesDelta = s.cycles;
            row.instructionsDelta = s.instructions;
        }
        result.processors.push_back(row);
    }
    return result;
}

}  // namespace headless

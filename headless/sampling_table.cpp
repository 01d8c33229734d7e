#include "headless/sampling_table.h"

#include <cmath>
#include <cstdio>

#include "measure/extended.h"

namespace headless {
namespace {

// A figure in a column of `width`, or "-" while it has no value.
std::string column(double value, int width, int decimals) {
    char text[32];
    if (std::isnan(value)) {
        std::snprintf(text, sizeof text, "%*s", width, "-");
    } else {
        std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    }
    return text;
}

}  // namespace

measure::ProcessorFigures summarize(const measure::ProcessorSampling& sampling) {
    measure::ProcessorFigures all;
    double usage = 0;
    double frequency = 0;
    double averageClock = 0;
    int clocked = 0;
    double turbo = 0;
    int counted = 0;
    std::uint64_t cycles = 0;
    std::uint64_t instructions = 0;
    for (const measure::ProcessorFigures& figures : sampling.processors) {
        all.tscDelta += figures.tscDelta;
        all.cyclesDelta += figures.cyclesDelta;
        all.instructionsDelta += figures.instructionsDelta;
        all.tscTotal += figures.tscTotal;
        all.cyclesTotal += figures.cyclesTotal;
        all.instructionsTotal += figures.instructionsTotal;
        // A problem leaves a processor's figures partial (a division by zero ends them after the usage):
        // only whole sets make the summary.
        if (!figures.online || !figures.problem.empty() || std::isnan(figures.usage)) {
            continue;
        }
        usage += static_cast<double>(figures.usage);
        frequency += figures.frequency;
        if (!std::isnan(figures.averageClock)) {
            averageClock += figures.averageClock;
            ++clocked;
        }
        turbo += figures.turbo;
        cycles += figures.cyclesDelta;
        instructions += figures.instructionsDelta;
        ++counted;
    }
    if (counted > 0) {
        all.usage = static_cast<float>(usage / counted);
        all.frequency = frequency / counted;
        if (clocked > 0) {
            all.averageClock = averageClock / clocked;
        }
        all.turbo = turbo / counted;
        if (cycles > 0) {
            all.ipc = static_cast<double>(instructions) / static_cast<double>(cycles);
            const double rate = all.ipc / 6 * 100;
            all.cpuRate = static_cast<float>(rate > measure::ChartLimit ? measure::ClampValue : rate);
        }
    }
    return all;
}

std::string SamplingTable::header() {
    return "  INTERVAL   CPU  USAGE%     IPC  AVG MHz  TSC MHz   TURBO  RATE%\n";
}

std::string SamplingTable::row(std::uint64_t sequence, const measure::ProcessorFigures& figures) {
    char start[32];
    if (figures.processor < 0) {
        std::snprintf(start, sizeof start, "%10llu   all", static_cast<unsigned long long>(sequence));
    } else {
        std::snprintf(start, sizeof start, "%10llu %5d", static_cast<unsigned long long>(sequence),
                      figures.processor);
    }
    std::string line = start;
    if (!figures.online) {
        return line + "  offline\n";
    }
    // A processor that gave no figures because of a problem shows the problem in their place.
    if (figures.problem.empty() || !std::isnan(figures.usage)) {
        line += column(figures.usage, 8, 2) + column(figures.ipc, 8, 3) + column(figures.averageClock, 9, 0) +
                column(figures.frequency, 9, 0) + column(figures.turbo, 8, 3) + column(figures.cpuRate, 7, 2);
    }
    if (!figures.problem.empty()) {
        // Cut to the 80 columns: the JSON lines carry the whole text.
        std::string problem = "  " + figures.problem;
        if (line.size() + problem.size() > 80) {
            problem.resize(80 - line.size() - 3);
            problem += "...";
        }
        line += problem;
    }
    return line + '\n';
}

std::string SamplingTable::print(const measure::ProcessorSampling& sampling) {
    std::string lines;
    const std::size_t block = sampling.processors.size() + 1;
    // The header is repeated where the block would push it off the screen.
    const bool again =
        terminalRows_ > 0 &&
        linesSinceHeader_ + block + 1 > static_cast<std::size_t>(terminalRows_ > 1 ? terminalRows_ - 1 : 1);
    if (!headerShown_ || again) {
        lines += header();
        headerShown_ = true;
        linesSinceHeader_ = 0;
    }
    for (const measure::ProcessorFigures& figures : sampling.processors) {
        lines += row(sampling.sequence, figures);
    }
    lines += row(sampling.sequence, summarize(sampling));
    linesSinceHeader_ += block;
    return lines;
}

}  // namespace headless

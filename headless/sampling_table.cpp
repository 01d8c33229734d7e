#include "headless/sampling_table.h"

#include <cmath>
#include <cstdio>
#include <ctime>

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

std::string localClock(double wallSeconds) {
    const auto seconds = static_cast<std::time_t>(std::floor(wallSeconds));
    std::tm local{};
    char text[16] = "--:--:--";
    if (::localtime_r(&seconds, &local) != nullptr) {
        std::strftime(text, sizeof text, "%H:%M:%S", &local);
    }
    return text;
}

std::string SamplingTable::header() {
    return "    TIME  INTERVAL   CPU  PKG CORE USAGE%    IPC AVG MHz TSC MHz  TURBO  RATE%\n";
}

std::string SamplingTable::row(const std::string& time, const std::string& interval,
                               const measure::ProcessorFigures& figures,
                               const platform::ProcessorPlace& place) {
    char start[64];
    const std::string processor = figures.processor < 0 ? "all" : std::to_string(figures.processor);
    const auto placeColumn = [&figures](int value, int width) {
        char text[16];
        if (figures.processor < 0 || value < 0) {
            std::snprintf(text, sizeof text, "%*s", width, "-");
        } else {
            std::snprintf(text, sizeof text, "%*d", width, value);
        }
        return std::string(text);
    };
    // The measured processor's mark stands right after its number, so the numbers keep their column.
    std::snprintf(start, sizeof start, "%8s %9s %5s%c", time.c_str(), interval.c_str(), processor.c_str(),
                  figures.measured ? '*' : ' ');
    std::string line = start + placeColumn(place.package, 4) + placeColumn(place.core, 5);
    if (!figures.online) {
        return line + "  offline\n";
    }
    // A processor that gave no figures because of a problem shows the problem in their place; one whose
    // figures ended part way (a division by zero after the usage) shows its usage and then the problem.
    if (figures.problem.empty()) {
        line += column(figures.usage, 7, 2) + column(figures.ipc, 7, 3) + column(figures.averageClock, 8, 0) +
                column(figures.frequency, 8, 0) + column(figures.turbo, 7, 3) + column(figures.cpuRate, 7, 2);
    } else if (!std::isnan(figures.usage)) {
        line += column(figures.usage, 7, 2);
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

platform::ProcessorPlace SamplingTable::placeOf(int processor) const {
    if (processor >= 0 && static_cast<std::size_t>(processor) < places_.size()) {
        return places_[static_cast<std::size_t>(processor)];
    }
    return {};
}

std::string SamplingTable::block(const std::string& time, const std::string& interval,
                                 const measure::ProcessorSampling& sampling) {
    std::string lines;
    const std::size_t rows = sampling.processors.size() + 1;
    // The header is repeated where the block would push it off the screen.
    const bool again =
        terminalRows_ > 0 &&
        linesSinceHeader_ + rows + 1 > static_cast<std::size_t>(terminalRows_ > 1 ? terminalRows_ - 1 : 1);
    if (!headerShown_ || again) {
        lines += header();
        headerShown_ = true;
        linesSinceHeader_ = 0;
    }
    lines += row(time, interval, summarize(sampling), {});
    for (const measure::ProcessorFigures& figures : sampling.processors) {
        lines += row(time, interval, figures, placeOf(figures.processor));
    }
    linesSinceHeader_ += rows;
    return lines;
}

std::string SamplingTable::print(const measure::ProcessorSampling& sampling, double wallSeconds) {
    run_.add(sampling);
    return block(localClock(wallSeconds), std::to_string(sampling.sequence), sampling);
}

std::string SamplingTable::averages() {
    if (run_.last() == 0) {
        return {};
    }
    // The intervals the averages span, as the second column.
    const std::string span = run_.first() == run_.last()
                                 ? std::to_string(run_.last())
                                 : std::to_string(run_.first()) + '-' + std::to_string(run_.last());
    return block("Average:", span, run_.averages());
}

}  // namespace headless

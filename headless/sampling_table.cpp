/*
 * Formats samplings as fixed-width text. summarize() reduces a sampling to the "all" row. row(),
 * sensorRow() and packageLine() render single lines, and block() assembles a sampling's lines and
 * decides when the header is repeated. print() records each sampling in RunAverages before
 * formatting it, and averages() renders the run's averages through the same block(), so both share
 * headerShown_ and linesSinceHeader_. The counters' form or the sensors' form is chosen once, at
 * construction.
 */
#include "headless/sampling_table.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "measure/extended.h"

namespace headless {
namespace {

// A figure in a column of `width`, or "-" while it has no value.
std::string column(double value, int width, int decimals) {
    // Right-aligned to `width`: 3.14159 with width 7 and two decimals gives "   3.14".
    char text[32];
    if (std::isnan(value)) {
        std::snprintf(text, sizeof text, "%*s", width, "-");
    } else {
        std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    }
    return text;
}

}  // namespace

// Two passes. The first sums every row's differences and totals, and the figures only of rows with
// whole sets. The second takes sensor figures from every row that has them, online or not.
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
        // The differences and totals include rows skipped below, such as offline or partial ones.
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
        // IPC comes from the summed instructions over the summed cycles, so a busy processor
        // weighs more. Example: 300/100 and 10/50 give 310/150 = 2.07, not the mean 1.6 of 3 and
        // 0.2.
        usage += static_cast<double>(figures.usage);
        frequency += figures.frequency;
        // The average clock has its own count, since some whole rows lack one.
        if (!std::isnan(figures.averageClock)) {
            averageClock += figures.averageClock;
            ++clocked;
        }
        turbo += figures.turbo;
        cycles += figures.cyclesDelta;
        instructions += figures.instructionsDelta;
        ++counted;
    }
    double busy = 0;
    int busyCounted = 0;
    double residency[platform::MaxCoreStates] = {};
    int residencyCounted[platform::MaxCoreStates] = {};
    for (const measure::ProcessorFigures& figures : sampling.processors) {
        if (!std::isnan(figures.busyClock)) {
            busy += figures.busyClock;
            ++busyCounted;
        }
        for (std::size_t i = 0; i < platform::MaxCoreStates; ++i) {
            if (!std::isnan(figures.residency[i])) {
                residency[i] += figures.residency[i];
                ++residencyCounted[i];
            }
        }
        // Keeps the highest temperature. Written as !(<=) so it also takes the figure when
        // all.celsius is NaN, because any comparison with NaN is false.
        if (!std::isnan(figures.celsius) && !(figures.celsius <= all.celsius)) {
            all.celsius = figures.celsius;
        }
    }
    if (busyCounted > 0) {
        all.busyClock = busy / busyCounted;
    }
    for (std::size_t i = 0; i < platform::MaxCoreStates; ++i) {
        if (residencyCounted[i] > 0) {
            all.residency[i] = residency[i] / residencyCounted[i];
        }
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
            // The rate scales the IPC: an IPC of 3 gives 50; above ChartLimit it is replaced by
            // ClampValue.
            const double rate = all.ipc / 6 * 100;
            all.cpuRate = static_cast<float>(rate > measure::ChartLimit ? measure::ClampValue : rate);
        }
    }
    return all;
}

std::string localClock(double wallSeconds) {
    // floor() rounds a negative fraction down. If localtime_r fails, the text stays "--:--:--".
    const auto seconds = static_cast<std::time_t>(std::floor(wallSeconds));
    std::tm local{};
    char text[16] = "--:--:--";
    if (::localtime_r(&seconds, &local) != nullptr) {
        std::strftime(text, sizeof text, "%H:%M:%S", &local);
    }
    return text;
}

std::string SamplingTable::header() {
    // The column titles line up with the widths row() uses.
    return "    TIME  INTERVAL   CPU  PKG CORE USAGE%    IPC AVG MHz TSC MHz  TURBO  RATE%\n";
}

std::string SamplingTable::row(const std::string& time, const std::string& interval,
                               const measure::ProcessorFigures& figures,
                               const platform::ProcessorPlace& place) {
    char start[64];
    // The summary row shows "all", and its place columns show "-", as does a negative package or
    // core.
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
    // With time and interval within their widths, the start is 25 characters, and the place
    // columns bring it to 34, the offset sensorRow() cuts at.
    std::string line = start + placeColumn(place.package, 4) + placeColumn(place.core, 5);
    // An offline processor has no figures to show, only its place.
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
        // Keeps the line within 80 columns with the "...": a 41-character line with a 50-character
        // problem cuts the problem to 36, plus 3, for 80 in all.
        if (line.size() + problem.size() > 80) {
            problem.resize(80 - line.size() - 3);
            problem += "...";
        }
        line += problem;
    }
    return line + '\n';
}

namespace {

// The states the sensors' form shows: the deepest two a core and a package offer.
std::size_t shownStates(std::size_t states) {
    // Fewer than two states are all shown.
    return states < 2 ? states : 2;
}

std::string upper(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return text;
}

}  // namespace

std::string SamplingTable::sensorHeader(const platform::SensorColumns* columns) {
    std::string line = "    TIME  INTERVAL   CPU  PKG CORE USAGE% BZY MHz";
    const std::size_t states = columns != nullptr ? columns->coreStates.size() : 0;
    // Starting at states minus shown takes the last entries: with 4 states, indices 2 and 3. Null
    // columns give 0 states and no columns.
    for (std::size_t i = states - shownStates(states); i < states; ++i) {
        char text[16];
        std::snprintf(text, sizeof text, "%7s", (upper(columns->coreStates[i]) + "%").c_str());
        line += text;
    }
    return line + "   TEMP\n";
}

std::string SamplingTable::sensorRow(const std::string& time, const std::string& interval,
                                     const measure::ProcessorFigures& figures,
                                     const platform::ProcessorPlace& place,
                                     const platform::SensorColumns* columns) {
    // Reuses row() for the place and usage columns, then replaces the counters' figures with the
    // sensors'.
    std::string line = row(time, interval, figures, place);
    // The counters' form up to its usage, then the sensors.
    const std::size_t usageEnd = 34 + 7;
    if (!figures.online) {
        return line;
    }
    // Drops the line feed and cuts at the usage column's end (34 + 7); the second resize pads with
    // spaces when the row was shorter, such as a problem without usage.
    line.resize(std::min(line.size() - 1, usageEnd));
    line.resize(usageEnd, ' ');
    line += column(figures.busyClock, 8, 0);
    const std::size_t states = columns != nullptr ? columns->coreStates.size() : 0;
    for (std::size_t i = states - shownStates(states); i < states; ++i) {
        line += column(figures.residency[i], 7, 2);
    }
    line += column(figures.celsius, 7, 1);
    return line + '\n';
}

std::string SamplingTable::packageLine(const std::string& time, const std::string& interval,
                                       const measure::PackageSampling& package,
                                       const platform::SensorColumns* columns) {
    char start[64];
    std::snprintf(start, sizeof start, "%8s %9s   pkg %d:", time.c_str(), interval.c_str(), package.package);
    std::string line = start;
    const auto figure = [](double value, const char* format) {
        char text[32];
        std::snprintf(text, sizeof text, format, value);
        return std::string(text);
    };
    // A missing RAM power is left out entirely, while missing power and temperature show "-".
    line += std::isnan(package.watts) ? " - W" : figure(package.watts, " %.2f W");
    if (!std::isnan(package.ramWatts)) {
        line += figure(package.ramWatts, ", memory %.2f W");
    }
    line += std::isnan(package.celsius) ? ", - °C" : figure(package.celsius, ", %.1f °C");
    const std::size_t states = columns != nullptr ? columns->packageStates.size() : 0;
    for (std::size_t i = states - shownStates(states); i < states; ++i) {
        line += ", P" + upper(columns->packageStates[i]) + ' ' +
                (std::isnan(package.residency[i]) ? std::string("-") : figure(package.residency[i], "%.2f")) +
                '%';
    }
    return line + '\n';
}

platform::ProcessorPlace SamplingTable::placeOf(int processor) const {
    // A processor outside places_ gets a default place.
    if (processor >= 0 && static_cast<std::size_t>(processor) < places_.size()) {
        return places_[static_cast<std::size_t>(processor)];
    }
    return {};
}

std::string SamplingTable::block(const std::string& time, const std::string& interval,
                                 const measure::ProcessorSampling& sampling) {
    std::string lines;
    // The summary row, a row for each processor, and in the sensors' form a line for each package.
    const std::size_t rows = sampling.processors.size() + 1 + (sensors_ ? sampling.packages.size() : 0);
    // The header is repeated where the block would push it off the screen.
    const bool again =
        terminalRows_ > 0 &&
        linesSinceHeader_ + rows + 1 > static_cast<std::size_t>(terminalRows_ > 1 ? terminalRows_ - 1 : 1);
    // Columns come from the sampling itself; for the averages they are the sensors RunAverages
    // kept last.
    const platform::SensorColumns* columns = sampling.sensors.get();
    // Repeats when the block plus a header would pass the screen's height less one line. Example:
    // 24 rows, 15 lines since the header and a 9-row block gives 15 + 9 + 1 = 25 > 23.
    if (!headerShown_ || again) {
        lines += sensors_ ? sensorHeader(columns) : header();
        headerShown_ = true;
        linesSinceHeader_ = 0;
    }
    if (sensors_) {
        lines += sensorRow(time, interval, summarize(sampling), {}, columns);
        for (const measure::ProcessorFigures& figures : sampling.processors) {
            lines += sensorRow(time, interval, figures, placeOf(figures.processor), columns);
        }
        for (const measure::PackageSampling& package : sampling.packages) {
            lines += packageLine(time, interval, package, columns);
        }
    } else {
        lines += row(time, interval, summarize(sampling), {});
        for (const measure::ProcessorFigures& figures : sampling.processors) {
            lines += row(time, interval, figures, placeOf(figures.processor));
        }
    }
    // Counts the block's rows only; showing a header resets the count before this.
    linesSinceHeader_ += rows;
    return lines;
}

std::string SamplingTable::print(const measure::ProcessorSampling& sampling, double wallSeconds) {
    // Recorded before formatting, so the averages cover every sampling printed.
    run_.add(sampling);
    return block(localClock(wallSeconds), std::to_string(sampling.sequence), sampling);
}

std::string SamplingTable::averages() {
    // last() stays 0 until a sampling is added, as the loop numbers samplings from 1.
    if (run_.last() == 0) {
        return {};
    }
    // The intervals the averages span, as the second column.
    const std::string span = run_.first() == run_.last()
                                 ? std::to_string(run_.last())
                                 : std::to_string(run_.first()) + '-' + std::to_string(run_.last());
    // The summary row is computed from the averaged rows, whose differences are the run's sums.
    return block("Average:", span, run_.averages());
}

}  // namespace headless

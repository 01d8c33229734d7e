/*
 * Renders one sampling as a single JSON line. jsonLine writes the interval, then an object for
 * each processor through figuresObject with its place looked up by processor number, then the
 * summary row under "all", and last the package list and sensor problems from sensorParts. Every
 * number passes through shortest, which writes NaN and infinities as null, and every problem text
 * through quoted. The sensor fields are written only when the sampling carries sensor columns, so
 * without them those keys are absent rather than null.
 */
#include "headless/json_lines.h"

#include <charconv>
#include <cmath>

#include "headless/sampling_table.h"

namespace headless {
namespace {

// to_chars with no format gives the shortest text that reads back exactly, at the argument's own
// precision: 0.1f gives "0.1", while the same value widened to double would give
// "0.10000000149011612".
template <typename Number>
std::string shortest(Number value) {
    if (!std::isfinite(value)) {
        return "null";
    }
    char text[64];
    const std::to_chars_result end = std::to_chars(text, text + sizeof text, value);
    return std::string(text, end.ptr);
}

std::string quoted(const std::string& text) {
    std::string result = "\"";
    for (const char c : text) {
        if (c == '"' || c == '\\') {
            result += '\\';
            result += c;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned>(c));
            result += escape;
        } else {
            result += c;
        }
    }
    return result + '"';
}

// A negative place number is written as null.
std::string placeNumber(int value) {
    return value >= 0 ? std::to_string(value) : "null";
}

// {"c1":12.5,"c6":80} for the states the sensors read.
std::string statesObject(const double* values, const std::vector<std::string>& states) {
    // `values` is read in step with `states` and must hold at least states.size() figures; the
    // names are written unescaped.
    std::string object = "{";
    for (std::size_t i = 0; i < states.size(); ++i) {
        object += (i > 0 ? ",\"" : "\"") + states[i] + "\":" + jsonNumber(values[i]);
    }
    return object + '}';
}

std::string problemText(const std::string& problem) {
    return problem.empty() ? std::string("null") : quoted(problem);
}

// The sensors' figures of a processor, when the sampling has sensors.
std::string sensorFields(const measure::ProcessorFigures& figures, const platform::SensorColumns* columns) {
    // No columns means no sensor keys at all.
    if (columns == nullptr) {
        return {};
    }
    return ",\"busy_mhz\":" + jsonNumber(figures.busyClock) +
           ",\"residency\":" + statesObject(figures.residency.data(), columns->coreStates) +
           ",\"celsius\":" + jsonNumber(figures.celsius);
}

// Each package's line, and why a sensor's figure is null wherever it is.
std::string sensorParts(const measure::ProcessorSampling& sampling) {
    const platform::SensorColumns* columns = sampling.sensors.get();
    if (columns == nullptr) {
        return {};
    }
    std::string text = ",\"packages\":[";
    for (std::size_t i = 0; i < sampling.packages.size(); ++i) {
        const measure::PackageSampling& p = sampling.packages[i];
        text += std::string(i > 0 ? "," : "") + "{\"package\":" + std::to_string(p.package) +
                ",\"residency\":" + statesObject(p.residency.data(), columns->packageStates) +
                ",\"celsius\":" + jsonNumber(p.celsius) + ",\"watts\":" + jsonNumber(p.watts) +
                ",\"ram_watts\":" + jsonNumber(p.ramWatts) +
                ",\"joules_total\":" + jsonNumber(p.joulesTotal) +
                ",\"ram_joules_total\":" + jsonNumber(p.ramJoulesTotal) + '}';
    }
    // Each problem is null when its text is empty, otherwise that text quoted.
    text += "],\"sensor_problems\":{\"busy_mhz\":" + problemText(columns->busyClockProblem) +
            ",\"residency\":" + problemText(columns->coreStateProblem) +
            ",\"celsius\":" + problemText(columns->coreTemperatureProblem) +
            ",\"package_residency\":" + problemText(columns->packageStateProblem) +
            ",\"package_celsius\":" + problemText(columns->packageTemperatureProblem) +
            ",\"watts\":" + problemText(columns->energyProblem) + '}';
    return text;
}

// `place` is null for the summary row.
std::string figuresObject(const measure::ProcessorFigures& figures, const platform::ProcessorPlace* place,
                          const platform::SensorColumns* columns) {
    const bool summary = place == nullptr;
    std::string object = "{";
    if (!summary) {
        // When the place is not known, -1 is passed so package and core come out null.
        const bool known = place->known();
        object += "\"cpu\":" + std::to_string(figures.processor) +
                  ",\"package\":" + placeNumber(known ? place->package : -1) +
                  ",\"core\":" + placeNumber(known ? place->core : -1) +
                  ",\"online\":" + (figures.online ? "true" : "false") +
                  ",\"measured\":" + (figures.measured ? "true" : "false") + ',';
    }
    // The turbo ratio is kept as a double but comes from the single-precision usage: its digits beyond
    // single precision say nothing.
    object += "\"usage\":" + jsonNumber(figures.usage) + ",\"ipc\":" + jsonNumber(figures.ipc) +
              ",\"avg_mhz\":" + jsonNumber(figures.averageClock) +
              ",\"tsc_mhz\":" + jsonNumber(figures.frequency) +
              ",\"turbo\":" + jsonNumber(static_cast<float>(figures.turbo)) +
              ",\"rate\":" + jsonNumber(figures.cpuRate) + ",\"seconds\":" + jsonNumber(figures.seconds) +
              ",\"cycles\":" + std::to_string(figures.cyclesDelta) +
              ",\"instructions\":" + std::to_string(figures.instructionsDelta) +
              ",\"tsc\":" + std::to_string(figures.tscDelta) +
              ",\"cycles_total\":" + std::to_string(figures.cyclesTotal) +
              ",\"instructions_total\":" + std::to_string(figures.instructionsTotal) +
              ",\"tsc_total\":" + std::to_string(figures.tscTotal) + sensorFields(figures, columns);
    if (!summary) {
        // An empty problem text is written as null.
        object += ",\"problem\":" + (figures.problem.empty() ? std::string("null") : quoted(figures.problem));
    }
    return object + '}';
}

}  // namespace

// Two overloads so that a float keeps its own shortest text rather than the longer one of its
// widened double.
std::string jsonNumber(double value) {
    return shortest(value);
}

std::string jsonNumber(float value) {
    return shortest(value);
}

std::string jsonLine(const measure::ProcessorSampling& sampling, double wallSeconds,
                     const std::vector<platform::ProcessorPlace>& places) {
    std::string line = "{\"interval\":" + std::to_string(sampling.sequence) +
                       ",\"time\":" + jsonNumber(wallSeconds) +
                       ",\"seconds\":" + jsonNumber(sampling.seconds) + ",\"processors\":[";
    for (std::size_t i = 0; i < sampling.processors.size(); ++i) {
        if (i > 0) {
            line += ',';
        }
        // A processor number outside `places`, or negative, gets a default-constructed place.
        const int processor = sampling.processors[i].processor;
        const platform::ProcessorPlace place =
            processor >= 0 && static_cast<std::size_t>(processor) < places.size()
                ? places[static_cast<std::size_t>(processor)]
                : platform::ProcessorPlace{};
        line += figuresObject(sampling.processors[i], &place, sampling.sensors.get());
    }
    // The summary row has no place, so it carries no cpu, package, core, online, measured or
    // problem keys; the closing newline makes each sampling one line.
    return line + "],\"all\":" + figuresObject(summarize(sampling), nullptr, sampling.sensors.get()) +
           sensorParts(sampling) + "}\n";
}

}  // namespace headless

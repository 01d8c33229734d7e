/*
 * Renders a published sampling as the text a /metrics scrape is answered with, in the Prometheus
 * text format or in OpenMetrics, as the Accept header chooses. renderMetrics writes the build's
 * info series first and then, only when a sampling has been published, the interval counter, the
 * interval, the timestamp, each processor's package and core, one family for each Families entry
 * with a series for each processor, and the sensor series. typeAndHelp writes the HELP and TYPE
 * lines for most families, and drops _total from a counter's family name under OpenMetrics. A NaN
 * or infinite value leaves its sample line out, and OpenMetrics text ends with "# EOF".
 */
#include "headless/metrics_text.h"

#include <cmath>
#include <functional>

#include "headless/json_lines.h"

namespace headless {
namespace {

// A label value with its backslashes, quotes and line feeds escaped.
std::string labelValue(const std::string& text) {
    std::string result;
    // Only the backslash, the double quote and the line feed are escaped, so a"b\c becomes
    // a\"b\\c; other bytes, UTF-8 included, pass through as they are.
    for (const char c : text) {
        if (c == '\\' || c == '"') {
            result += '\\';
            result += c;
        } else if (c == '\n') {
            // The line feed becomes the two characters backslash and n, so a label value never
            // breaks its sample line.
            result += "\\n";
        } else {
            result += c;
        }
    }
    return result;
}

// One per-processor metric family: value maps a processor's figures to its sample, and the family
// is written in the order it has in Families.
struct Family {
    const char* name;  // the sample's name; a counter's ends in _total
    const char* type;  // "counter" or "gauge"
    const char* help;
    // Any value that is not finite is skipped, infinity as well as NaN, because renderMetrics
    // tests with std::isfinite.
    std::function<double(const measure::ProcessorFigures&)> value;  // NaN: no sample
    // Comes from a single-precision figure: written as the shortest text of its single-precision value,
    // since its further digits say nothing.
    bool single = false;
    bool counter() const { return std::string(type) == "counter"; }
};

// usage and cpuRate are divided by 100 to turn a percentage into a ratio (usage 87 gives 0.87),
// and the clock figures are multiplied by 1e6 to give the hertz their names promise.
const Family Families[] = {
    {"kvt_cpu_cycles_total", "counter", "Unhalted core cycles counted on the processor since sampling began.",
     [](const measure::ProcessorFigures& f) { return static_cast<double>(f.cyclesTotal); }},
    {"kvt_cpu_instructions_total", "counter", "Instructions retired on the processor since sampling began.",
     [](const measure::ProcessorFigures& f) { return static_cast<double>(f.instructionsTotal); }},
    {"kvt_cpu_tsc_ticks_total", "counter", "Time-stamp counter ticks on the processor since sampling began.",
     [](const measure::ProcessorFigures& f) { return static_cast<double>(f.tscTotal); }},
    {"kvt_cpu_usage_ratio", "gauge", "Unhalted cycles per time-stamp tick in the last interval, at most 1.",
     [](const measure::ProcessorFigures& f) { return static_cast<double>(f.usage) / 100; }, true},
    {"kvt_cpu_instructions_per_cycle", "gauge",
     "Instructions retired per unhalted cycle in the last interval.",
     [](const measure::ProcessorFigures& f) { return f.ipc; }},
    {"kvt_cpu_average_clock_hertz", "gauge",
     "The processor's average clock in the last interval: unhalted cycles a second (low while it idles).",
     [](const measure::ProcessorFigures& f) { return f.averageClock * 1e6; }},
    {"kvt_cpu_tsc_frequency_hertz", "gauge",
     "The time-stamp counter's frequency (the window's CPU frequency): time-stamp ticks a second, the mean "
     "since sampling began (not the processor's clock, which kvt_cpu_average_clock_hertz gives).",
     [](const measure::ProcessorFigures& f) { return f.frequency * 1e6; }},
    {"kvt_cpu_turbo_ratio", "gauge",
     "Unhalted cycles per time-stamp tick above 1 in the last interval, else 1.",
     [](const measure::ProcessorFigures& f) { return f.turbo; }, true},
    {"kvt_cpu_rate_of_peak_ratio", "gauge",
     "The CPU rate: instructions per cycle as a share of the peak of six a cycle in the last interval.",
     [](const measure::ProcessorFigures& f) { return static_cast<double>(f.cpuRate) / 100; }, true},
    {"kvt_cpu_online", "gauge", "1 while the processor is online, 0 while it is offline.",
     [](const measure::ProcessorFigures& f) { return f.online ? 1.0 : 0.0; }},
};

// A number as Prometheus reads it back exactly.
std::string sampleValue(double value) {
    return jsonNumber(value);
}

void typeAndHelp(std::string& text, const std::string& name, const char* type, const char* help,
                 MetricsFormat format) {
    // OpenMetrics names a counter's family without the _total of its sample.
    std::string family = name;
    // Prometheus text keeps the full sample name as the family name; only OpenMetrics drops the
    // suffix.
    if (format == MetricsFormat::OpenMetrics && std::string(type) == "counter") {
        // Cutting six characters removes "_total", so kvt_cpu_cycles_total is announced as
        // kvt_cpu_cycles; every name passed in as a counter must therefore end in _total.
        family.resize(family.size() - 6);
    }
    text += "# HELP " + family + ' ' + help + '\n';
    text += "# TYPE " + family + ' ' + type + '\n';
}

// Each processor's package and core, where they are known: one series a processor, always 1.
void infoSeries(std::string& text, const PublishedSampling& published, MetricsFormat format) {
    // Without a places table, neither the family's HELP and TYPE lines nor any of its series are
    // written.
    if (published.places == nullptr) {
        return;
    }
    const char* help = "The processor's package and core, as the kernel numbers them.";
    // OpenMetrics has an info type whose family is named without _info; the Prometheus text format
    // has no such type, so the same series is declared as a gauge that is always 1.
    if (format == MetricsFormat::OpenMetrics) {
        text += std::string("# HELP kvt_cpu ") + help + "\n# TYPE kvt_cpu info\n";
    } else {
        text += std::string("# HELP kvt_cpu_info ") + help + "\n# TYPE kvt_cpu_info gauge\n";
    }
    for (const measure::ProcessorFigures& figures : published.sampling.processors) {
        const auto number = static_cast<std::size_t>(figures.processor);
        // The number is checked for being negative before it is used as an index, and processors
        // outside the table or with an unknown place get no series.
        if (figures.processor < 0 || number >= published.places->size() ||
            !(*published.places)[number].known()) {
            continue;
        }
        const platform::ProcessorPlace& place = (*published.places)[number];
        text += "kvt_cpu_info{cpu=\"" + std::to_string(figures.processor) + "\",package=\"" +
                std::to_string(place.package) + "\",core=\"" + std::to_string(place.core) + "\"} 1\n";
    }
}

// The sensors' series: none for a figure the machine does not give (the JSON lines say why).
void sensorSeries(std::string& text, const measure::ProcessorSampling& sampling, MetricsFormat format) {
    const platform::SensorColumns* columns = sampling.sensors.get();
    // Without sensor columns no sensor family is written at all.
    if (columns == nullptr) {
        return;
    }
    // Samples are rendered into a buffer first, so a family whose every value is missing also gets
    // no HELP or TYPE lines.
    const auto series = [&](const char* name, const char* type, const char* help, const auto& samples) {
        std::string lines;
        samples(lines);
        if (!lines.empty()) {
            typeAndHelp(text, name, type, help, format);
            text += lines;
        }
    };
    const auto cpu = [](const measure::ProcessorFigures& f) {
        return "cpu=\"" + std::to_string(f.processor) + '"';
    };
    const auto package = [](const measure::PackageSampling& p) {
        return "package=\"" + std::to_string(p.package) + '"';
    };
    const auto add = [](std::string& lines, const char* name, const std::string& labels, double value) {
        // A figure the machine does not give is not finite, and it is simply left out.
        if (std::isfinite(value)) {
            lines += std::string(name) + '{' + labels + "} " + sampleValue(value) + '\n';
        }
    };
    series("kvt_cpu_busy_clock_hertz", "gauge",
           "The processor's clock while unhalted in the last interval: the time-stamp rate times aperf over "
           "mperf.",
           [&](std::string& lines) {
               for (const measure::ProcessorFigures& f : sampling.processors) {
                   add(lines, "kvt_cpu_busy_clock_hertz", cpu(f), f.busyClock * 1e6);
               }
           });
    series("kvt_cpu_idle_state_residency_ratio", "gauge",
           "The share of the last interval the processor's core spent in the idle state.",
           [&](std::string& lines) {
               for (const measure::ProcessorFigures& f : sampling.processors) {
                   // residency is indexed in step with the column names, so residency[i] belongs
                   // to coreStates[i]; it is a percentage, and 25 becomes 0.25.
                   for (std::size_t i = 0; i < columns->coreStates.size(); ++i) {
                       add(lines, "kvt_cpu_idle_state_residency_ratio",
                           cpu(f) + ",state=\"" + columns->coreStates[i] + '"', f.residency[i] / 100);
                   }
               }
           });
    series("kvt_cpu_core_temperature_celsius", "gauge", "The temperature of the processor's core.",
           [&](std::string& lines) {
               for (const measure::ProcessorFigures& f : sampling.processors) {
                   add(lines, "kvt_cpu_core_temperature_celsius", cpu(f), f.celsius);
               }
           });
    series("kvt_package_idle_state_residency_ratio", "gauge",
           "The share of the last interval the package spent in the idle state.", [&](std::string& lines) {
               for (const measure::PackageSampling& p : sampling.packages) {
                   // The same pairing holds for packages: p.residency[i] goes with
                   // packageStates[i], divided by 100.
                   for (std::size_t i = 0; i < columns->packageStates.size(); ++i) {
                       add(lines, "kvt_package_idle_state_residency_ratio",
                           package(p) + ",state=\"" + columns->packageStates[i] + '"', p.residency[i] / 100);
                   }
               }
           });
    series("kvt_package_temperature_celsius", "gauge", "The package's temperature.", [&](std::string& lines) {
        for (const measure::PackageSampling& p : sampling.packages) {
            add(lines, "kvt_package_temperature_celsius", package(p), p.celsius);
        }
    });
    // A non-empty energyProblem means the package energy cannot be read, so its counter family is
    // not written at all.
    if (columns->energyProblem.empty()) {
        series("kvt_package_energy_joules_total", "counter",
               "The energy the package used since sampling began (rate() of it is its power in watts).",
               [&](std::string& lines) {
                   for (const measure::PackageSampling& p : sampling.packages) {
                       add(lines, "kvt_package_energy_joules_total", package(p), p.joulesTotal);
                   }
               });
    }
    // The memory energy family is written only when the sensor columns report that memory energy
    // exists.
    if (columns->ramEnergy) {
        series("kvt_package_memory_energy_joules_total", "counter",
               "The energy the package's memory used since sampling began.", [&](std::string& lines) {
                   for (const measure::PackageSampling& p : sampling.packages) {
                       add(lines, "kvt_package_memory_energy_joules_total", package(p), p.ramJoulesTotal);
                   }
               });
    }
}

}  // namespace

MetricsFormat formatFor(const std::string& accept) {
    // This is a plain substring search that ignores q values:
    // "application/openmetrics-text;q=0.1,text/plain" still picks OpenMetrics, and an empty or
    // absent header picks the Prometheus text format.
    return accept.find("application/openmetrics-text") != std::string::npos ? MetricsFormat::OpenMetrics
                                                                            : MetricsFormat::Prometheus;
}

const char* contentType(MetricsFormat format) {
    // The content type must match the format renderMetrics was given, or a scraper parses the body
    // with the wrong rules.
    return format == MetricsFormat::OpenMetrics ? "application/openmetrics-text; version=1.0.0; charset=utf-8"
                                                : "text/plain; version=0.0.4; charset=utf-8";
}

// A null published pointer, before the first sampling, still gives a valid answer: only the build
// info series and, under OpenMetrics, the EOF line.
std::string renderMetrics(const PublishedSampling* published, const BuildInfo& build, MetricsFormat format) {
    std::string text;
    if (format == MetricsFormat::OpenMetrics) {
        // An info metric: its family is named without _info.
        text +=
            "# HELP kvt_build The program, its version and how it reaches the counters.\n"
            "# TYPE kvt_build info\n";
    } else {
        text +=
            "# HELP kvt_build_info The program, its version and how it reaches the counters.\n"
            "# TYPE kvt_build_info gauge\n";
    }
    // The sample keeps the _info suffix in both formats, and every label value is escaped because
    // build strings may hold quotes or backslashes.
    text += "kvt_build_info{program=\"" + labelValue(build.program) + "\",version=\"" +
            labelValue(build.version) + "\",counters=\"" + labelValue(build.counters) + "\"} 1\n";
    if (published != nullptr) {
        typeAndHelp(text, "kvt_intervals_total", "counter", "Intervals measured since the start.", format);
        // The sequence is written as an integer with std::to_string, so a large count is never
        // turned into exponent notation.
        text += "kvt_intervals_total " + std::to_string(published->sampling.sequence) + '\n';
        typeAndHelp(text, "kvt_sampling_interval_seconds", "gauge", "The time between two samplings.",
                    format);
        text += "kvt_sampling_interval_seconds " + sampleValue(published->intervalSeconds) + '\n';
        typeAndHelp(text, "kvt_last_sampling_timestamp_seconds", "gauge",
                    "When the last sampling was taken, in seconds since 1970.", format);
        text += "kvt_last_sampling_timestamp_seconds " + sampleValue(published->wallSeconds) + '\n';
        infoSeries(text, *published, format);
        // Unlike the sensor families, these HELP and TYPE lines are written even when no processor
        // has a finite value.
        for (const Family& family : Families) {
            typeAndHelp(text, family.name, family.type, family.help, format);
            for (const measure::ProcessorFigures& figures : published->sampling.processors) {
                const double value = family.value(figures);
                if (!std::isfinite(value)) {
                    continue;
                }
                text += std::string(family.name) + "{cpu=\"" + std::to_string(figures.processor) + "\"} " +
                        (family.single ? jsonNumber(static_cast<float>(value)) : sampleValue(value)) + '\n';
            }
        }
        sensorSeries(text, published->sampling, format);
    }
    if (format == MetricsFormat::OpenMetrics) {
        // OpenMetrics requires this terminator line, which lets a scraper tell a complete body
        // from a cut-off one.
        text += "# EOF\n";
    }
    return text;
}

}  // namespace headless

// /metrics in both formats a scraper may ask for.
#include "headless/metrics_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// Processor 0 has every figure and processor 1 only a cycles total, so the expected text shows
// which families an offline processor keeps: its counter totals and its online gauge, but no
// ratios or clocks.
headless::PublishedSampling twoProcessors() {
    headless::PublishedSampling published;
    published.intervalSeconds = 0.5;
    // The fraction is there to check that the timestamp is printed with its fractional seconds, as
    // 1797000000.25.
    published.wallSeconds = 1797000000.25;
    published.sampling.sequence = 4;
    measure::ProcessorFigures busy;
    busy.processor = 0;
    // Usage is a percentage here and a ratio in the output: 25.5 is rendered as 0.255.
    busy.usage = 25.5f;
    busy.ipc = 1.5;
    // The frequencies are in MHz and rendered in hertz: 3400.5 becomes 3400500000, and
    // averageClock 867.1275 becomes 867127500.
    busy.frequency = 3400.5;
    busy.averageClock = 867.1275;
    busy.turbo = 1.0;
    // The CPU rate is a percentage too: 25.0 is rendered as kvt_cpu_rate_of_peak_ratio 0.25.
    busy.cpuRate = 25.0f;
    busy.cyclesTotal = 1000;
    busy.instructionsTotal = 1500;
    busy.tscTotal = 4000;
    measure::ProcessorFigures offline;  // no figures: its gauges are left out, its totals stay
    offline.processor = 1;
    offline.online = false;
    // Only cycles are set, so the expected instructions and tsc totals of 0 for cpu 1 come from
    // the defaults.
    offline.cyclesTotal = 7;
    published.sampling.processors = {busy, offline};
    // Processor 0 is core 4 of package 1; the kernel does not place the offline one.
    published.places = std::make_shared<const std::vector<platform::ProcessorPlace>>(
        std::vector<platform::ProcessorPlace>{{0, 1, 4, 0}, {1, -1, -1, -1}});
    return published;
}

// The three fields become the program, version and counters labels of kvt_build_info, in that
// order.
const headless::BuildInfo Build{"kvt-sim", "0.1", "msr"};

// The comparison is exact. It fixes the order of the families, HELP before TYPE before the
// samples, one kvt_cpu_info line (only for the processor with a place) and gauges for processor 0
// alone.
TEST(MetricsText, PrometheusTextHasBaseUnitsRatiosTotalsAndACpuLabel) {
    const headless::PublishedSampling published = twoProcessors();
    EXPECT_EQ(headless::renderMetrics(&published, Build, headless::MetricsFormat::Prometheus),
              R"(# HELP kvt_build_info The program, its version and how it reaches the counters.
# TYPE kvt_build_info gauge
kvt_build_info{program="kvt-sim",version="0.1",counters="msr"} 1
# HELP kvt_intervals_total Intervals measured since the start.
# TYPE kvt_intervals_total counter
kvt_intervals_total 4
# HELP kvt_sampling_interval_seconds The time between two samplings.
# TYPE kvt_sampling_interval_seconds gauge
kvt_sampling_interval_seconds 0.5
# HELP kvt_last_sampling_timestamp_seconds When the last sampling was taken, in seconds since 1970.
# TYPE kvt_last_sampling_timestamp_seconds gauge
kvt_last_sampling_timestamp_seconds 1797000000.25
# HELP kvt_cpu_info The processor's package and core, as the kernel numbers them.
# TYPE kvt_cpu_info gauge
kvt_cpu_info{cpu="0",package="1",core="4"} 1
# HELP kvt_cpu_cycles_total Unhalted core cycles counted on the processor since sampling began.
# TYPE kvt_cpu_cycles_total counter
kvt_cpu_cycles_total{cpu="0"} 1000
kvt_cpu_cycles_total{cpu="1"} 7
# HELP kvt_cpu_instructions_total Instructions retired on the processor since sampling began.
# TYPE kvt_cpu_instructions_total counter
kvt_cpu_instructions_total{cpu="0"} 1500
kvt_cpu_instructions_total{cpu="1"} 0
# HELP kvt_cpu_tsc_ticks_total Time-stamp counter ticks on the processor since sampling began.
# TYPE kvt_cpu_tsc_ticks_total counter
kvt_cpu_tsc_ticks_total{cpu="0"} 4000
kvt_cpu_tsc_ticks_total{cpu="1"} 0
# HELP kvt_cpu_usage_ratio Unhalted cycles per time-stamp tick in the last interval, at most 1.
# TYPE kvt_cpu_usage_ratio gauge
kvt_cpu_usage_ratio{cpu="0"} 0.255
# HELP kvt_cpu_instructions_per_cycle Instructions retired per unhalted cycle in the last interval.
# TYPE kvt_cpu_instructions_per_cycle gauge
kvt_cpu_instructions_per_cycle{cpu="0"} 1.5
# HELP kvt_cpu_average_clock_hertz The processor's average clock in the last interval: unhalted cycles a second (low while it idles).
# TYPE kvt_cpu_average_clock_hertz gauge
kvt_cpu_average_clock_hertz{cpu="0"} 867127500
# HELP kvt_cpu_tsc_frequency_hertz The time-stamp counter's frequency (the window's CPU frequency): time-stamp ticks a second, the mean since sampling began (not the processor's clock, which kvt_cpu_average_clock_hertz gives).
# TYPE kvt_cpu_tsc_frequency_hertz gauge
kvt_cpu_tsc_frequency_hertz{cpu="0"} 3400500000
# HELP kvt_cpu_turbo_ratio Unhalted cycles per time-stamp tick above 1 in the last interval, else 1.
# TYPE kvt_cpu_turbo_ratio gauge
kvt_cpu_turbo_ratio{cpu="0"} 1
# HELP kvt_cpu_rate_of_peak_ratio The CPU rate: instructions per cycle as a share of the peak of six a cycle in the last interval.
# TYPE kvt_cpu_rate_of_peak_ratio gauge
kvt_cpu_rate_of_peak_ratio{cpu="0"} 0.25
# HELP kvt_cpu_online 1 while the processor is online, 0 while it is offline.
# TYPE kvt_cpu_online gauge
kvt_cpu_online{cpu="0"} 1
kvt_cpu_online{cpu="1"} 0
)");
}

// In OpenMetrics the TYPE and HELP lines name a counter without _total and an info family without
// _info, with the type "info", while the samples keep their full names.
TEST(MetricsText, OpenMetricsNamesFamiliesWithoutTheirSuffixesAndEnds) {
    const headless::PublishedSampling published = twoProcessors();
    const std::string text = headless::renderMetrics(&published, Build, headless::MetricsFormat::OpenMetrics);
    for (const char* line : {"# TYPE kvt_build info\n",
                             "kvt_build_info{program=\"kvt-sim\",version=\"0.1\",counters=\"msr\"} 1\n",
                             "# TYPE kvt_cpu_cycles counter\n", "# HELP kvt_cpu_cycles Unhalted",
                             "kvt_cpu_cycles_total{cpu=\"0\"} 1000\n", "# TYPE kvt_intervals counter\n",
                             "# TYPE kvt_cpu_usage_ratio gauge\n", "# TYPE kvt_cpu info\n",
                             "kvt_cpu_info{cpu=\"0\",package=\"1\",core=\"4\"} 1\n"}) {
        EXPECT_NE(text.find(line), std::string::npos) << line;
    }
    // Finding either suffixed name in a TYPE line means the family names were not trimmed.
    EXPECT_EQ(text.find("# TYPE kvt_cpu_cycles_total"), std::string::npos);
    EXPECT_EQ(text.find("# TYPE kvt_cpu_info"), std::string::npos);
    // "# EOF\n" is six characters long, so the text has to end exactly with that terminator.
    EXPECT_EQ(text.substr(text.size() - 6), "# EOF\n");
}

// With no sampling published, only the build family is rendered, and each label value is escaped:
// the quote becomes \" and the backslash becomes \\.
TEST(MetricsText, BeforeTheFirstIntervalOnlyTheBuildIsThere) {
    EXPECT_EQ(
        headless::renderMetrics(nullptr, {"kvt", "0.1", "pe\"rf\\"}, headless::MetricsFormat::Prometheus),
        "# HELP kvt_build_info The program, its version and how it reaches the counters.\n"
        "# TYPE kvt_build_info gauge\n"
        "kvt_build_info{program=\"kvt\",version=\"0.1\",counters=\"pe\\\"rf\\\\\"} 1\n");
}

// An empty header and a text/plain-preferring one give Prometheus, and a header that ranks
// openmetrics-text highest gives OpenMetrics.
TEST(MetricsText, TheAcceptHeaderChoosesTheFormat) {
    struct Case {
        const char* accept;
        headless::MetricsFormat format;
    } cases[] = {
        {"", headless::MetricsFormat::Prometheus},
        {"text/plain;version=0.0.4;q=0.5,*/*;q=0.1", headless::MetricsFormat::Prometheus},
        {"application/openmetrics-text;version=1.0.0,application/openmetrics-text;version=0.0.1;q=0.75,"
         "text/plain;version=0.0.4;q=0.5,*/*;q=0.1",
         headless::MetricsFormat::OpenMetrics},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(headless::formatFor(c.accept), c.format) << c.accept;
    }
    // Prometheus text is served as the 0.0.4 text format in UTF-8.
    EXPECT_STREQ(headless::contentType(headless::MetricsFormat::Prometheus),
                 "text/plain; version=0.0.4; charset=utf-8");
}

}  // namespace

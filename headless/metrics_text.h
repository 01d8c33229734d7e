// /metrics: the last finished sampling in Prometheus's text exposition format, or in OpenMetrics when the
// scraper asks for it. Names follow Prometheus's conventions: base units (hertz, not megahertz) and ratios
// (0.25, not 25 %), `_total` for the running totals of each processor's counters, gauges for the figures of
// the last interval, one `cpu` label. A figure without a value (the first sampling, an offline processor)
// is left out rather than written as NaN, so that sums and averages over processors stay numbers. Each
// processor's package and core are the labels of one info series, kvt_cpu_info{cpu,package,core}, which a
// query joins on `cpu` (group_left) rather than adding them to every series.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "measure/processor_figures.h"
#include "platform/topology.h"

namespace headless {

// What a scrape reads: one finished sampling and what it was taken with.
struct PublishedSampling {
    measure::ProcessorSampling sampling;
    double intervalSeconds = 1;
    double wallSeconds = 0;  // when the sampling was taken, seconds since 1970
    // Each processor's package and core, indexed by its number; may be null.
    std::shared_ptr<const std::vector<platform::ProcessorPlace>> places;
};

// What kvt_build_info says.
struct BuildInfo {
    std::string program;  // "kvt", "kvt-sim"
    std::string version;
    std::string counters;  // "perf", "msr"
};

enum class MetricsFormat { Prometheus, OpenMetrics };

// Chooses the format from a request's Accept header: OpenMetrics when it names it.
MetricsFormat formatFor(const std::string& accept);
const char* contentType(MetricsFormat format);

// `sampling` may be null: nothing has been sampled yet, and only the build's metrics are there.
std::string renderMetrics(const PublishedSampling* sampling, const BuildInfo& build, MetricsFormat format);

}  // namespace headless

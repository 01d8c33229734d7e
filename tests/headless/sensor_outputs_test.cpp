// The sensors' figures on each path that shows them from one sampling: the table's sensors' form, the JSON
// lines and /metrics; a figure the machine does not give is a dash, a null with its reason, and no series.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include "headless/json_lines.h"
#include "headless/metrics_text.h"
#include "headless/sampling_table.h"

namespace {

// Quiet NaN marks a figure the machine does not give; each output must show it as a dash, a null
// or no series, never as a number.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

// Two processors of one core; the machine gives no power (the window may not open it) and processor 1
// has no busy clock (it never ran).
measure::ProcessorSampling sampling() {
    // The columns are shared by pointer. Their state names become the C1%/C6% headers, the JSON
    // residency keys and the metric state labels. A non-empty energyProblem stands for missing
    // package power.
    auto columns = std::make_shared<platform::SensorColumns>();
    columns->coreStates = {"c1", "c6"};
    columns->packageStates = {"c2", "c6"};
    columns->energyProblem = "no power PMU: the kernel offers no package energy here";
    measure::ProcessorSampling s;
    s.sequence = 3;
    s.seconds = 1.0;
    s.sensors = columns;
    for (int cpu : {0, 1}) {
        measure::ProcessorFigures f;
        f.processor = cpu;
        f.usage = 50.0f;
        f.tscDelta = 1000;
        // Only processor 1 lacks a busy clock, so each output can be checked for one present and
        // one missing figure side by side.
        f.busyClock = cpu == 0 ? 3625.5 : NaN;
        f.residency[0] = 12.5;
        f.residency[1] = 37.25;
        f.celsius = 61.0;
        s.processors.push_back(f);
    }
    measure::PackageSampling p;
    p.package = 0;
    p.residency[0] = 5.0;
    p.residency[1] = 20.5;
    p.celsius = 63.5;
    s.packages.push_back(p);
    return s;
}

const std::vector<platform::ProcessorPlace> Places = {{0, 0, 0, 0}, {1, 0, 0, 1}};

TEST(SensorOutputs, TheTablesSensorsFormHasTheDeepestStatesAndAPackageLine) {
    headless::SamplingTable table(0, Places, true);
    const std::string text = table.print(sampling(), 0);
    const std::string expectedHeader =
        "    TIME  INTERVAL   CPU  PKG CORE USAGE% BZY MHz    C1%    C6%   TEMP\n";
    EXPECT_EQ(text.substr(0, expectedHeader.size()), expectedHeader);
    // The table rounds the busy clock to whole MHz, so 3625.5 prints as 3626.
    EXPECT_NE(text.find("    0    0    0  50.00    3626  12.50  37.25   61.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("    1    0    0  50.00       -  12.50  37.25   61.0\n"), std::string::npos) << text;
    // The summary: the mean of the busy clocks there are, the hottest core.
    EXPECT_NE(text.find("  all    -    -  50.00    3626  12.50  37.25   61.0\n"), std::string::npos) << text;
    EXPECT_NE(text.find("  pkg 0: - W, 63.5 °C, PC2 5.00%, PC6 20.50%\n"), std::string::npos) << text;
    // Walks each newline-ended line of the output, so every line is held to 80 columns.
    for (std::size_t start = 0, end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
        const std::string line = text.substr(start, end - start);
        // The degree sign takes two bytes in UTF-8 but one column, so one byte is taken off before
        // the 80-column check.
        EXPECT_LE(line.size() - (line.find("°") != std::string::npos ? 1 : 0), 80u) << line;
    }
}

TEST(SensorOutputs, JsonCarriesEachFigureOrNullAndWhy) {
    const std::string line = headless::jsonLine(sampling(), 1797000000.0, Places);
    // Whole values drop their fraction in JSON: 61.0 is written as 61 and 5.0 as 5. Figures that
    // are present carry a null problem.
    EXPECT_NE(
        line.find(R"("busy_mhz":3625.5,"residency":{"c1":12.5,"c6":37.25},"celsius":61,"problem":null)"),
        std::string::npos)
        << line;
    EXPECT_NE(line.find(R"("busy_mhz":null,"residency":{"c1":12.5,"c6":37.25})"), std::string::npos) << line;
    EXPECT_NE(
        line.find(R"("packages":[{"package":0,"residency":{"c2":5,"c6":20.5},"celsius":63.5,"watts":null,)"
                  R"("ram_watts":null,"joules_total":0,"ram_joules_total":0}])"),
        std::string::npos)
        << line;
    // The energyProblem text is the reason given for the missing watts. It closes an object that
    // the next check shows starting with busy_mhz null.
    EXPECT_NE(line.find(R"("watts":"no power PMU: the kernel offers no package energy here"})"),
              std::string::npos)
        << line;
    EXPECT_NE(line.find(R"("sensor_problems":{"busy_mhz":null,)"), std::string::npos) << line;
}

TEST(SensorOutputs, MetricsInBaseUnitsAndNoSeriesForWhatIsMissing) {
    headless::PublishedSampling published;
    published.sampling = sampling();
    published.intervalSeconds = 1;
    const std::string text =
        headless::renderMetrics(&published, {"kvt-sim", "0.1", "perf"}, headless::MetricsFormat::Prometheus);
    // Metrics are in base units. 3625.5 MHz becomes 3625500000 Hz, and 37.25% and 5% become 0.3725
    // and 0.05. The HELP line right after processor 0's sample shows processor 1 has no busy-clock
    // series.
    for (const char* expected : {
             "# TYPE kvt_cpu_busy_clock_hertz gauge\nkvt_cpu_busy_clock_hertz{cpu=\"0\"} 3625500000\n"
             "# HELP kvt_cpu_idle_state_residency_ratio",
             "kvt_cpu_idle_state_residency_ratio{cpu=\"1\",state=\"c6\"} 0.3725\n",
             "kvt_cpu_core_temperature_celsius{cpu=\"0\"} 61\n",
             "kvt_package_idle_state_residency_ratio{package=\"0\",state=\"c2\"} 0.05\n",
             "kvt_package_temperature_celsius{package=\"0\"} 63.5\n",
         }) {
        EXPECT_NE(text.find(expected), std::string::npos) << expected << "\n" << text;
    }
    EXPECT_EQ(text.find("kvt_cpu_busy_clock_hertz{cpu=\"1\"}"), std::string::npos);
    // While energyProblem is set, no energy series appears at all, even though joulesTotal is zero
    // rather than NaN.
    EXPECT_EQ(text.find("energy"), std::string::npos) << text;

    // With energy: a counter of joules, in both formats.
    auto columns = std::make_shared<platform::SensorColumns>(*published.sampling.sensors);
    columns->energyProblem.clear();
    published.sampling.sensors = columns;
    published.sampling.packages[0].joulesTotal = 1234.5;
    EXPECT_NE(
        headless::renderMetrics(&published, {"kvt-sim", "0.1", "perf"}, headless::MetricsFormat::Prometheus)
            .find("# TYPE kvt_package_energy_joules_total counter\n"
                  "kvt_package_energy_joules_total{package=\"0\"} 1234.5\n"),
        std::string::npos);
    // OpenMetrics names the counter family without _total in its TYPE line but keeps _total on the
    // sample. Prometheus text uses _total in both places.
    EXPECT_NE(
        headless::renderMetrics(&published, {"kvt-sim", "0.1", "perf"}, headless::MetricsFormat::OpenMetrics)
            .find("# TYPE kvt_package_energy_joules counter\n"
                  "kvt_package_energy_joules_total{package=\"0\"} 1234.5\n"),
        std::string::npos);
}

}  // namespace

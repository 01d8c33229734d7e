// --json: one object a line, numbers that read back exactly, null for a figure without a value.
#include "headless/json_lines.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

namespace {

// NaN and infinity have no JSON number, so they become null. Negative zero keeps its sign.
TEST(JsonLines, NumbersAreTheShortestTextThatReadsBackExactly) {
    struct Case {
        double value;
        const char* text;
    } cases[] = {{0.1, "0.1"},
                 {3400, "3400"},
                 {1.0 / 3, "0.3333333333333333"},
                 {-0.0, "-0"},
                 {std::numeric_limits<double>::quiet_NaN(), "null"},
                 {std::numeric_limits<double>::infinity(), "null"}};
    for (const Case& c : cases) {
        EXPECT_EQ(headless::jsonNumber(c.value), c.text);
    }
    // The float overload writes the float's own shortest text, not the longer digits of the same
    // value widened to double.
    EXPECT_EQ(headless::jsonNumber(12.3f), "12.3") << "a float figure is written as the float it is";
    EXPECT_EQ(headless::jsonNumber(std::numeric_limits<float>::quiet_NaN()), "null");
}

// The offline processor has no measured figures: each of its figures is null and each count is 0.
TEST(JsonLines, OneLineHoldsEveryProcessorAndTheSummary) {
    measure::ProcessorSampling sampling;
    sampling.sequence = 3;
    sampling.seconds = 0.5;
    measure::ProcessorFigures busy;
    busy.processor = 0;
    busy.measured = true;
    busy.usage = 50.0f;
    busy.ipc = 2.0;
    busy.frequency = 3000;
    // This value is written as "1.2997634", the shortest text of the single-precision value it
    // came from.
    busy.turbo = 1.2997634887695313;  // from a single-precision usage
    busy.averageClock = 1500;
    busy.seconds = 0.5;
    busy.cpuRate = 33.5f;
    busy.cyclesDelta = 1000;
    busy.instructionsDelta = 2000;
    busy.tscDelta = 2000;
    // The largest 64-bit count is written as an exact integer; it does not pass through a double.
    busy.cyclesTotal = 18446744073709551615ull;
    busy.instructionsTotal = 5;
    busy.tscTotal = 6;
    measure::ProcessorFigures offline;
    offline.processor = 1;
    offline.online = false;
    offline.problem = "went \"offline\"\n";
    sampling.processors = {busy, offline};
    // Processor 0 is core 1 of package 0; processor 1's place is not known (offline).
    const std::vector<platform::ProcessorPlace> places = {{0, 0, 1, 0}, {1, -1, -1, -1}};
    EXPECT_EQ(
        headless::jsonLine(sampling, 1797000000.25, places),
        "{\"interval\":3,\"time\":1797000000.25,\"seconds\":0.5,\"processors\":["
        "{\"cpu\":0,\"package\":0,\"core\":1,\"online\":true,\"measured\":true,\"usage\":50,\"ipc\":2,"
        "\"avg_mhz\":1500,\"tsc_mhz\":3000,\"turbo\":1.2997634,"
        "\"rate\":33.5,\"seconds\":0.5,\"cycles\":1000,\"instructions\":2000,\"tsc\":2000,"
        "\"cycles_total\":18446744073709551615,\"instructions_total\":5,\"tsc_total\":6,\"problem\":null},"
        "{\"cpu\":1,\"package\":null,\"core\":null,\"online\":false,\"measured\":false,\"usage\":null,"
        "\"ipc\":null,\"avg_mhz\":null,\"tsc_mhz\":null,"
        "\"turbo\":null,\"rate\":null,\"seconds\":null,\"cycles\":0,\"instructions\":0,\"tsc\":0,"
        "\"cycles_total\":0,"
        "\"instructions_total\":0,\"tsc_total\":0,\"problem\":\"went \\\"offline\\\"\\u000a\"}],"
        "\"all\":{\"usage\":50,\"ipc\":2,\"avg_mhz\":1500,\"tsc_mhz\":3000,\"turbo\":1.2997634,\"rate\":33."
        "333332,\"seconds\":null,"
        "\"cycles\":1000,\"instructions\":2000,\"tsc\":2000,\"cycles_total\":18446744073709551615,"
        "\"instructions_total\":5,\"tsc_total\":6}}\n");
    // Without the machine's shape every place is null.
    const std::string unplaced = headless::jsonLine(sampling, 1797000000.25);
    // Without the places argument, even the online processor gets null for package and core.
    EXPECT_NE(unplaced.find("{\"cpu\":0,\"package\":null,\"core\":null,"), std::string::npos) << unplaced;
}

}  // namespace

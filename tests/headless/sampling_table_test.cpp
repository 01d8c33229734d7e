// The terminal table: its columns, the summary row first, the measured processor's mark, each processor's
// package and core, the header on a terminal, and the averages of the run at its end.
#include "headless/sampling_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "headless/run_averages.h"

namespace {

measure::ProcessorFigures figures(int processor, float usage, double ipc, double mhz, double turbo,
                                  float rate, std::uint64_t cycles, std::uint64_t instructions) {
    measure::ProcessorFigures f;
    f.processor = processor;
    f.usage = usage;
    f.ipc = ipc;
    f.frequency = mhz;
    f.averageClock = mhz * usage / 100;
    f.turbo = turbo;
    f.cpuRate = rate;
    f.cyclesDelta = cycles;
    f.instructionsDelta = instructions;
    return f;
}

measure::ProcessorSampling threeProcessors() {
    measure::ProcessorSampling sampling;
    sampling.sequence = 7;
    sampling.processors.push_back(figures(0, 50.0f, 2.0, 3000, 1.0, 33.33f, 1000, 2000));
    sampling.processors.push_back(figures(1, 10.0f, 0.5, 2000, 1.0, 8.33f, 3000, 1500));
    sampling.processors[1].measured = true;
    measure::ProcessorFigures offline;
    offline.processor = 2;
    offline.online = false;
    sampling.processors.push_back(offline);
    return sampling;
}

// Processors 0 and 2 are the two threads of core 0 in package 0, processor 1 is core 3 of package 1.
std::vector<platform::ProcessorPlace> places() {
    return {{0, 0, 0, 0}, {1, 1, 3, 0}, {2, 0, 0, 1}};
}

// Local time as UTC for the tests' clocks.
class InUtc {
  public:
    InUtc() {
        if (const char* tz = std::getenv("TZ")) {
            saved_ = tz;
            had_ = true;
        }
        ::setenv("TZ", "UTC0", 1);
        ::tzset();
    }
    ~InUtc() {
        if (had_) {
            ::setenv("TZ", saved_.c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }

  private:
    std::string saved_;
    bool had_ = false;
};

TEST(SamplingTable, RowsAreAlignedUnderTheHeaderWithADashForAFigureNotYetThere) {
    measure::ProcessorFigures first;
    first.processor = 12;
    measure::ProcessorFigures measured = figures(3, 99.99f, 1.2345, 3401.4, 1.25, 20.57f, 1, 1);
    measured.measured = true;
    const platform::ProcessorPlace core5{3, 1, 5, 1};
    const platform::ProcessorPlace nowhere{};
    struct Case {
        measure::ProcessorFigures figures;
        platform::ProcessorPlace place;
        std::string row;
    } cases[] = {
        {figures(3, 99.99f, 1.2345, 3401.4, 1.25, 20.57f, 1, 1), core5,
         "12:34:56         7     3    1    5  99.99  1.234    3401    3401  1.250  20.57\n"},
        {measured, core5, "12:34:56         7     3*   1    5  99.99  1.234    3401    3401  1.250  20.57\n"},
        {first, nowhere, "12:34:56         7    12    -    -      -      -       -       -      -      -\n"},
        {threeProcessors().processors[2], {2, 0, 0, 1}, "12:34:56         7     2    0    0  offline\n"},
        {[] {
             measure::ProcessorFigures f;
             f.processor = 1;
             f.problem = "The tick read no counters";
             return f;
         }(),
         core5, "12:34:56         7     1    1    5  The tick read no counters\n"},
        {[] {
             measure::ProcessorFigures f;
             f.processor = 1;
             f.usage = 5.0f;
             f.problem = "Divide by zero";
             return f;
         }(),
         core5, "12:34:56         7     1    1    5   5.00  Divide by zero\n"},
        {[] {
             measure::ProcessorFigures f;
             f.processor = 1;
             f.problem =
                 "A problem told at much greater length than the eighty columns of a terminal leave room for";
             return f;
         }(),
         core5, "12:34:56         7     1    1    5  A problem told at much greater length tha...\n"},
        {headless::summarize(threeProcessors()), core5,
         "12:34:56         7   all    -    -  30.00  0.875     850    2500  1.000  14.58\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(headless::SamplingTable::row("12:34:56", "7", c.figures, c.place), c.row);
    }
    // Each column's right edge lies under its title's.
    const std::string header = headless::SamplingTable::header();
    const std::string row = cases[0].row;
    for (const char* title : {"TIME", "INTERVAL", "CPU", "PKG", "CORE", "USAGE%", "IPC", "AVG MHz", "TSC MHz",
                              "TURBO", "RATE%"}) {
        const std::size_t end = header.find(title) + std::string(title).size();
        EXPECT_NE(row[end - 1], ' ') << title;
        EXPECT_TRUE(end == row.size() - 1 || row[end] == ' ') << title;
    }
    EXPECT_LE(header.size(), 80u);
    EXPECT_LE(headless::SamplingTable::row("Average:", "1-9999999", cases[0].figures, core5).size(), 81u);
    EXPECT_EQ(cases[6].row.size(), 81u) << "a long problem is cut to 80 columns";
}

TEST(SamplingTable, TheTimeColumnIsTheSamplingsLocalClock) {
    InUtc utc;
    EXPECT_EQ(headless::localClock(1797000000.25), "14:40:00");
    EXPECT_EQ(headless::localClock(1797000000.999), "14:40:00") << "seconds are not rounded up";
    EXPECT_EQ(headless::localClock(1797003599.0), "15:39:59");
    headless::SamplingTable table(0, places());
    const std::string text = table.print(threeProcessors(), 1797000000.5);
    EXPECT_EQ(text,
              "    TIME  INTERVAL   CPU  PKG CORE USAGE%    IPC AVG MHz TSC MHz  TURBO  RATE%\n"
              "14:40:00         7   all    -    -  30.00  0.875     850    2500  1.000  14.58\n"
              "14:40:00         7     0    0    0  50.00  2.000    1500    3000  1.000  33.33\n"
              "14:40:00         7     1*   1    3  10.00  0.500     200    2000  1.000   8.33\n"
              "14:40:00         7     2    0    0  offline\n");
}

TEST(SamplingTable, TheSummaryAveragesTheProcessorsWithFiguresAndWeighsTheirInstructionsPerCycle) {
    const measure::ProcessorFigures all = headless::summarize(threeProcessors());
    EXPECT_EQ(all.processor, -1);
    EXPECT_FLOAT_EQ(all.usage, 30.0f);  // the offline processor does not count
    EXPECT_DOUBLE_EQ(all.frequency, 2500);
    EXPECT_DOUBLE_EQ(all.averageClock, (1500 + 200) / 2.0);  // each processor's own clock, averaged
    EXPECT_DOUBLE_EQ(all.turbo, 1.0);
    EXPECT_DOUBLE_EQ(all.ipc, 3500.0 / 4000.0);  // not the mean of 2.0 and 0.5
    EXPECT_FLOAT_EQ(all.cpuRate, static_cast<float>(3500.0 / 4000.0 / 6 * 100));
    EXPECT_EQ(all.cyclesDelta, 4000u);

    measure::ProcessorSampling none;
    none.processors.resize(2);  // the first sampling: no figures yet
    const measure::ProcessorFigures empty = headless::summarize(none);
    EXPECT_TRUE(std::isnan(empty.usage));
    EXPECT_TRUE(std::isnan(empty.ipc));
    EXPECT_EQ(headless::SamplingTable::row("12:00:00", "1", empty, {}),
              "12:00:00         1   all    -    -      -      -       -       -      -      -\n");
}

// A processor with a problem has no whole set of figures this time (the tick read nothing, the counters
// were shared, or the figures ended in a division by zero with the usage already known): the summary is
// that of the others.
TEST(SamplingTable, AProcessorWithAProblemLeavesTheSummaryToTheOthers) {
    const measure::ProcessorFigures others = headless::summarize(threeProcessors());
    measure::ProcessorFigures nothingRead;
    nothingRead.problem = "The tick read no counters";
    measure::ProcessorFigures divided;  // usage and turbo came before the division failed
    divided.usage = 0.0f;
    divided.turbo = 1.0;
    divided.averageClock = 0.0;
    divided.instructionsDelta = 5000;
    divided.problem = "Floating point division by zero";
    for (measure::ProcessorFigures problem : {nothingRead, divided}) {
        SCOPED_TRACE(problem.problem);
        measure::ProcessorSampling sampling = threeProcessors();
        problem.processor = 3;
        sampling.processors.push_back(problem);
        const measure::ProcessorFigures all = headless::summarize(sampling);
        EXPECT_FLOAT_EQ(all.usage, others.usage);
        EXPECT_DOUBLE_EQ(all.frequency, others.frequency);
        EXPECT_DOUBLE_EQ(all.averageClock, others.averageClock);
        EXPECT_DOUBLE_EQ(all.turbo, others.turbo);
        EXPECT_DOUBLE_EQ(all.ipc, others.ipc);
        EXPECT_FLOAT_EQ(all.cpuRate, others.cpuRate);
        EXPECT_EQ(headless::SamplingTable::row("t", "7", all, {}),
                  headless::SamplingTable::row("t", "7", others, {}));
    }
}

// One interval of a processor with whole figures, as the sampler gives them.
measure::ProcessorFigures interval(int processor, std::uint64_t tsc, std::uint64_t cycles,
                                   std::uint64_t instructions, double seconds, double frequency) {
    measure::ProcessorFigures f;
    f.processor = processor;
    f.tscDelta = tsc;
    f.cyclesDelta = cycles;
    f.instructionsDelta = instructions;
    f.seconds = seconds;
    f.usage = static_cast<float>(100.0 * static_cast<double>(cycles) / static_cast<double>(tsc));
    f.ipc = static_cast<double>(instructions) / static_cast<double>(cycles);
    f.averageClock = static_cast<double>(cycles) / seconds / 1e6;
    f.frequency = frequency;
    f.turbo = 1.0;
    f.cpuRate = static_cast<float>(f.ipc / 6 * 100);
    return f;
}

// The averages weigh each interval by its counts: processor 0 runs a quarter busy at IPC 2 for one second
// and fully busy at IPC 1 for three, which is 81.25 % and IPC 1.0769..., not the means of the figures
// (62.5 % and 1.5). Its first interval had no clock yet (as the measured processor's first one from
// Start), so its clock comes from the other. An interval with a problem or offline counts nothing.
TEST(SamplingTable, AtTheEndTheAveragesOfTheRunWeighEachIntervalByItsCounts) {
    constexpr std::uint64_t Hz = 2'000'000'000;
    measure::ProcessorSampling one;
    one.sequence = 4;
    one.processors = {interval(0, Hz, Hz / 4, Hz / 2, 1.0, 2000), interval(1, Hz, Hz, 3 * Hz, 1.0, 2000)};
    one.processors[0].averageClock = std::nan("");
    one.processors[0].measured = true;
    measure::ProcessorSampling two;
    two.sequence = 5;
    two.processors = {interval(0, 3 * Hz, 3 * Hz, 3 * Hz, 3.0, 2001), interval(1, Hz, Hz, Hz, 1.0, 2002)};
    two.processors[0].measured = true;
    two.processors[1].problem = "Counters shared: left out";
    measure::ProcessorSampling three;
    three.sequence = 6;
    three.processors = {interval(0, Hz, Hz, Hz, 1.0, 2003), interval(1, Hz, Hz / 2, Hz / 2, 1.0, 2004)};
    three.processors[0].online = false;
    three.processors[0].measured = true;

    // Independently: processor 0 counts intervals 4 and 5, processor 1 intervals 4 and 6.
    const double usage0 = 100.0 * (0.25 + 3) / 4;  // 81.25
    const double ipc0 = (0.5 + 3) / (0.25 + 3);    // 1.0769...
    const double clock0 = 3.0 * 2000 / 3;          // MHz, interval 5 alone
    const double usage1 = 100.0 * (1 + 0.5) / 2;   // 75
    const double ipc1 = (3 + 0.5) / (1 + 0.5);     // 2.333...
    const double clock1 = (1 + 0.5) * 2000 / 2;    // MHz
    const double ipcAll = (0.5 + 3 + 3 + 0.5) / (0.25 + 3 + 1 + 0.5);
    char expected[512];
    std::snprintf(expected, sizeof expected,
                  "Average:       4-6   all    -    -  %5.2f  %5.3f  %6.0f  %6.0f  1.000  %5.2f\n"
                  "Average:       4-6     0*   0    0  %5.2f  %5.3f  %6.0f  %6.0f  1.000  %5.2f\n"
                  "Average:       4-6     1    1    3  %5.2f  %5.3f  %6.0f  %6.0f  1.000  %5.2f\n",
                  (usage0 + usage1) / 2, ipcAll, (clock0 + clock1) / 2, (2001.0 + 2004) / 2, ipcAll / 6 * 100,
                  usage0, ipc0, clock0, 2001.0, ipc0 / 6 * 100, usage1, ipc1, clock1, 2004.0, ipc1 / 6 * 100);

    headless::SamplingTable table(0, places());
    EXPECT_EQ(table.averages(), "") << "no sampling, no averages";
    table.print(one, 0);
    table.print(two, 0);
    table.print(three, 0);
    EXPECT_EQ(table.averages(), expected);

    headless::SamplingTable once(0, places());
    once.print(one, 0);
    const std::string single = once.averages();
    EXPECT_EQ(single.substr(0, 20), "Average:         4  ") << "one interval is named alone";
}

// A processor that turns above the time-stamp rate averages to the clamped usage and its turbo ratio, as
// each interval does; one never online stays offline.
TEST(SamplingTable, TheAveragesTurnTurboAndOfflineAsTheIntervalsDo) {
    headless::RunAverages run;
    measure::ProcessorSampling sampling;
    sampling.sequence = 1;
    measure::ProcessorFigures fast = interval(0, 1000, 1250, 1250, 1.0, 1000);
    measure::ProcessorFigures gone;
    gone.processor = 1;
    gone.online = false;
    sampling.processors = {fast, gone};
    run.add(sampling);
    sampling.sequence = 2;
    sampling.processors[0] = interval(0, 1000, 1350, 1350, 1.0, 1000);
    run.add(sampling);
    const measure::ProcessorSampling averages = run.averages();
    ASSERT_EQ(averages.processors.size(), 2u);
    EXPECT_EQ(averages.processors[0].usage, 99.99f);
    EXPECT_FLOAT_EQ(static_cast<float>(averages.processors[0].turbo), 1.3f);
    EXPECT_FALSE(averages.processors[1].online);
    EXPECT_EQ(headless::SamplingTable::row("Average:", "1-2", averages.processors[1], {}),
              "Average:       1-2     1    -    -  offline\n");
}

int headers(const std::string& text) {
    int count = 0;
    for (std::size_t at = 0; (at = text.find("INTERVAL", at)) != std::string::npos; ++at) {
        ++count;
    }
    return count;
}

TEST(SamplingTable, TheHeaderComesBackBeforeItScrollsOffATerminalAndOnlyOnceIntoAPipe) {
    const measure::ProcessorSampling sampling = threeProcessors();  // four lines a sampling with "all"
    struct Case {
        int rows;
        // The headers printed by each of six samplings, then by the averages, one more block.
        std::vector<int> headersAfterEach;
    } cases[] = {
        {0, {1, 0, 0, 0, 0, 0, 0}},   // a pipe: once
        {24, {1, 0, 0, 0, 0, 1, 0}},  // 5 blocks of 4 under a header fit 23 lines with room for the next
        {10, {1, 0, 1, 0, 1, 0, 1}},  // two blocks a screen
        {22, {1, 0, 0, 0, 0, 1, 0}},  // the header and five blocks just fit 21 lines above the cursor
        {21, {1, 0, 0, 0, 1, 0, 0}},  // the fifth block would just push the header off
        {4, {1, 1, 1, 1, 1, 1, 1}},   // smaller than one block: every time, as turbostat does
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        headless::SamplingTable table(c.rows, places());
        for (std::size_t n = 0; n < c.headersAfterEach.size(); ++n) {
            const bool last = n + 1 == c.headersAfterEach.size();
            const std::string text = last ? table.averages() : table.print(sampling, 0);
            EXPECT_EQ(headers(text), c.headersAfterEach[n]) << n;
            // The block: the summary first, then the processors in their order.
            const std::size_t all = text.find("   all ");
            ASSERT_NE(all, std::string::npos);
            EXPECT_LT(all, text.find("     0 "));
            EXPECT_LT(text.find("     0 "), text.find("     1*"));
            EXPECT_LT(text.find("     1*"), text.find("     2 "));
        }
    }
}

}  // namespace

// The terminal table and its summary row.
#include "headless/sampling_table.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>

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
    measure::ProcessorFigures offline;
    offline.processor = 2;
    offline.online = false;
    sampling.processors.push_back(offline);
    return sampling;
}

TEST(SamplingTable, RowsAreAlignedUnderTheHeaderWithADashForAFigureNotYetThere) {
    measure::ProcessorFigures first;
    first.processor = 12;
    struct Case {
        measure::ProcessorFigures figures;
        std::string row;
    } cases[] = {
        {figures(3, 99.99f, 1.2345, 3401.4, 1.25, 20.57f, 1, 1),
         "         7     3   99.99   1.234     3401     3401   1.250  20.57\n"},
        {first, "         7    12       -       -        -        -       -      -\n"},
        {threeProcessors().processors[2], "         7     2  offline\n"},
        {[] {
             measure::ProcessorFigures f;
             f.processor = 1;
             f.problem = "The tick read no counters";
             return f;
         }(),
         "         7     1  The tick read no counters\n"},
        {[] {
             measure::ProcessorFigures f;
             f.processor = 1;
             f.usage = 5.0f;
             f.problem = "Divide by zero";
             return f;
         }(),
         "         7     1    5.00       -        -        -       -      -  Divide by ...\n"},
        {[] {
             measure::ProcessorFigures f;
             f.processor = 1;
             f.problem =
                 "A problem told at much greater length than the eighty columns of a terminal leave room for";
             return f;
         }(),
         "         7     1  A problem told at much greater length than the eighty colum...\n"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(headless::SamplingTable::row(7, c.figures), c.row);
    }
    // Each column's right edge lies under its title's.
    const std::string header = headless::SamplingTable::header();
    const std::string row = cases[0].row;
    for (const char* title : {"INTERVAL", "CPU", "USAGE%", "IPC", "AVG MHz", "TSC MHz", "TURBO", "RATE%"}) {
        const std::size_t end = header.find(title) + std::string(title).size();
        EXPECT_NE(row[end - 1], ' ') << title;
        EXPECT_TRUE(end == row.size() - 1 || row[end] == ' ') << title;
    }
    EXPECT_LE(header.size(), 80u);
    EXPECT_LE(headless::SamplingTable::row(18446744073709551615ull, cases[0].figures).size(), 80u);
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
    EXPECT_EQ(headless::SamplingTable::row(1, empty),
              "         1   all       -       -        -        -       -      -\n");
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
        EXPECT_EQ(headless::SamplingTable::row(7, all), headless::SamplingTable::row(7, others));
    }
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
        std::vector<int> headersAfterEach;  // the headers printed by each of six samplings
    } cases[] = {
        {0, {1, 0, 0, 0, 0, 0}},   // a pipe: once
        {24, {1, 0, 0, 0, 0, 1}},  // 5 blocks of 4 under a header fit 23 lines with room for the next
        {10, {1, 0, 1, 0, 1, 0}},  // two blocks a screen
        {22, {1, 0, 0, 0, 0, 1}},  // the header and five blocks just fit 21 lines above the cursor
        {21, {1, 0, 0, 0, 1, 0}},  // the fifth block would just push the header off
        {4, {1, 1, 1, 1, 1, 1}},   // smaller than one block: every time, as turbostat does
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        headless::SamplingTable table(c.rows);
        for (const int expected : c.headersAfterEach) {
            const std::string text = table.print(sampling);
            EXPECT_EQ(headers(text), expected);
            EXPECT_EQ(text.substr(text.size() - 66, 16), "         7   all");
        }
    }
}

}  // namespace

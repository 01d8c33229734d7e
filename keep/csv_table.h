// The columns of the figures' table, shared by the program's log and kvt-replay --csv: RFC 4180 (a header
// row, CRLF line ends, a field quoted when it holds a comma, a quote or a line break). The table is for
// programs: its column names are plain words, its figures have a decimal point whatever the locale, and a
// figure that is not a number (the window's "NAN") is an empty field, which every reader takes as missing.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <string>

namespace keep {

// The read-outs' own labels, LabeledEdit1..11.
inline constexpr std::array<const char*, 11> ReadoutLabels = {"CPU usage, %",
                                                              "Code repeatability",
                                                              "CPU rate, %(instructions)",
                                                              "Turbo",
                                                              "CPU frequency Mhz",
                                                              "Memory bandwidth Mbyte/sec",
                                                              "Peac GIPS (per second)",
                                                              "Unhalted clk",
                                                              "Instructions",
                                                              "Real GIPS (Giga Instruction Retired)",
                                                              "TSC clk"};
inline constexpr std::array<const char*, 3> BarLabels = {"CPU usage bar", "Code repeatability bar",
                                                         "CPU rate bar"};

// The table's column names, in the order of its columns.
inline constexpr const char* TimeColumn = "time";
inline constexpr const char* ElapsedColumn = "elapsed_s";
inline constexpr std::array<const char*, 11> ReadoutColumns = {
    "cpu_usage_pct",     "code_repeatability", "cpu_rate_pct", "turbo",
    "cpu_frequency_mhz", "memory_mbyte_s",     "peak_gips",    "unhalted_clk",
    "instructions",      "real_gips",          "tsc_clk"};
inline constexpr std::array<const char*, 3> BarColumns = {"cpu_usage_bar", "code_repeatability_bar",
                                                          "cpu_rate_bar"};
inline constexpr const char* StatusColumn = "status";
inline constexpr const char* StatusOk = "ok";
// The logical processor the run measures: last, so the columns before it stay where they were.
inline constexpr const char* ProcessorColumn = "processor";

// What the window shows after a tick.
struct Figures {
    std::array<std::string, 11> readouts;
    std::array<int, 3> bars{};
};

// Appends `field` to `row`, quoted when it needs to be.
void appendField(std::string& row, const std::string& field);

// The header row; `withTime` puts the wall-clock column first.
std::string headerRow(bool withTime);

// One row: [time,] elapsed, the eleven read-outs, the three bars, the status, the processor. `time` empty:
// no time column; `processor` below 0: not known (an empty field). The read-outs come as the window shows
// them and are written as csvFigure gives them.
// `figures` null: a tick left out (its counters were shared), whose figure fields stay empty.
void formatRow(std::string& row, const std::string& time, std::int64_t elapsedMilliseconds,
               const Figures* figures, const std::string& status, int processor);

// A read-out's text as the table has it: the window's decimal separator (measure::decimalSeparator) becomes
// a point, "NAN" an empty field; "12,5" -> "12.5".
std::string csvFigure(const std::string& shown);

// Seconds with three decimals and a point, whatever the locale: "12.345", "-0.002".
std::string secondsText(std::int64_t milliseconds);

// ISO 8601 local time with milliseconds and the UTC offset: "2026-12-17T05:21:00.123+01:00".
std::string isoTime(std::chrono::system_clock::time_point time);

}  // namespace keep

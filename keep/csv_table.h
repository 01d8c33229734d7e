// The columns of the figures' table, shared by the program's log and kvt-replay --csv: RFC 4180 (a header
// row, CRLF line ends, a field quoted when it holds a comma, a quote or a line break).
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
inline constexpr const char* TimeLabel = "Time";
inline constexpr const char* ElapsedLabel = "Elapsed s";
inline constexpr const char* StatusLabel = "Status";
inline constexpr const char* StatusOk = "ok";

// What the window shows after a tick.
struct Figures {
    std::array<std::string, 11> readouts;
    std::array<int, 3> bars{};
};

// Appends `field` to `row`, quoted when it needs to be.
void appendField(std::string& row, const std::string& field);

// The header row; `withTime` puts the wall-clock column first.
std::string headerRow(bool withTime);

// One row: [time,] elapsed, the eleven read-outs, the three bars, the status. `time` empty: no time column.
void formatRow(std::string& row, const std::string& time, std::int64_t elapsedMilliseconds,
               const Figures& figures, const std::string& status);

// Seconds with three decimals and a point, whatever the locale: "12.345", "-0.002".
std::string secondsText(std::int64_t milliseconds);

// ISO 8601 local time with milliseconds and the UTC offset: "2026-12-17T05:21:00.123+01:00".
std::string isoTime(std::chrono::system_clock::time_point time);

}  // namespace keep

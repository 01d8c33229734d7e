// The command line of kvt and kvt-sim. It is read before the start-up begins and needs no display.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <vector>

#include "msr/counter_access.h"

namespace app {

// What the command line asks of this run. An option that changes a run adds its field here, declares
// itself in command_line.cpp (programOptions: the one list that the parser and --help both read, and that
// the manual pages are tested against) and fills the field there (readOptions).
struct Options {
    std::string log;     // --log FILE: the figures of every tick, CSV
    std::string record;  // --record FILE: the raw counter readings, in kvt-replay's trace format
    // --counters perf|msr: the kernel's perf events or the driver's register writes
    msr::CounterAccess counters = msr::CounterAccess::Perf;
    bool processors = false;  // --processors: the Processors window opens with the main window

    // --headless: no window; every processor at each interval, in a table, JSON lines or for a scraper.
    bool headless = false;
    // --interval SECONDS, in milliseconds; 0 when not given. --log and --record keep the window's ticks: a
    // headless run that keeps them ticks at a track-bar position's interval (position × 77 ms).
    int intervalMilliseconds = 0;
    std::uint64_t count = 0;   // --count N: that many intervals, then the end; 0: until an end signal
    bool userMode = true;      // --no-user clears it
    bool osMode = true;        // --no-os clears it
    bool json = false;         // --json: one JSON object a line in place of the table
    std::string serveAddress;  // --serve [ADDR:]PORT: where /metrics is served; empty: nowhere
    int servePort = 0;
    bool sensors = false;   // --sensors: the table shows the sensors in place of the counters' figures
    std::vector<int> cpus;  // --cpus LIST: only these processors, ascending; empty: every one
};

// The interval of a headless run when --interval is not given: one second, or the window's default tick
// (track-bar position 10) when the run keeps a log or a recording.
int headlessIntervalMilliseconds(const Options& options);
// The track-bar position whose tick a headless run's engine takes: the one whose interval it is, else 10.
int headlessPosition(const Options& options);
// Whether a headless run keeps the window's ticks: it does with a log or a recording, whose figures are
// the engine's.
bool headlessKeepsWindowTicks(const Options& options);
// The time between two samplings of a headless run: the interval asked for, or with the window's ticks
// kept, the period the window's timer gives that interval (0.077 s lasts 78.125 ms).
std::chrono::nanoseconds headlessInterval(const Options& options);

// Joins words that --help must keep on one line when it wraps, such as the parts of a command: a no-break
// space, shown as a space.
inline constexpr const char* NoBreak = "\xC2\xA0";

// The parts of --help that differ between the programs.
struct ProgramText {
    std::string name;         // the program's name: "kvt", "kvt-sim"
    std::string summary;      // what the program does
    std::string driverImage;  // where it looks for msr.sys
    msr::CounterAccess defaultCounters = msr::CounterAccess::Perf;
};

// The text of the executable this is linked into (app/program_*.cpp).
const ProgramText& programText();

struct CommandLine {
    bool run = false;    // true: start the program with `options`; false: end at once with `exitCode`
    int exitCode = 0;    // 0 after --help and --version, 2 after a mistake
    std::string output;  // for standard output: the help or the version
    std::string errors;  // for standard error: the mistake, then where to find the help
    Options options;
};

// Reads the arguments that follow the program's name. Prints nothing: the caller does.
CommandLine parseCommandLine(const ProgramText& program, const std::vector<std::string>& arguments);

// For main(): reads argv, prints the help, the version or the mistake, and returns what it read.
CommandLine readCommandLine(const ProgramText& program, int argc, char** argv);

}  // namespace app

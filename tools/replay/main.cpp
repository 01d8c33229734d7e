// kvt-replay [--csv] [TRACE]: replays a counter trace (a file, or standard input) through the measurement
// engine; --csv prints the figures as the program's log has them.
#include <iostream>
#include <string>
#include <vector>

#include "app/build_info.h"
#include "measure/figure_text.h"
#include "tools/replay/trace_input.h"
#include "tools/replay/trace_replay.h"

namespace {

constexpr const char* Usage = "Usage: kvt-replay [options] [TRACE]\n";
constexpr const char* Help =
    "Replays a counter trace through KVT's measurement engine, exactly as the window runs it, and\n"
    "prints one line per event: what the window would show. TRACE is a file; without it, or with -,\n"
    "the trace is read from standard input. The exit code is 0 for a trace read to its end, 2 when\n"
    "it cannot be read or a line is malformed.\n"
    "\n"
    "Options:\n"
    "  --csv          Prints the table of kvt --log instead: one row per tick, without the\n"
    "                 wall-clock time; the elapsed time comes from the time-stamp counter at\n"
    "                 the run's mean frequency.\n"
    "  -h, --help     Displays this help and exits.\n"
    "  -v, --version  Displays the program's name and version and exits.\n";

}  // namespace

int main(int argc, char** argv) {
    measure::setDecimalSeparator(".");
    replay::Format format = replay::Format::Lines;
    std::vector<std::string> args;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--csv") {
            format = replay::Format::Csv;
        } else {
            args.emplace_back(argv[i]);
        }
    }
    const std::string first = args.empty() ? "" : args[0];
    if (args.size() == 1 && (first == "-h" || first == "--help")) {
        std::cout << Usage << Help;
        return 0;
    }
    if (args.size() == 1 && (first == "-v" || first == "--version")) {
        std::cout << "kvt-replay " << app::Version << '\n';
        return 0;
    }
    if (args.size() > 1 || (first.size() > 1 && first[0] == '-')) {
        std::cerr << (args.size() > 1 ? "kvt-replay: too many arguments\n"
                                      : "kvt-replay: unknown option " + first + '\n')
                  << Usage << "Try 'kvt-replay --help' for more information.\n";
        return 2;
    }
    replay::TraceInput trace(args.empty() ? "-" : first);
    if (!trace.failure().empty()) {
        std::cerr << "kvt-replay: " << trace.failure() << '\n';
        return 2;
    }
    return replay::run(trace.stream(), std::cout, std::cerr, format);
}

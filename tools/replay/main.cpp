// kvt-replay [TRACE]: replays a counter trace (a file, or standard input) through the measurement engine.
#include <fstream>
#include <iostream>
#include <string>

#include "app/build_info.h"
#include "measure/figure_text.h"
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
    "  -h, --help     Displays this help and exits.\n"
    "  -v, --version  Displays the program's name and version and exits.\n";

}  // namespace

int main(int argc, char** argv) {
    measure::setDecimalSeparator(".");
    const std::string first = argc > 1 ? argv[1] : "";
    if (argc == 2 && (first == "-h" || first == "--help")) {
        std::cout << Usage << Help;
        return 0;
    }
    if (argc == 2 && (first == "-v" || first == "--version")) {
        std::cout << "kvt-replay " << app::Version << '\n';
        return 0;
    }
    if (argc > 2 || (first.size() > 1 && first[0] == '-')) {
        std::cerr << (argc > 2 ? "kvt-replay: too many arguments\n"
                               : "kvt-replay: unknown option " + first + '\n')
                  << Usage << "Try 'kvt-replay --help' for more information.\n";
        return 2;
    }
    if (argc == 2 && first != "-") {
        std::ifstream trace(argv[1]);
        if (!trace) {
            std::cerr << "kvt-replay: cannot read " << argv[1] << '\n';
            return 2;
        }
        return replay::run(trace, std::cout, std::cerr);
    }
    return replay::run(std::cin, std::cout, std::cerr);
}

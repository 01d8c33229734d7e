// kvt-replay [--csv] [--] [TRACE]: replays a counter trace (a file, or standard input) through the
// measurement engine; --csv prints the figures as the program's log has them.
#include <csignal>
#include <iostream>
#include <string>

#include "app/build_info.h"
#include "measure/figure_text.h"
#include "tools/replay/trace_input.h"
#include "tools/replay/trace_replay.h"

namespace {

constexpr const char* Usage = "Usage: kvt-replay [options] [--] [TRACE]\n";
constexpr const char* Help =
    "Replays a counter trace through KVT's measurement engine, exactly as the window\n"
    "runs it, and prints one line per event: what the window would show. TRACE is a\n"
    "file; without it, or with -, the trace is read from standard input. A TRACE\n"
    "that begins with a dash follows --.\n"
    "\n"
    "Options:\n"
    "  --csv          Prints the table of kvt --log instead: one row per tick,\n"
    "                 without the wall-clock time; the elapsed time is the tick's\n"
    "                 place on the timer's schedule.\n"
    "  -h, --help     Displays this help and exits.\n"
    "  -v, --version  Displays the program's name and version and exits.\n"
    "\n"
    "Exit status:\n"
    "  0  the trace was replayed to its end\n"
    "  1  the output could not be written (a reader that closed the pipe ends the\n"
    "     replay quietly)\n"
    "  2  a mistake on the command line, a trace that cannot be read, or a malformed\n"
    "     line\n";

// Reports a command-line mistake on standard error with a pointer to --help, and returns exit
// status 2, which main passes straight back.
int mistake(const std::string& text) {
    std::cerr << "kvt-replay: " << text << "\nTry 'kvt-replay --help' for more information.\n";
    return 2;
}

}  // namespace

// Arguments are read in order: options are recognised only until "--", after which every argument,
// even one starting with a dash, is taken as the trace, and at most one trace is accepted.
int main(int argc, char** argv) {
    // A closed pipe is a failed write, not the end of the process.
    std::signal(SIGPIPE, SIG_IGN);
    // Figure text is written with a period as the decimal separator, so the output does not change
    // from one machine to another.
    measure::setDecimalSeparator(".");
    replay::Format format = replay::Format::Lines;
    std::string trace;
    bool haveTrace = false;
    bool options = true;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (options && argument == "--") {
            options = false;
        } else if (options && argument == "--csv") {
            format = replay::Format::Csv;
        } else if (options && (argument == "-h" || argument == "--help")) {
            std::cout << Usage << Help;
            return 0;
        } else if (options && (argument == "-v" || argument == "--version")) {
            std::cout << "kvt-replay " << app::Version << '\n';
            return 0;
        } else if (options && argument.size() > 1 && argument[0] == '-') {
            return mistake("unknown option '" + replay::printable(argument) + "'");
        } else if (haveTrace) {
            // A second trace is refused; both names go through printable, so stray bytes in them
            // cannot garble the message.
            return mistake("one trace at a time: '" + replay::printable(argument) + "' follows '" +
                           replay::printable(trace) + "'");
        } else {
            trace = argument;
            haveTrace = true;
        }
    }
    // Without a trace argument the input is standard input, just as for "-".
    replay::TraceInput input(haveTrace ? trace : "-");
    // A trace that cannot be opened exits with 2 before any output is written, the status the help
    // text gives for a trace that cannot be read.
    if (!input.failure().empty()) {
        std::cerr << "kvt-replay: " << input.failure() << '\n';
        return 2;
    }
    // From here run decides the exit status: 0, 1 or 2, as the help text lists them.
    return replay::run(input.stream(), std::cout, std::cerr, format);
}

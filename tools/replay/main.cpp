// kvt-replay [--csv] [TRACE]: replays a counter trace (a file, or standard input) through the measurement
// engine; --csv prints the figures as the program's log has them.
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "measure/figure_text.h"
#include "tools/replay/trace_replay.h"

int main(int argc, char** argv) {
    measure::setDecimalSeparator(".");
    replay::Format format = replay::Format::Lines;
    std::vector<std::string> traces;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--csv") {
            format = replay::Format::Csv;
        } else {
            traces.emplace_back(argv[i]);
        }
    }
    if (traces.size() > 1) {
        std::cerr << "usage: kvt-replay [--csv] [TRACE]\n";
        return 2;
    }
    if (!traces.empty() && traces[0] != "-") {
        std::ifstream trace(traces[0]);
        if (!trace) {
            std::cerr << "kvt-replay: cannot read " << traces[0] << '\n';
            return 2;
        }
        return replay::run(trace, std::cout, std::cerr, format);
    }
    return replay::run(std::cin, std::cout, std::cerr, format);
}

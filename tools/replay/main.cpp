// kvt-replay [TRACE]: replays a counter trace (a file, or standard input) through the measurement engine.
#include <fstream>
#include <iostream>

#include "measure/figure_text.h"
#include "tools/replay/trace_replay.h"

int main(int argc, char** argv) {
    measure::setDecimalSeparator(".");
    if (argc > 2) {
        std::cerr << "usage: kvt-replay [TRACE]\n";
        return 2;
    }
    if (argc == 2 && std::string(argv[1]) != "-") {
        std::ifstream trace(argv[1]);
        if (!trace) {
            std::cerr << "kvt-replay: cannot read " << argv[1] << '\n';
            return 2;
        }
        return replay::run(trace, std::cout, std::cerr);
    }
    return replay::run(std::cin, std::cout, std::cerr);
}

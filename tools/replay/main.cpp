// kvt-replay [TRACE]: replays a counter trace (a file, or standard input) through the measurement engine.
#include <iostream>

#include "measure/figure_text.h"
#include "tools/replay/trace_input.h"
#include "tools/replay/trace_replay.h"

int main(int argc, char** argv) {
    measure::setDecimalSeparator(".");
    if (argc > 2) {
        std::cerr << "usage: kvt-replay [TRACE]\n";
        return 2;
    }
    replay::TraceInput trace(argc == 2 ? argv[1] : "-");
    if (!trace.failure().empty()) {
        std::cerr << "kvt-replay: " << trace.failure() << '\n';
        return 2;
    }
    return replay::run(trace.stream(), std::cout, std::cerr);
}

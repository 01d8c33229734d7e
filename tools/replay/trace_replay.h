// Replays a counter trace through the engine and prints what the window would show, one line per event.
//
// Trace, one event per line ('#' starts a comment, fields separated by blanks, numbers decimal or 0x hex):
//     start P OS USER CAL0 CAL1    tick TSC R0 R1    fault TSC    shared TSC R0 R1    stop
//     processor N    (the logical processor the run measures: no figure changes; the CSV's last column)
// (fault: RDPMC was refused; shared: the kernel shared the counters with another program during the tick,
// which is left out with R0 and R1, the counts then, as the next tick's references; an older recording's
// "shared TSC" leaves the references where they were).
// Output, fields separated by one TAB:
//     start <writes...> interval=<ms> calibrated=<0|1>
//     tick E1..E11 B1 B2 B3 G1 G2 G3 STATUS
//     stop <writes...>
// or, with Format::Csv, the table of the program's log (tools/replay/csv_output.h).
#pragma once

#include <istream>
#include <ostream>

namespace replay {

enum class Format { Lines, Csv };

// 0 when every line was replayed; 2 at the first malformed line, reported on `errors` with its number and
// its fault (any token in it shown escaped and bounded), after which nothing further is processed; 2 also
// when reading the trace fails; 1 when writing the output fails. A UTF-8 byte-order mark at the start is
// skipped.
int run(std::istream& trace, std::ostream& out, std::ostream& errors, Format format = Format::Lines);

}  // namespace replay

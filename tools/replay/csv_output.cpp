#include "tools/replay/csv_output.h"

namespace replay {

CsvOutput::CsvOutput(std::ostream& out) : out_(out) {
    out_ << keep::headerRow(false);
}

void CsvOutput::start(int position) {
    position_ = position;
    processor_ = -1;
    ticks_ = 0;
}

void CsvOutput::tick(const keep::Figures* figures, const std::string& status) {
    keep::formatRow(text_, "", scheduledMilliseconds(++ticks_, position_), figures, status, processor_);
    out_ << text_;
}

std::int64_t scheduledMilliseconds(std::int64_t tick, int position) {
    // 78.125 ms = 625/8 ms; halves round up, as the log rounds its elapsed time.
    return (tick * position * 625 + 4) / 8;
}

}  // namespace replay

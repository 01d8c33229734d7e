#include "tools/replay/csv_output.h"

#include <cmath>

namespace replay {

CsvOutput::CsvOutput(std::ostream& out) : out_(out) {
    out_ << keep::headerRow(false);
}

void CsvOutput::start(int position) {
    finishRun();
    position_ = position;
}

void CsvOutput::tick(std::uint64_t tsc, const keep::Figures& figures, const std::string& status) {
    rows_.push_back({tsc, figures, status});
}

void CsvOutput::finishRun() {
    std::vector<std::uint64_t> tsc;
    tsc.reserve(rows_.size());
    for (const Row& row : rows_) {
        tsc.push_back(row.tsc);
    }
    const std::vector<std::int64_t> elapsed = elapsedMilliseconds(tsc, position_);
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        keep::formatRow(text_, "", elapsed[i], rows_[i].figures, rows_[i].status);
        out_ << text_;
    }
    rows_.clear();
    out_.flush();
}

std::vector<std::int64_t> elapsedMilliseconds(const std::vector<std::uint64_t>& tsc, int position) {
    // The interval in milliseconds: 78.125 per position, exact in binary.
    const long double interval = 78.125L * position;
    std::vector<std::int64_t> out;
    out.reserve(tsc.size());
    const std::size_t n = tsc.size();
    // Time-stamp differences wrap modulo 2^64, as the engine's do.
    const std::uint64_t span = n >= 2 ? tsc[n - 1] - tsc[0] : 0;
    for (std::size_t k = 0; k < n; ++k) {
        long double ms = 0;
        if (span != 0) {
            const long double share =
                static_cast<long double>(tsc[k] - tsc[0]) / static_cast<long double>(span);
            ms = interval * (1 + static_cast<long double>(n - 1) * share);
        } else {
            ms = interval * static_cast<long double>(k + 1);
        }
        out.push_back(static_cast<std::int64_t>(std::llround(ms)));
    }
    return out;
}

}  // namespace replay

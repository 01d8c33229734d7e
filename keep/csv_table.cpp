/*
 * Builds the table's rows: headerRow and formatRow write the columns in the same order, so a row
 * lines up with a header made with the same time choice. Free text goes through appendField's
 * quoting, and numbers and times are written without the locale.
 */
#include "keep/csv_table.h"

#include <cstdio>
#include <ctime>
#include <tuple>

#include "measure/figure_text.h"

namespace keep {

void appendField(std::string& row, const std::string& field) {
    // A field with no comma, quote or line break goes in bare; any other is quoted, with each
    // quote doubled, so a"b becomes "a""b".
    if (field.find_first_of(",\"\r\n") == std::string::npos) {
        row += field;
        return;
    }
    row += '"';
    for (const char c : field) {
        if (c == '"') {
            row += '"';
        }
        row += c;
    }
    row += '"';
}

std::string headerRow(bool withTime) {
    std::string row;
    if (withTime) {
        row += TimeColumn;
        row += ',';
    }
    row += ElapsedColumn;
    for (const char* name : ReadoutColumns) {
        row += ',';
        row += name;
    }
    for (const char* name : BarColumns) {
        row += ',';
        row += name;
    }
    row += ',';
    row += StatusColumn;
    row += ',';
    row += ProcessorColumn;
    row += "\r\n";
    return row;
}

void formatRow(std::string& row, const std::string& time, std::int64_t elapsedMilliseconds,
               const Figures* figures, const std::string& status, int processor) {
    row.clear();
    if (!time.empty()) {
        appendField(row, time);
        row += ',';
    }
    row += secondsText(elapsedMilliseconds);
    if (figures == nullptr) {
        // Fourteen commas, for the eleven read-outs and the three bars, each open an empty field,
        // so status and processor stay under their headers.
        row.append(
            std::tuple_size_v<decltype(Figures::readouts)> + std::tuple_size_v<decltype(Figures::bars)>, ',');
    } else {
        for (const std::string& text : figures->readouts) {
            row += ',';
            appendField(row, csvFigure(text));
        }
        for (const int bar : figures->bars) {
            row += ',';
            row += std::to_string(bar);
        }
    }
    row += ',';
    appendField(row, status);
    row += ',';
    // The comma before is written either way, so an unknown processor still ends the row with an
    // empty field.
    if (processor >= 0) {
        row += std::to_string(processor);
    }
    row += "\r\n";
}

std::string csvFigure(const std::string& shown) {
    if (shown == "NAN") {
        return {};
    }
    const std::string& separator = measure::decimalSeparator();
    // With a point or no separator, the text needs no change. Otherwise only the first separator
    // is replaced, all its bytes by one point: "12,5" with "," gives "12.5".
    const std::size_t at = separator.empty() || separator == "." ? std::string::npos : shown.find(separator);
    if (at == std::string::npos) {
        return shown;
    }
    std::string text = shown;
    text.replace(at, separator.size(), 1, '.');
    return text;
}

std::string secondsText(std::int64_t milliseconds) {
    // Integer arithmetic: printf's %f would take the decimal point from the locale.
    const bool negative = milliseconds < 0;
    // Negating in unsigned arithmetic also covers the lowest int64 value; -2 ms gives a magnitude
    // of 2 and "-0.002".
    const std::uint64_t magnitude = negative ? std::uint64_t{0} - static_cast<std::uint64_t>(milliseconds)
                                             : static_cast<std::uint64_t>(milliseconds);
    char text[32];
    std::snprintf(text, sizeof text, "%s%llu.%03llu", negative ? "-" : "",
                  static_cast<unsigned long long>(magnitude / 1000),
                  static_cast<unsigned long long>(magnitude % 1000));
    return text;
}

std::string isoTime(std::chrono::system_clock::time_point time) {
    using namespace std::chrono;
    const auto sinceEpoch = duration_cast<milliseconds>(time.time_since_epoch()).count();
    std::time_t seconds = static_cast<std::time_t>(sinceEpoch / 1000);
    long long millis = sinceEpoch % 1000;
    // Division truncates toward zero, so before the epoch the remainder is negative: -1500 ms
    // gives -1 s and -500, which become -2 s and 500.
    if (millis < 0) {
        millis += 1000;
        --seconds;
    }
    std::tm local{};
    localtime_r(&seconds, &local);
    char date[32];
    std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &local);
    const long offset = local.tm_gmtoff;
    // tm_gmtoff counts seconds east of UTC; 19800 gives 330 minutes and "+05:30".
    const long offsetMinutes = (offset < 0 ? -offset : offset) / 60;
    char text[64];
    std::snprintf(text, sizeof text, "%s.%03lld%c%02ld:%02ld", date, millis, offset < 0 ? '-' : '+',
                  offsetMinutes / 60, offsetMinutes % 60);
    return text;
}

}  // namespace keep

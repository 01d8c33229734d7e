// The table's text: RFC 4180 quoting, seconds and times that do not depend on the locale.
#include "keep/csv_table.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

#include "measure/figure_text.h"

namespace {

// Each case appends one field after an existing "x," to show that appendField adds to the row
// rather than replacing it. A comma, a quote, LF or CR forces quotes, and an inner quote is
// doubled, so say "hi" becomes "say ""hi""". A semicolon or a blank alone leaves the field bare.
TEST(CsvTable, AFieldIsQuotedOnlyWhenItMustBe) {
    const std::pair<const char*, const char*> cases[] = {
        {"12.5", "12.5"},
        {"12,5", "\"12,5\""},
        {"", ""},
        {"NAN", "NAN"},
        {"say \"hi\"", "\"say \"\"hi\"\"\""},
        {"two\nlines", "\"two\nlines\""},
        {"cr\r", "\"cr\r\""},
        {"a;b c", "a;b c"},
    };
    for (const auto& [field, expected] : cases) {
        std::string row = "x,";
        keep::appendField(row, field);
        EXPECT_EQ(row, std::string("x,") + expected);
    }
}

TEST(CsvTable, TheHeaderNamesEachColumnInOneWordAndARowFollowsIt) {
    // headerRow(true) starts with the time column, and headerRow(false) must be exactly this text
    // without "time,".
    const std::string header = keep::headerRow(true);
    EXPECT_EQ(header,
              "time,elapsed_s,cpu_usage_pct,code_repeatability,cpu_rate_pct,turbo,cpu_frequency_mhz,"
              "memory_mbyte_s,peak_gips,unhalted_clk,instructions,real_gips,tsc_clk,cpu_usage_bar,"
              "code_repeatability_bar,cpu_rate_bar,status,processor\r\n");
    // Names a script can use as they are: no blank, quote or other punctuation, none twice.
    EXPECT_EQ(header.find_first_not_of("abcdefghijklmnopqrstuvwxyz_,\r\n"), std::string::npos) << header;
    EXPECT_EQ(keep::headerRow(false), header.substr(std::string("time,").size()));
    measure::setDecimalSeparator(".");
    keep::Figures figures;
    // The eleven read-outs run in column order from cpu_usage_pct to tsc_clk. "NAN" becomes an
    // empty field while "INF" stays as it is.
    figures.readouts = {"12.5", "0", "3", "1", "2900", "", "", "5E15", "7", "NAN", "INF"};
    figures.bars = {12, 100, 0};
    std::string row;
    // An empty time leaves out the time column entirely, matching headerRow(false). 1234567 ms
    // becomes elapsed 1234.567, and the three bars follow the read-outs, then the status and the
    // processor.
    keep::formatRow(row, "", 1234567, &figures, "Floating point division by zero", 3);
    EXPECT_EQ(row, "1234.567,12.5,0,3,1,2900,,,5E15,7,,INF,12,100,0,Floating point division by zero,3\r\n");
    // A processor of -1 is written as an empty last field. A given time becomes the first field,
    // before the elapsed 781 ms shown as 0.781.
    keep::formatRow(row, "2026-12-17T04:21:00.045+00:00", 781, &figures, "ok", -1);
    EXPECT_EQ(row.substr(row.size() - 6), ",ok,\r\n") << "an unknown processor is an empty field";
    EXPECT_EQ(row.rfind("2026-12-17T04:21:00.045+00:00,0.781,12.5,", 0), 0u) << row;
}

TEST(CsvTable, AFigureHasAPointWhateverTheWindowsSeparatorAndNanIsMissing) {
    struct Case {
        const char* separator;
        const char* shown;
        const char* written;
    };
    const Case cases[] = {
        {",", "99,9800003", "99.9800003"},
        {",", "-0,001", "-0.001"},
        {",", "1,23456789012346E15", "1.23456789012346E15"},
        {",", "2900", "2900"},
        {",", "NAN", ""},
        {",", "-INF", "-INF"},
        {"\xD9\xAB",
         "12\xD9\xAB"
         "5",
         "12.5"},  // a separator of two bytes
        {".", "12.5", "12.5"},
        {".", "NAN", ""},
    };
    for (const Case& c : cases) {
        // The separator is global state that csvFigure reads, so each case sets it, and the test
        // puts "." back at the end for the tests that follow.
        measure::setDecimalSeparator(c.separator);
        EXPECT_EQ(keep::csvFigure(c.shown), c.written) << c.shown;
    }
    measure::setDecimalSeparator(",");
    keep::Figures figures;
    // With a comma separator, the window's "99,98" must come out as 99.98 rather than be quoted as
    // a field that contains a comma.
    figures.readouts = {"99,98", "1,5", "NAN", "1", "2900", "0", "0", "5", "7", "0,25", "9"};
    std::string row;
    keep::formatRow(row, "", 1500, &figures, "ok", 0);
    // 1500 ms is written as 1.500. The bars were never set, and they appear as 0,0,0.
    EXPECT_EQ(row, "1.500,99.98,1.5,,1,2900,0,0,5,7,0.25,9,0,0,0,ok,0\r\n");
    measure::setDecimalSeparator(".");
}

TEST(CsvTable, SecondsKeepAPointWhateverTheLocale) {
    // Passing nullptr only queries the locale. The name is copied because the pointer returned may
    // be overwritten by the next setlocale call.
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old != nullptr ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // where it exists, printf would write a comma
    EXPECT_EQ(keep::secondsText(0), "0.000");
    EXPECT_EQ(keep::secondsText(781), "0.781");
    EXPECT_EQ(keep::secondsText(60'005), "60.005");
    // -2 ms keeps its sign even though the whole seconds are zero: -0.002.
    EXPECT_EQ(keep::secondsText(-2), "-0.002");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(CsvTable, TheTimeIsLocalWithMillisecondsAndItsOffset) {
    // TZ is restored at the end, or unset again if it was unset, so later tests keep their zone.
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    struct Case {
        const char* zone;
        long long millisecondsSinceEpoch;
        const char* expected;
    };
    // POSIX TZ offsets count west as positive. "XST-5:30" is five and a half hours ahead of UTC,
    // so 04:21 becomes 09:51 with +05:30. "YST3" is three hours behind, so 04:21 becomes 01:21
    // with -03:00.
    const Case cases[] = {
        {"UTC0", 1'797'481'260'045LL, "2026-12-17T04:21:00.045+00:00"},
        {"UTC0", 1'797'481'260'000LL, "2026-12-17T04:21:00.000+00:00"},  // whole seconds
        {"UTC0", 1'797'481'259'999LL, "2026-12-17T04:20:59.999+00:00"},
        {"UTC0", -1LL, "1969-12-31T23:59:59.999+00:00"},  // before the epoch, the milliseconds still count up
        {"XST-5:30", 1'797'481'260'045LL, "2026-12-17T09:51:00.045+05:30"},
        {"YST3", 1'797'481'260'045LL, "2026-12-17T01:21:00.045-03:00"},
        {"YST3", 1'797'481'260'000LL, "2026-12-17T01:21:00.000-03:00"},
    };
    // tzset follows each setenv so that the local-time conversion picks up the new zone.
    for (const Case& c : cases) {
        ::setenv("TZ", c.zone, 1);
        ::tzset();
        // The instant is built from the epoch so that negative values fall before it. -1 ms must
        // give second 59 and .999, not a negative millisecond.
        const auto instant =
            std::chrono::system_clock::time_point{} + std::chrono::milliseconds(c.millisecondsSinceEpoch);
        EXPECT_EQ(keep::isoTime(instant), c.expected) << c.zone << ' ' << c.millisecondsSinceEpoch;
    }
    if (old != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // namespace

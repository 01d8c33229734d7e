// The table's text: RFC 4180 quoting, seconds and times that do not depend on the locale.
#include "keep/csv_table.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>

namespace {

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

TEST(CsvTable, TheHeaderNamesTheReadOutsByTheirLabelsAndARowFollowsIt) {
    EXPECT_EQ(
        keep::headerRow(true),
        "Time,Elapsed s,\"CPU usage, %\",Code repeatability,\"CPU rate, %(instructions)\",Turbo,"
        "CPU frequency Mhz,Memory bandwidth Mbyte/sec,Peac GIPS (per second),Unhalted clk,Instructions,"
        "Real GIPS (Giga Instruction Retired),TSC clk,CPU usage bar,Code repeatability bar,CPU rate bar,"
        "Status\r\n");
    keep::Figures figures;
    figures.readouts = {"12,5", "0", "3", "1", "2900", "", "", "5E15", "7", "NAN", "INF"};
    figures.bars = {12, 100, 0};
    std::string row;
    keep::formatRow(row, "", 1234567, figures, "Floating point division by zero");
    EXPECT_EQ(row,
              "1234.567,\"12,5\",0,3,1,2900,,,5E15,7,NAN,INF,12,100,0,Floating point division by zero\r\n");
}

TEST(CsvTable, SecondsKeepAPointWhateverTheLocale) {
    const char* old = std::setlocale(LC_NUMERIC, nullptr);
    const std::string saved = old != nullptr ? old : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");  // where it exists, printf would write a comma
    EXPECT_EQ(keep::secondsText(0), "0.000");
    EXPECT_EQ(keep::secondsText(781), "0.781");
    EXPECT_EQ(keep::secondsText(60'005), "60.005");
    EXPECT_EQ(keep::secondsText(-2), "-0.002");
    std::setlocale(LC_NUMERIC, saved.c_str());
}

TEST(CsvTable, TheTimeIsLocalWithMillisecondsAndItsOffset) {
    const char* old = std::getenv("TZ");
    const std::string saved = old != nullptr ? old : "";
    // 2026-12-17 04:21:00.045 UTC
    const auto instant =
        std::chrono::system_clock::time_point{} + std::chrono::milliseconds(1'797'481'260'045LL);
    const std::pair<const char*, const char*> zones[] = {
        {"UTC0", "2026-12-17T04:21:00.045+00:00"},
        {"XST-5:30", "2026-12-17T09:51:00.045+05:30"},
        {"YST3", "2026-12-17T01:21:00.045-03:00"},
    };
    for (const auto& [zone, expected] : zones) {
        ::setenv("TZ", zone, 1);
        ::tzset();
        EXPECT_EQ(keep::isoTime(instant), expected) << zone;
    }
    if (old != nullptr) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

}  // namespace

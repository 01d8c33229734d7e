// The text of a figure. Inputs are exact doubles (hex); the texts were worked out from their exact
// decimal values: 18 significant digits to nearest, then 15 with the sixteenth digit rounding up.
#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>

#include "measure/figure_text.h"

namespace {

struct Case {
    double value;
    const char* text;
};

class FigureText : public ::testing::Test {
  protected:
    void SetUp() override { measure::setDecimalSeparator("."); }
    void TearDown() override { measure::setDecimalSeparator("."); }
};

TEST_F(FigureText, MatchesTheRuleExactly) {
    const Case cases[] = {
        // The examples of the rule.
        {1.0, "1"},
        {6400.0, "6400"},
        {static_cast<double>(45.3f), "45.2999992370605"},
        {static_cast<double>(99.99f), "99.9899978637695"},  // the clamp value
        {static_cast<double>(99.995f), "99.995002746582"},
        {0.0001, "0.0001"},
        {0.00001, "1E-5"},
        {999999999999999.0, "999999999999999"},
        {1234567890123456.0, "1.23456789012346E15"},
        {static_cast<double>(123456789.0f), "123456792"},
        // Signs.
        {-2.5, "-2.5"},
        {-0x1.0624dd2f1a9fcp-13, "-0.000125"},
        {-1234567890123456.0, "-1.23456789012346E15"},
        {-0x1.421f5f40d8376p-23, "-1.5E-7"},
        // Fixed or scientific: e = -3, -4, 15, 16.
        {0x1.01f31f46ed246p-13, "0.000123"},
        {0x1.9cb8320b15070p-17, "1.23E-5"},
        {123456789012345.0, "123456789012345"},
        {1e15, "1E15"},
        {1e16, "1E16"},
        {0x1.421f5f40d8376p-23, "1.5E-7"},
        // Carries through every digit, also across the fixed/scientific boundary.
        {0x1.3fffffffffffdp+3, "9.99999999999999"},  // 9.99999999999999467...: sixteenth digit 4
        {0x1.3fffffffffffep+3, "10"},                // 9.99999999999999644...: carries to 10
        {0x1.ffffffffffffbp-1, "0.999999999999999"},
        {0x1.c6bf52633fffcp+49, "1E15"},             // 999999999999999.5
        {0x1.6bcc41e8ffffdp+46, "100000000000000"},  // 99999999999999.953...
        // Rounding to 18 digits first: 0.123456789012359499|6... becomes ...359500, then rounds up at 15.
        {0x1.f9add3746fa43p-4, "0.12345678901236"},
        // Extremes.
        {0x1.7e43c8800759cp+996, "1E300"},
        {0x1.56e1fc2f8f359p-997, "1E-300"},
        {std::numeric_limits<double>::max(), "1.79769313486232E308"},
        {std::numeric_limits<double>::denorm_min(), "4.94065645841247E-324"},
        // Plain values.
        {100.0, "100"},
        {0.5, "0.5"},
        {12345.678, "12345.678"},
        // Special values.
        {0.0, "0"},
        {-0.0, "0"},
        {std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {-std::numeric_limits<double>::quiet_NaN(), "NAN"},
        {std::numeric_limits<double>::infinity(), "INF"},
        {-std::numeric_limits<double>::infinity(), "-INF"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(measure::figureText(c.value), c.text) << std::hexfloat << c.value;
    }
}

TEST_F(FigureText, UsesTheDecimalSeparatorEverywhere) {
    measure::setDecimalSeparator(",");
    EXPECT_EQ(measure::figureText(45.25), "45,25");
    EXPECT_EQ(measure::figureText(0.0001), "0,0001");
    EXPECT_EQ(measure::figureText(1234567890123456.0), "1,23456789012346E15");
    EXPECT_EQ(measure::figureText(6400.0), "6400");
}

TEST_F(FigureText, TakesTheSeparatorFromTheNumericLocale) {
    measure::setDecimalSeparator(",");
    ASSERT_NE(std::setlocale(LC_NUMERIC, "C"), nullptr);
    measure::useLocaleDecimalSeparator();
    EXPECT_EQ(measure::decimalSeparator(), ".");
    EXPECT_EQ(measure::figureText(1.5), "1.5");
}

}  // namespace

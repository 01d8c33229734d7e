// The tick's arithmetic: x87 extended precision (64-bit significand), the reciprocals of the constants that
// the figures divide by, and the one division helper.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <stdexcept>

namespace measure {

using Extended = long double;
static_assert(std::numeric_limits<Extended>::digits == 64,
              "the figures are defined in x87 extended precision");

// Divisions by these constants are multiplications by their reciprocals, each the exact reciprocal of the
// decimal constant rounded once to the 64-bit significand. They are spelled in hex so that no compiler
// rounds the decimal constant first and the quotient second.
inline constexpr Extended ReciprocalUnitInterval = 0xd.6cb06f26a1ccbd8p-20L;     // 1 / 78108.738
inline constexpr Extended ReciprocalBandwidthDivisor = 0x9.f40e55335bf8099p-6L;  // 1 / 6.43
inline constexpr Extended OneThousandth = 0x8.3126e978d4fdf3bp-13L;              // 1 / 1000
inline constexpr Extended OneSixth = 0xa.aaaaaaaaaaaaaabp-6L;                    // 1 / 6
inline constexpr Extended OneHundredth = 0xa.3d70a3d70a3d70ap-10L;               // 1 / 100

// Constants that enter the arithmetic as doubles: each is the double nearest its decimal, widened exactly.
inline constexpr double RepeatabilityFactor = 5.33;
inline constexpr double TurboThreshold = 99.9999;
inline constexpr double ChartLimit = 99.99;
// What a figure above its limit becomes: 99.99 rounded to single precision (bit pattern 0x42C7FAE1).
inline constexpr float ClampValue = 99.99f;

// A non-zero value over zero: the error that ends a tick.
class DivisionByZero : public std::runtime_error {
  public:
    DivisionByZero() : std::runtime_error("Floating point division by zero") {}
};

// The tick's divisions. The hardware exceptions stay masked, so the check is made here: a non-zero value
// over zero raises DivisionByZero, and 0/0 (or a NaN operand) gives a quiet NaN.
inline Extended divide(Extended numerator, Extended denominator) {
    if (denominator == 0) {
        if (numerator != 0 && !std::isnan(numerator)) {
            throw DivisionByZero();
        }
        return std::numeric_limits<Extended>::quiet_NaN();
    }
    return numerator / denominator;
}

// A counter value as a real: exact, since the significand has 64 bits.
inline Extended exact(std::uint64_t value) {
    return static_cast<Extended>(value);
}

}  // namespace measure

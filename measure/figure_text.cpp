#include "measure/figure_text.h"

#include <algorithm>
#include <array>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace measure {
namespace {

std::string& separator() {
    static std::string s = ".";
    return s;
}

struct Digits {
    std::string digits;  // significant digits, no trailing zeros
    int exponent = 0;    // magnitude = 0.d1d2d3... x 10^exponent
};

// The magnitude's digits: rounded to 18 significant digits first (the C library converts exactly), then
// cut to 15, the sixteenth digit rounding up from 5. The two roundings are both needed: ...4999 in digits
// 16-19 rounds up at 18 digits and then again at 15.
Digits significantDigits(double magnitude) {
    std::array<char, 48> buffer{};
    std::snprintf(buffer.data(), buffer.size(), "%.17e", magnitude);  // d<point>ddddddddddddddddde+XX
    // The C library writes the locale's decimal point, which may be more than one byte: take the digits
    // and the exponent by what they are, not by where they stand.
    std::array<char, 18> all{};
    std::size_t taken = 0;
    const char* c = buffer.data();
    for (; *c != '\0' && *c != 'e'; ++c) {
        if (*c >= '0' && *c <= '9' && taken < all.size()) {
            all[taken++] = *c;
        }
    }
    Digits d;
    d.exponent = (*c == 'e' ? std::atoi(c + 1) : 0) + 1;

    int count = 15;
    if (all[15] >= '5') {
        int i = 14;
        while (i >= 0 && all[static_cast<std::size_t>(i)] == '9') {
            all[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        if (i < 0) {  // 999...9 carried into a new leading digit
            all[0] = '1';
            d.exponent += 1;
        } else {
            ++all[static_cast<std::size_t>(i)];
        }
    }
    while (count > 1 && all[static_cast<std::size_t>(count - 1)] == '0') {
        --count;
    }
    d.digits.assign(all.data(), static_cast<std::size_t>(count));
    return d;
}

}  // namespace

std::string figureText(double value) {
    if (std::isnan(value)) {
        return "NAN";
    }
    if (std::isinf(value)) {
        return value < 0 ? "-INF" : "INF";
    }
    if (value == 0) {
        return "0";
    }
    const Digits d = significantDigits(std::fabs(value));
    const int count = static_cast<int>(d.digits.size());
    std::string text = value < 0 ? "-" : "";
    if (d.exponent >= -3 && d.exponent <= 15) {
        if (d.exponent >= 1) {
            if (count <= d.exponent) {
                text += d.digits;
                text.append(static_cast<std::size_t>(d.exponent - count), '0');
            } else {
                text.append(d.digits, 0, static_cast<std::size_t>(d.exponent));
                text += separator();
                text.append(d.digits, static_cast<std::size_t>(d.exponent));
            }
        } else {
            text += "0";
            text += separator();
            text.append(static_cast<std::size_t>(-d.exponent), '0');
            text += d.digits;
        }
    } else {
        text += d.digits[0];
        if (count > 1) {
            text += separator();
            text.append(d.digits, 1);
        }
        text += 'E';
        text += std::to_string(d.exponent - 1);
    }
    return text;
}

void useLocaleDecimalSeparator() {
    const std::lconv* conventions = std::localeconv();
    if (conventions != nullptr && conventions->decimal_point != nullptr &&
        *conventions->decimal_point != '\0') {
        separator() = conventions->decimal_point;
    }
}

void setDecimalSeparator(std::string s) {
    separator() = std::move(s);
}

const std::string& decimalSeparator() {
    return separator();
}

}  // namespace measure

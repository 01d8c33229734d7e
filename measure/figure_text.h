// The text of every figure shown in a read-out.
#pragma once

#include <string>

namespace measure {

// 18 significant digits to nearest, then 15 with the sixteenth rounding up from 5; fixed-point for decimal
// exponents -3..15, else scientific ("1.23456789012346E15"); "0", "NAN", "INF", "-INF".
std::string figureText(double value);

// The decimal separator of the figures. useLocaleDecimalSeparator reads LC_NUMERIC of the C locale once;
// the start-up calls it after the application object has set the locale from the environment.
void useLocaleDecimalSeparator();
void setDecimalSeparator(std::string separator);
const std::string& decimalSeparator();

}  // namespace measure

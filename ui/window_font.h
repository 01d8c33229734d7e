// The font of both windows and all their controls: "MS Sans Serif", 11 pixels high.
#pragma once

#include <QFont>
#include <QString>

namespace ui {

inline constexpr const char* WindowFontFamily = "MS Sans Serif";
inline constexpr int WindowFontPixels = 11;

// The requested font. The family does not exist on this system; a substitution maps it to an installed
// narrow sans serif whose text fits the widths the layout gives the labels.
QFont windowFont();

}  // namespace ui

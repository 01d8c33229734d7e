// The look both windows share: the font of the windows and all their controls ("MS Sans Serif", 11 pixels
// high), the button-face colour and the application icon.
#pragma once

#include <QFont>
#include <QString>

class QWidget;

namespace ui {

inline constexpr const char* WindowFontFamily = "MS Sans Serif";
inline constexpr int WindowFontPixels = 11;

// The requested font. The family does not exist on this system; a substitution maps it to an installed
// narrow sans serif whose text fits the widths the layout gives the labels.
QFont windowFont();

// Gives a window the shared font, button-face background and icon.
void applyWindowLook(QWidget& window);

}  // namespace ui

/*
 * Builds the shared window font and applies it, together with the icon and the button-face
 * background, to a window.
 */
#include "ui/window_font.h"

#include <QPalette>
#include <QStringList>
#include <QWidget>

#include "ui/app_icon.h"

namespace ui {

QFont windowFont() {
    // The substitution is registered once, at the first call, through the static's initializer.
    // Later calls skip it.
    static const bool substituted = [] {
        QFont::insertSubstitutions(QString::fromLatin1(WindowFontFamily),
                                   {QStringLiteral("Liberation Sans Narrow"),
                                    QStringLiteral("Nimbus Sans Narrow"), QStringLiteral("Liberation Sans")});
        return true;
    }();
    (void)substituted;
    QFont font(QString::fromLatin1(WindowFontFamily));
    font.setPixelSize(WindowFontPixels);
    font.setWeight(QFont::Normal);
    font.setStyle(QFont::StyleNormal);
    return font;
}

void applyWindowLook(QWidget& window) {
    window.setWindowIcon(applicationIcon());
    window.setFont(windowFont());
    QPalette colours = window.palette();
    // The window background takes the button colour. Turning on autoFillBackground makes Qt
    // actually paint it.
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    window.setPalette(colours);
    window.setAutoFillBackground(true);
}

}  // namespace ui

#include "ui/window_font.h"

#include <QStringList>

namespace ui {

QFont windowFont() {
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

}  // namespace ui

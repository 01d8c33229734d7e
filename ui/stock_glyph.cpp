#include "ui/stock_glyph.h"

#include <QFile>
#include <QString>
#include <array>

namespace ui {

QIcon stockGlyph(const QStyle& style, QStyle::StandardPixmap kind) {
    const char* name = kind == QStyle::SP_DialogYesButton      ? "yes"
                       : kind == QStyle::SP_DialogCancelButton ? "cancel"
                       : kind == QStyle::SP_DialogHelpButton   ? "help"
                                                               : nullptr;
    if (name == nullptr) {
        return style.standardIcon(kind);
    }
    QIcon icon;
    for (const int size : std::array<int, 3>{16, 32, 128}) {
        const QString picture =
            QStringLiteral(":/qt-project.org/styles/commonstyle/images/standardbutton-%1-%2.png")
                .arg(QLatin1String(name))
                .arg(size);
        if (!QFile::exists(picture)) {
            return style.standardIcon(kind);
        }
        // Each picture under the size it stands for, which is not always its own (the 16-pixel yes is
        // 16 × 14): the icon picks by it.
        icon.addFile(picture, QSize(size, size));
    }
    return icon;
}

}  // namespace ui

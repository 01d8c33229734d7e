// The buttons' stock glyphs, put together from the toolkit's own pictures, are the style's icons to the
// pixel at every size, pixel density and mode a button asks for.
#include "ui/stock_glyph.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>
#include <QPushButton>

namespace {

TEST(StockGlyph, IsTheStylesIconToThePixel) {
    const QStyle& style = *QApplication::style();
    for (const QStyle::StandardPixmap kind :
         {QStyle::SP_DialogYesButton, QStyle::SP_DialogCancelButton, QStyle::SP_DialogHelpButton}) {
        const QIcon ours = ui::stockGlyph(style, kind);
        const QIcon styles = style.standardIcon(kind);
        ASSERT_FALSE(ours.isNull()) << kind;
        // As painted: premultiplied, whichever form each pixmap keeps.
        const auto painted = [](const QIcon& icon, int size, qreal density, QIcon::Mode mode) {
            return icon.pixmap(QSize(size, size), density, mode)
                .toImage()
                .convertToFormat(QImage::Format_ARGB32_Premultiplied);
        };
        for (const int size : {16, 20, 24, 32, 48}) {
            for (const qreal density : {1.0, 1.5, 2.0}) {
                for (const QIcon::Mode mode : {QIcon::Normal, QIcon::Disabled, QIcon::Active}) {
                    EXPECT_EQ(painted(ours, size, density, mode), painted(styles, size, density, mode))
                        << "kind " << kind << ", size " << size << ", density " << density << ", mode "
                        << mode;
                }
            }
        }
        // And on a button, as the window shows it.
        const auto button = [](const QIcon& icon) {
            QPushButton shown(QStringLiteral("Start"));
            shown.setIcon(icon);
            shown.resize(57, 25);
            return shown.grab().toImage();
        };
        EXPECT_EQ(button(ours), button(styles)) << kind;
    }
}

TEST(StockGlyph, OtherKindsAreTheStyles) {
    const QStyle& style = *QApplication::style();
    EXPECT_EQ(ui::stockGlyph(style, QStyle::SP_MessageBoxCritical).pixmap(32).toImage(),
              style.standardIcon(QStyle::SP_MessageBoxCritical).pixmap(32).toImage());
}

}  // namespace

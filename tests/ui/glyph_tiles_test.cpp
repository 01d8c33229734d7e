// Glyphs blended from kept coverage masks must give the pixels QPainter::drawGlyphRun gives, neighbours
// that share pixels included, and the tiles must refuse (paint nothing) wherever they cannot be sure of that.
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <vector>

#include "ui/glyph_tiles.h"
#include "ui/readout_glyphs.h"
#include "ui/window_font.h"

namespace {

constexpr QRgb Black = 0xff000000u;
constexpr QRgb White = 0xffffffffu;

QImage blank(QImage::Format format) {
    QImage image(120, 30, format);
    image.fill(White);
    return image;
}

TEST(GlyphTiles, GiveTheRasterEnginesOwnPixels) {
    ui::ReadoutGlyphs glyphs(ui::windowFont());
    ui::GlyphTiles tiles;
    const QRect clip(2, 2, 116, 26);
    int painted = 0;
    for (const QImage::Format format : {QImage::Format_RGB32, QImage::Format_ARGB32_Premultiplied}) {
        for (const char* text :
             {"0.123456789", "99.99", "1.23456789012346E15", "-INF", "NAN", "4 2", "0,5", "111", "11.1111"}) {
            // Whole-pixel origins and origins within a pixel (a translated painter, as in a window).
            for (const QPointF origin :
                 {QPointF(4, 6), QPointF(4.25, 6), QPointF(7.5, 5.75), QPointF(9, 6.5)}) {
                // The whole line, and a paint that reaches only part of it (the part after a changed glyph).
                for (const QRect area : {QRect(-3, 0, 120, 30), QRect(17, 0, 40, 30)}) {
                    ui::ReadoutGlyphs::Line line;
                    ASSERT_TRUE(glyphs.layout(QString::fromLatin1(text), line)) << text;
                    QImage withTiles = blank(format);
                    QPainter tiled(&withTiles);
                    tiled.translate(3, 0);
                    tiled.setClipRect(area);
                    const bool used = tiles.paint(tiled, area, origin, line.run, clip, Black, White);
                    if (!used) {
                        tiled.setPen(QColor::fromRgba(Black));
                        tiled.drawGlyphRun(origin, line.run);
                    }
                    tiled.end();
                    painted += used ? 1 : 0;
                    QImage drawn = blank(format);
                    QPainter direct(&drawn);
                    direct.translate(3, 0);
                    direct.setClipRect(area);
                    direct.setPen(QColor::fromRgba(Black));
                    direct.drawGlyphRun(origin, line.run);
                    direct.end();
                    EXPECT_EQ(withTiles, drawn) << text << " at " << origin.x() << "," << origin.y();
                }
            }
        }
    }
    // These texts must come from the tiles, or the test proves nothing about them.
    EXPECT_EQ(painted, 144);
}

TEST(GlyphTiles, RefuseWhereTheyCannotGiveThoseSamePixels) {
    ui::ReadoutGlyphs glyphs(ui::windowFont());
    ui::ReadoutGlyphs::Line line;
    ASSERT_TRUE(glyphs.layout(QStringLiteral("12.5"), line));
    ui::GlyphTiles tiles;
    struct Case {
        const char* what;
        QRect clip;
        QRgb background;  // what the tiles are told
        QRgb underneath;  // one pixel under the text
    };
    const std::vector<Case> cases = {
        {"ink outside the clip", QRect(2, 2, 12, 26), White, White},
        {"a pixel under the text that is not the background", QRect(2, 2, 116, 26), White, 0xffff0000u},
        {"a translucent background", QRect(2, 2, 116, 26), 0x80ffffffu, White},
    };
    for (const Case& c : cases) {
        QImage image = blank(QImage::Format_RGB32);
        image.setPixel(10, 12, c.underneath);
        const QImage before = image;
        QPainter painter(&image);
        EXPECT_FALSE(tiles.paint(painter, image.rect(), QPointF(4, 6), line.run, c.clip, Black, c.background))
            << c.what;
        painter.end();
        EXPECT_EQ(image, before) << c.what << ": painted although it refused";
    }
}

}  // namespace

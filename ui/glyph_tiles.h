// GlyphTiles: a line of glyphs put down as copies of pictures painted once. The raster engine blends a
// glyph's coverage into the window pixel by pixel (through its gamma tables) on every paint, and a
// read-out repaints its text on every tick. On a plain background what a glyph leaves depends only on the
// glyph, its position within a pixel, the pen and the background: so each glyph is painted once in those
// terms and kept. Neighbours that ink a pixel in common (a kerned pair, a narrow font) blend into each
// other there, so such a cluster is painted and kept as one picture.
#pragma once

#include <QGlyphRun>
#include <QImage>
#include <QPoint>
#include <QRawFont>
#include <QRect>
#include <QRgb>
#include <cstdint>
#include <map>
#include <unordered_map>
#include <vector>

class QPainter;

namespace ui {

class GlyphTiles {
  public:
    // Paints run at origin as QPainter::drawGlyphRun would with the colour pen, where that gives the very
    // same pixels: the painter copies pixel for pixel into an image, and every glyph's inked pixels lie
    // inside clip on pixels of the colour background. Otherwise it paints nothing and returns false.
    bool paint(QPainter& painter, const QPointF& origin, const QGlyphRun& run, const QRect& clip, QRgb pen,
               QRgb background);

    // Pictures kept before all are dropped: a font's glyphs at every position within a pixel.
    static constexpr std::size_t MostTiles = 2048;

  private:
    struct Tile {
        bool usable = false;  // false: it reaches past the picture it was painted in
        QRect ink;            // the inked pixels, relative to the pixel its first glyph's position falls in
        QImage picture;       // those pixels; null for a glyph that inks nothing
    };
    // A glyph at its position, in 64ths of a pixel.
    struct Placing {
        quint32 glyph;
        int x, y;
    };
    // Glyphs placed relative to the first one's pixel, painted together.
    Tile paintTile(const Placing* glyphs, std::size_t count) const;
    const Tile& single(const Placing& glyph);
    const Tile& cluster(const Placing* glyphs, std::size_t count);

    QRawFont font_;
    QRgb pen_ = 0;
    QRgb background_ = 0;
    QImage::Format format_ = QImage::Format_Invalid;
    std::unordered_map<std::uint32_t, Tile> singles_;
    std::map<std::vector<std::int32_t>, Tile> clusters_;

    struct Placed {
        const Tile* tile;
        QPoint at;  // where its ink's top-left pixel goes, in the painter's coordinates
    };
    std::vector<Placing> placings_;
    std::vector<Placed> placed_;
    QImage line_;
};

}  // namespace ui

// GlyphTiles: a line of glyphs blended into the window from coverage masks kept per glyph. The raster
// engine blends each glyph's coverage into the window on every paint, looking it up, clipping it and
// going through its general blending; a read-out repaints a line of 15 glyphs or more on every tick. A
// glyph's coverage depends only on the glyph and its position within a pixel, so it is taken once from
// the engine itself (the glyph painted white on black), and lines are blended here, glyph after glyph as
// the engine does, into a strip put down in one copy.
//
// The blending must be the engine's to the bit. Before any line is put down in a setting (face, pen,
// background, pixel format), a sample line with overlapping neighbours is blended both ways and compared;
// the tiles serve only if one of the blends they know gives the engine's very pixels (it does not where
// the engine corrects text for gamma or draws subpixel text).
#pragma once

#include <QGlyphRun>
#include <QImage>
#include <QPoint>
#include <QRawFont>
#include <QRect>
#include <QRgb>
#include <array>
#include <cstdint>
#include <unordered_map>
#include <vector>

class QPainter;

namespace ui {

class GlyphTiles {
  public:
    // Paints run at origin as QPainter::drawGlyphRun would with the colour pen, inside area (the part of
    // the widget this paint reaches), where that gives the very same pixels: the painter copies pixel for
    // pixel into an image, every glyph's inked pixels lie inside clip on pixels of the colour background,
    // and the engine's blending was matched. Otherwise it paints nothing and returns false.
    bool paint(QPainter& painter, const QRect& area, const QPointF& origin, const QGlyphRun& run,
               const QRect& clip, QRgb pen, QRgb background);

    // Masks kept before all are dropped: a font's glyphs at every position within a pixel.
    static constexpr std::size_t MostMasks = 2048;

  private:
    struct Mask {
        bool usable = false;          // false: it reaches past the picture it was taken from
        QRect ink;                    // the covered pixels, relative to the pixel the glyph's position is in
        std::vector<uchar> coverage;  // row by row
    };
    // A glyph at its position, in 64ths of a pixel.
    struct Placing {
        quint32 glyph;
        int x, y;
    };
    enum class Blend { Unknown, Interpolate, None };

    const Mask& mask(const Placing& glyph);
    // Blends the glyphs into the part `bounds` of the line (in the glyphs' coordinates), held in image from
    // its pixel (0, 0).
    void blend(QImage& image, const QRect& bounds, const std::vector<Placing>& glyphs);
    bool verify();

    QRawFont font_;
    QRgb pen_ = 0;
    QRgb background_ = 0;
    QImage::Format format_ = QImage::Format_Invalid;
    Blend blend_ = Blend::Unknown;
    std::array<QRgb, 256> overBackground_{};  // the pen blended over the background, by coverage
    std::unordered_map<std::uint32_t, Mask> masks_;
    std::vector<Placing> placings_;
    QImage line_;
};

}  // namespace ui

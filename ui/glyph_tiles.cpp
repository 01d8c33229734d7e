#include "ui/glyph_tiles.h"

#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <cmath>

#include "ui/pixel_copy.h"

namespace ui {

namespace {

// A glyph's mask is taken from a square cell of a picture, its position's pixel three quarters of the way
// down and a quarter in; a cell twice the font's size holds any glyph of it that a read-out shows.
int cellSize(const QRawFont& font) {
    return std::max(16, static_cast<int>(std::ceil(2 * font.pixelSize())));
}

int toFixed(qreal position) {
    return static_cast<int>(std::floor(position * 64));
}

// The raster engine's blend of a colour with coverage a over a pixel with the rest: each channel
// (x * a + y * b) / 255, rounded as the engine rounds it, two channels at a time.
inline QRgb interpolate255(QRgb x, unsigned a, QRgb y, unsigned b) {
    unsigned t = (x & 0xff00ffu) * a + (y & 0xff00ffu) * b;
    t = (t + ((t >> 8) & 0xff00ffu) + 0x800080u) >> 8;
    t &= 0xff00ffu;
    unsigned u = ((x >> 8) & 0xff00ffu) * a + ((y >> 8) & 0xff00ffu) * b;
    u = u + ((u >> 8) & 0xff00ffu) + 0x800080u;
    u &= 0xff00ff00u;
    return u | t;
}

QGlyphRun glyphRun(const QRawFont& font, const QList<quint32>& glyphs, const QList<QPointF>& positions) {
    QGlyphRun run;
    run.setRawFont(font);
    run.setGlyphIndexes(glyphs);
    run.setPositions(positions);
    return run;
}

}  // namespace

const GlyphTiles::Mask& GlyphTiles::mask(const Placing& glyph) {
    const auto keyOf = [&glyph](int fractionX) {
        return (glyph.glyph << 12) | static_cast<std::uint32_t>(fractionX << 6) |
               static_cast<std::uint32_t>(glyph.y & 63);
    };
    const auto found = masks_.find(keyOf(glyph.x & 63));
    if (found != masks_.end()) {
        return found->second;
    }
    // The glyph at all 64 positions within a pixel, each in a cell of its own, in one go: a line meets most
    // of them within minutes. White on black: each pixel's value is the coverage the engine blends with.
    const int size = cellSize(font_);
    const int originX = size / 4;
    const int originY = size * 3 / 4;
    QImage picture(size * 8, size * 8, QImage::Format_RGB32);  // 8 rows of 8 cells
    picture.fill(0xff000000u);
    QList<quint32> glyphs(64, glyph.glyph);
    QList<QPointF> positions;
    for (int fraction = 0; fraction < 64; ++fraction) {
        positions.push_back(QPointF((fraction % 8) * size + fraction / 64.0, (fraction / 8) * size));
    }
    QPainter painter(&picture);
    painter.setPen(Qt::white);
    painter.drawGlyphRun(QPointF(originX, originY + (glyph.y & 63) / 64.0),
                         glyphRun(font_, glyphs, positions));
    painter.end();
    for (int fraction = 0; fraction < 64; ++fraction) {
        const int cellX = (fraction % 8) * size;
        const int cellY = (fraction / 8) * size;
        int left = size, top = size, right = -1, bottom = -1;
        bool grey = true;
        for (int y = 0; y < size; ++y) {
            const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(cellY + y)) + cellX;
            for (int x = 0; x < size; ++x) {
                if ((row[x] & 0xffffffu) != 0) {
                    left = std::min(left, x);
                    right = std::max(right, x);
                    top = std::min(top, y);
                    bottom = std::max(bottom, y);
                    grey = grey && qRed(row[x]) == qGreen(row[x]) && qRed(row[x]) == qBlue(row[x]);
                }
            }
        }
        Mask m;
        // Ink at a cell's edge may belong to a neighbour, or be cut: such a glyph is left to the engine.
        m.usable = grey && (right < 0 || (left > 0 && top > 0 && right < size - 1 && bottom < size - 1));
        if (m.usable && right >= 0) {
            m.ink = QRect(QPoint(left, top), QPoint(right, bottom));
            for (int y = top; y <= bottom; ++y) {
                const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(cellY + y)) + cellX;
                for (int x = left; x <= right; ++x) {
                    m.coverage.push_back(static_cast<uchar>(qRed(row[x])));
                }
            }
            m.ink.translate(-originX, -originY);
        }
        masks_.try_emplace(keyOf(fraction), std::move(m));
    }
    return masks_.at(keyOf(glyph.x & 63));
}

void GlyphTiles::blend(QImage& image, const QRect& bounds, const std::vector<Placing>& glyphs) {
    const QPoint corner = bounds.topLeft();
    for (const Placing& p : glyphs) {
        const Mask& m = mask(p);
        const QRect ink = m.ink.translated(p.x >> 6, p.y >> 6);
        const QRect part = ink & bounds;  // a glyph may reach past the part of the line painted
        if (m.coverage.empty() || part.isEmpty()) {
            continue;
        }
        for (int y = part.top(); y <= part.bottom(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y - corner.y())) - corner.x();
            const uchar* coverage = m.coverage.data() + (y - ink.top()) * ink.width() - ink.left();
            for (int x = part.left(); x <= part.right(); ++x) {
                const unsigned c = coverage[x];
                if (c == 0) {
                    continue;
                }
                // Over the background the blend is one of 256 colours; over a neighbour's ink it is worked
                // out.
                row[x] =
                    row[x] == background_ ? overBackground_[c] : interpolate255(pen_, c, row[x], 255 - c);
            }
        }
    }
}

bool GlyphTiles::verify() {
    // Neighbours that overlap at several positions within a pixel: "0123456789" twice, then tight.
    const QList<quint32> sample = font_.glyphIndexesForString(QStringLiteral("0123456789.,-E4111"));
    if (sample.contains(0)) {
        return false;
    }
    QList<QPointF> positions;
    qreal x = 0;
    for (qsizetype i = 0; i < sample.size(); ++i) {
        positions.push_back(QPointF(x, 11.25));
        x += i < 10 ? 5.3 : 3.1;  // the last glyphs are placed closer than their advances
    }
    QImage engine(static_cast<int>(x) + 40, 40, format_);
    engine.fill(background_);
    QPainter painter(&engine);
    painter.setPen(QColor::fromRgba(pen_));
    painter.drawGlyphRun(QPointF(7.4, 8), glyphRun(font_, sample, positions));
    painter.end();

    QImage ours(engine.size(), format_);
    ours.fill(background_);
    std::vector<Placing> glyphs;
    for (qsizetype i = 0; i < sample.size(); ++i) {
        glyphs.push_back({sample[i], toFixed(7.4 + positions[i].x()), toFixed(8 + positions[i].y())});
        const Mask& m = mask(glyphs.back());
        if (!m.usable || !QRect(QPoint(0, 0), engine.size())
                              .contains(m.ink.translated(glyphs.back().x >> 6, glyphs.back().y >> 6))) {
            return false;
        }
    }
    blend(ours, ours.rect(), glyphs);
    return ours == engine;
}

bool GlyphTiles::paint(QPainter& painter, const QRect& area, const QPointF& origin, const QGlyphRun& run,
                       const QRect& clip, QRgb pen, QRgb background) {
    QImage::Format format = QImage::Format_Invalid;
    if (!copiesExactly(painter, format) || qAlpha(pen) != 255 || qAlpha(background) != 255) {
        return false;
    }
    const QRawFont font = run.rawFont();
    if (font != font_ || pen != pen_ || background != background_ || format != format_ ||
        masks_.size() > MostMasks) {
        masks_.clear();
        const bool sameSetting =
            font == font_ && pen == pen_ && background == background_ && format == format_;
        font_ = font;
        pen_ = pen;
        background_ = background;
        format_ = format;
        if (!sameSetting) {
            blend_ = Blend::Unknown;
            for (unsigned c = 0; c < 256; ++c) {
                overBackground_[c] = c == 255 ? pen : interpolate255(pen, c, background, 255 - c);
            }
        }
    }
    if (blend_ == Blend::Unknown) {
        blend_ = verify() ? Blend::Interpolate : Blend::None;
    }
    if (blend_ != Blend::Interpolate) {
        return false;
    }
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    placings_.clear();
    QRect line;
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        if (glyphs[i] > 0xffffu) {
            return false;  // no font has that many glyphs; the keys have room for 16 bits
        }
        placings_.push_back(
            {glyphs[i], toFixed(origin.x() + positions[i].x()), toFixed(origin.y() + positions[i].y())});
        const Mask& m = mask(placings_.back());
        if (!m.usable) {
            return false;
        }
        if (!m.coverage.empty()) {
            const QRect ink = m.ink.translated(placings_.back().x >> 6, placings_.back().y >> 6);
            if (!clip.contains(ink)) {
                return false;  // the engine would cut it at the clip
            }
            line |= ink;
        }
    }
    const QRect shown = line & area;
    if (shown.isEmpty()) {
        return true;
    }
    // The pixels under the line, where this paint reaches, must be the background the glyphs are blended
    // over (elsewhere they may still show an older text).
    const auto* device = static_cast<const QImage*>(painter.paintEngine()->paintDevice());
    const QRect onDevice = shown.translated(static_cast<int>(painter.deviceTransform().dx()),
                                            static_cast<int>(painter.deviceTransform().dy()));
    if (!device->rect().contains(onDevice)) {
        return false;
    }
    for (int y = onDevice.top(); y <= onDevice.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(device->constScanLine(y));
        if (std::any_of(row + onDevice.left(), row + onDevice.right() + 1,
                        [background](QRgb p) { return p != background; })) {
            return false;
        }
    }
    if (line_.format() != format || line_.width() < shown.width() || line_.height() < shown.height()) {
        line_ = QImage(std::max(shown.width(), 160), std::max(shown.height(), 24), format);
    }
    for (int y = 0; y < shown.height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(line_.scanLine(y));
        std::fill(row, row + shown.width(), background);
    }
    blend(line_, shown, placings_);
    painter.drawImage(shown.topLeft(), line_, QRect(QPoint(0, 0), shown.size()));
    return true;
}

}  // namespace ui

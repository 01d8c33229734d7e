#include "ui/glyph_tiles.h"

#include <QPaintEngine>
#include <QPainter>
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>

#include "ui/pixel_copy.h"

namespace ui {

namespace {

// Glyphs are painted into a picture this high, as wide as they need, their first one's pixel at
// (TileOrigin, TileOrigin).
constexpr int TileOrigin = 16;
constexpr int TileHeight = 48;

int toFixed(qreal position) {
    return static_cast<int>(std::floor(position * 64));
}

}  // namespace

GlyphTiles::Tile GlyphTiles::paintTile(const Placing* glyphs, std::size_t count) const {
    const int firstX = glyphs[0].x & ~63;
    const int firstY = glyphs[0].y & ~63;
    QList<quint32> indexes;
    QList<QPointF> positions;
    for (std::size_t i = 0; i < count; ++i) {
        indexes.push_back(glyphs[i].glyph);
        positions.push_back(QPointF((glyphs[i].x - firstX) / 64.0, (glyphs[i].y - firstY) / 64.0));
    }
    const int width = 2 * TileOrigin + (glyphs[count - 1].x - firstX) / 64 + 1;
    QImage picture(width, TileHeight, format_);
    const QRgb opaque = background_ | 0xff000000u;
    picture.fill(opaque);
    QPainter painter(&picture);
    painter.setPen(QColor::fromRgba(pen_));
    QGlyphRun run;
    run.setRawFont(font_);
    run.setGlyphIndexes(indexes);
    run.setPositions(positions);
    painter.drawGlyphRun(QPointF(TileOrigin, TileOrigin), run);
    painter.end();
    int left = width, top = TileHeight, right = -1, bottom = -1;
    for (int y = 0; y < TileHeight; ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(picture.constScanLine(y));
        for (int x = 0; x < width; ++x) {
            if (row[x] != opaque) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
        }
    }
    Tile tile;
    if (right < 0) {
        tile.usable = true;
        return tile;
    }
    tile.usable = left > 0 && top > 0 && right < width - 1 && bottom < TileHeight - 1;
    if (tile.usable) {
        const QRect ink(QPoint(left, top), QPoint(right, bottom));
        tile.picture = picture.copy(ink);
        tile.ink = ink.translated(-TileOrigin, -TileOrigin);
    }
    return tile;
}

const GlyphTiles::Tile& GlyphTiles::single(const Placing& glyph) {
    const std::uint32_t key = (glyph.glyph << 12) | static_cast<std::uint32_t>((glyph.x & 63) << 6) |
                              static_cast<std::uint32_t>(glyph.y & 63);
    auto found = singles_.find(key);
    if (found == singles_.end()) {
        const Placing alone{glyph.glyph, glyph.x & 63, glyph.y & 63};
        found = singles_.emplace(key, paintTile(&alone, 1)).first;
    }
    return found->second;
}

const GlyphTiles::Tile& GlyphTiles::cluster(const Placing* glyphs, std::size_t count) {
    // The key: the first glyph's position within its pixel, then each glyph and its offset from there.
    std::vector<std::int32_t> key{glyphs[0].x & 63, glyphs[0].y & 63};
    for (std::size_t i = 0; i < count; ++i) {
        key.push_back(static_cast<std::int32_t>(glyphs[i].glyph));
        key.push_back(glyphs[i].x - glyphs[0].x);
        key.push_back(glyphs[i].y - glyphs[0].y);
    }
    auto found = clusters_.find(key);
    if (found == clusters_.end()) {
        std::vector<Placing> placed(glyphs, glyphs + count);
        for (Placing& p : placed) {
            p.x -= glyphs[0].x & ~63;
            p.y -= glyphs[0].y & ~63;
        }
        found = clusters_.emplace(std::move(key), paintTile(placed.data(), count)).first;
    }
    return found->second;
}

bool GlyphTiles::paint(QPainter& painter, const QPointF& origin, const QGlyphRun& run, const QRect& clip,
                       QRgb pen, QRgb background) {
    QImage::Format format = QImage::Format_Invalid;
    if (!copiesExactly(painter, format) || qAlpha(pen) != 255 || qAlpha(background) != 255) {
        return false;
    }
    const QRawFont font = run.rawFont();
    if (font != font_ || pen != pen_ || background != background_ || format != format_ ||
        singles_.size() + clusters_.size() > MostTiles) {
        singles_.clear();
        clusters_.clear();
        font_ = font;
        pen_ = pen;
        background_ = background;
        format_ = format;
    }
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    placings_.clear();
    for (qsizetype i = 0; i < glyphs.size(); ++i) {
        if (glyphs[i] > 0xffffu) {
            return false;  // no font has that many glyphs; the keys have room for 16 bits
        }
        placings_.push_back(
            {glyphs[i], toFixed(origin.x() + positions[i].x()), toFixed(origin.y() + positions[i].y())});
    }
    // Clusters: runs of neighbours whose ink boxes share a pixel, left to right.
    placed_.clear();
    QRect line;
    std::size_t first = 0;
    QRect clusterInk;
    const auto place = [&](std::size_t end) -> bool {
        if (clusterInk.isEmpty()) {
            return true;  // spaces only
        }
        const Tile& t = end - first == 1 ? single(placings_[first]) : cluster(&placings_[first], end - first);
        if (!t.usable) {
            return false;
        }
        const QRect ink = t.ink.translated(placings_[first].x >> 6, placings_[first].y >> 6);
        if (!clip.contains(ink) || (!placed_.empty() && ink.intersects(line))) {
            return false;
        }
        line |= ink;
        placed_.push_back({&t, ink.topLeft()});
        return true;
    };
    for (std::size_t i = 0; i < placings_.size(); ++i) {
        const Tile& t = single(placings_[i]);
        if (!t.usable) {
            return false;
        }
        const QRect ink =
            t.picture.isNull() ? QRect() : t.ink.translated(placings_[i].x >> 6, placings_[i].y >> 6);
        if (i > first && !ink.isEmpty() && !ink.intersects(clusterInk)) {
            if (!place(i)) {
                return false;
            }
            first = i;
            clusterInk = QRect();
        } else if (i > first && ink.isEmpty() && clusterInk.isEmpty()) {
            first = i;  // leading spaces
        }
        clusterInk |= ink;
    }
    if (!placings_.empty() && !place(placings_.size())) {
        return false;
    }
    if (line.isEmpty()) {
        return true;
    }
    // The pixels under the line must be the background the tiles were painted on.
    const auto* device = static_cast<const QImage*>(painter.paintEngine()->paintDevice());
    const QRect onDevice = line.translated(static_cast<int>(painter.deviceTransform().dx()),
                                           static_cast<int>(painter.deviceTransform().dy()));
    if (!device->rect().contains(onDevice)) {
        return false;
    }
    const QRgb opaque = background | 0xff000000u;
    for (int y = onDevice.top(); y <= onDevice.bottom(); ++y) {
        const auto* row = reinterpret_cast<const QRgb*>(device->constScanLine(y));
        if (std::any_of(row + onDevice.left(), row + onDevice.right() + 1,
                        [opaque](QRgb p) { return p != opaque; })) {
            return false;
        }
    }
    if (line_.format() != format || line_.width() < line.width() || line_.height() < line.height()) {
        line_ = QImage(std::max(line.width(), 64), std::max(line.height(), 24), format);
    }
    line_.fill(opaque);
    for (const Placed& p : placed_) {
        const QImage& picture = p.tile->picture;
        const QPoint at = p.at - line.topLeft();
        for (int y = 0; y < picture.height(); ++y) {
            std::memcpy(line_.scanLine(at.y() + y) + static_cast<std::ptrdiff_t>(at.x()) * 4,
                        picture.constScanLine(y), static_cast<std::size_t>(picture.width()) * 4);
        }
    }
    painter.drawImage(line.topLeft(), line_, QRect(QPoint(0, 0), line.size()));
    return true;
}

}  // namespace ui

/*
 * Builds a read-out's glyph run from glyphs and pair advances that are each shaped once through
 * QTextLayout and then kept. forFont hands out one instance per font while any holder lives.
 * layout walks the text: glyph gives each character's index, advance and box, and pairAdvance
 * gives the pen step between neighbours. layout returns false as soon as a character cannot be
 * reproduced exactly. The first character shaped fixes raw_, and every later glyph and pair must
 * come from that same face.
 */
#include "ui/readout_glyphs.h"

#include <QFontMetricsF>
#include <QList>
#include <QPointF>
#include <QTextLayout>
#include <QTextLine>
#include <QTextOption>
#include <algorithm>
#include <cmath>
#include <limits>

namespace ui {

ReadoutGlyphs::ReadoutGlyphs(const QFont& font) : font_(font), ascent_(QFontMetricsF(font).ascent()) {}

std::shared_ptr<ReadoutGlyphs> ReadoutGlyphs::forFont(const QFont& font) {
    // Weak: the glyphs go with the last read-out, before the application and its fonts.
    static std::vector<std::weak_ptr<ReadoutGlyphs>> shared;
    // A linear scan that also drops the entries whose read-outs are all gone.
    for (auto it = shared.begin(); it != shared.end();) {
        if (std::shared_ptr<ReadoutGlyphs> glyphs = it->lock()) {
            if (glyphs->font() == font) {
                return glyphs;
            }
            ++it;
        } else {
            it = shared.erase(it);
        }
    }
    auto glyphs = std::make_shared<ReadoutGlyphs>(font);
    shared.push_back(glyphs);
    return glyphs;
}

namespace {

// The glyph runs of a text laid out as the edit lays out its own: one line, left to right.
QList<QGlyphRun> shaped(const QString& text, const QFont& font, qreal* width = nullptr) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setTextDirection(Qt::LeftToRight);
    option.setFlags(QTextOption::IncludeTrailingSpaces);
    layout.setTextOption(option);
    layout.beginLayout();
    const QTextLine line = layout.createLine();
    layout.endLayout();
    if (!line.isValid()) {
        return {};
    }
    if (width != nullptr) {
        *width = line.naturalTextWidth();
    }
    return layout.glyphRuns();
}

}  // namespace

const ReadoutGlyphs::Glyph& ReadoutGlyphs::glyph(char16_t c) {
    Glyph& g = glyphs_[c - First];
    if (g.state != Glyph::Unknown) {
        return g;
    }
    // The glyph is marked unusable before shaping, so every early return below leaves it cached as
    // unusable and it is never shaped again.
    g.state = Glyph::Unusable;
    const QString text(QChar{c});
    qreal advance = 0;
    const QList<QGlyphRun> runs = shaped(text, font_, &advance);
    if (runs.size() != 1 || runs[0].glyphIndexes().size() != 1) {
        return g;
    }
    const QRawFont face = runs[0].rawFont();
    // The first glyph shaped fixes the face that all the others are compared against.
    if (!raw_.isValid()) {
        raw_ = face;
    }
    // A character the font's own face lacks comes from a fallback face: leave it to the edit.
    if (face != raw_ || runs[0].positions()[0] != QPointF(0, ascent_)) {
        return g;
    }
    const QRectF box = QFontMetricsF(font_).boundingRect(text);
    g.index = runs[0].glyphIndexes()[0];
    g.advance = advance;
    g.top = box.top();
    g.bottom = box.top() + box.height();
    g.state = Glyph::Usable;
    return g;
}

qreal ReadoutGlyphs::pairAdvance(char16_t a, char16_t b) {
    // A flat table with a row for a and a column for b, each 95 wide. For '1' after '1' the slot
    // is 17 * 95 + 17 = 1632.
    qreal& kept = pairs_[static_cast<std::size_t>(a - First) * (Last - First + 1) + (b - First)];
    // A pair that failed is stored as NaN. NaN never equals Unmet, so it is returned from the
    // cache and not shaped again.
    if (kept != Unmet) {
        return kept;
    }
    qreal advance = std::numeric_limits<qreal>::quiet_NaN();
    const QList<QGlyphRun> runs = shaped(QString(QChar{a}) + QChar{b}, font_);
    // The pair counts only if it shapes into one run in the same face, made of exactly the two
    // single glyphs, with both on the baseline and the first at the origin. The second glyph's x
    // is then the kerned step.
    if (runs.size() == 1 && runs[0].rawFont() == raw_ &&
        runs[0].glyphIndexes() == QList<quint32>{glyph(a).index, glyph(b).index} &&
        runs[0].positions()[0] == QPointF(0, ascent_) && runs[0].positions()[1].y() == ascent_) {
        advance = runs[0].positions()[1].x();
    }
    kept = advance;
    return advance;
}

bool ReadoutGlyphs::layout(const QString& text, Line& line) {
    QList<quint32> indexes;
    QList<QPointF> positions;
    indexes.reserve(text.size());
    positions.reserve(text.size());
    qreal x = 0;
    qreal top = 0;
    qreal bottom = 0;
    char16_t previous = 0;
    for (const QChar c : text) {
        // The range check comes before glyph(), which indexes glyphs_ without checking. It also
        // keeps 0 out of the text, so 0 can mark "no previous character".
        if (c.unicode() < First || c.unicode() > Last) {
            return false;
        }
        const Glyph& g = glyph(c.unicode());
        if (g.state != Glyph::Usable) {
            return false;
        }
        if (previous != 0) {
            const qreal step = pairAdvance(previous, c.unicode());
            if (std::isnan(step)) {
                return false;
            }
            x += step;
        }
        indexes.push_back(g.index);
        positions.push_back(QPointF(x, ascent_));
        // The first glyph sets the extents, and each later glyph can only widen them.
        top = indexes.size() == 1 ? g.top : std::min(top, g.top);
        bottom = indexes.size() == 1 ? g.bottom : std::max(bottom, g.bottom);
        previous = c.unicode();
    }
    line.run = QGlyphRun();
    if (!indexes.isEmpty()) {
        line.run.setRawFont(raw_);
        line.run.setGlyphIndexes(indexes);
        line.run.setPositions(positions);
        // The width is the last pen position plus the last glyph's own advance: pair step 6 and
        // advance 6.5 give 12.5 for "11". Empty text gives an empty run, width 0 and a result of
        // true.
        x += glyph(previous).advance;
    }
    line.width = x;
    line.top = top;
    line.bottom = bottom;
    return true;
}

}  // namespace ui

// A read-out's text made ready to draw: a figure put together from the glyphs its neighbours were given
// before, or any text laid out, with what the layout did learnt for the figures after it.
#include <QPainter>
#include <QTextLayout>
#include <QTextLine>
#include <array>

#include "ui/labeled_edit.h"

namespace ui {

int TLabeledEdit::figureIndex(QChar c) {
    // Each ASCII character's place in FigureProbe, made once: the tick asks for every character of a figure.
    static const std::array<signed char, 128> places = [] {
        std::array<signed char, 128> table{};
        table.fill(-1);
        for (int i = 0; i < FigureCharacters; ++i) {
            table[static_cast<unsigned char>(FigureProbe[i])] = static_cast<signed char>(i);
        }
        return table;
    }();
    return c.unicode() < places.size() ? places[c.unicode()] : -1;
}

void TLabeledEdit::forgetGlyphs() {
    figures_ = FigureGlyphs{};
    figures_.lastAdvance.fill(-1);
    figures_.step.fill(-1);
    shapedStale_ = true;
}

void TLabeledEdit::shape(const QString& text) {
    shaped_ = text;
    shapedStale_ = false;
    if (putTogether(text)) {
        shapedFromGlyphs_ = true;
        return;
    }
    shapedFromGlyphs_ = false;
    layOut(layout_, text);
    const QTextLine line = layout_.lineAt(0);
    shapedLine_ = line.isValid();
    shapedWidth_ = shapedLine_ ? line.naturalTextWidth() : 0;
    shapedAscent_ = shapedLine_ ? line.ascent() : 0;
    learnFrom(layout_);
}

bool TLabeledEdit::putTogether(const QString& text) {
    if (!figures_.known || figures_.broken || text.isEmpty()) {
        return false;
    }
    glyphs_.resize(text.size());
    positions_.resize(text.size());
    qreal x = 0;
    int previous = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int at = figureIndex(text[i]);
        if (at < 0 || !figures_.glyphKnown[static_cast<std::size_t>(at)]) {
            return false;
        }
        if (previous >= 0) {
            const qreal step = figures_.step[static_cast<std::size_t>(previous * FigureCharacters + at)];
            if (step < 0) {
                return false;
            }
            x += step;
        }
        glyphs_[i] = figures_.glyph[static_cast<std::size_t>(at)];
        positions_[i] = QPointF(x, figures_.baseline);
        previous = at;
    }
    const qreal last = figures_.lastAdvance[static_cast<std::size_t>(previous)];
    if (last < 0) {
        return false;
    }
    run_ = figures_.model;
    run_.setGlyphIndexes(glyphs_);
    run_.setPositions(positions_);
    run_.setBoundingRect(QRectF());
    shapedLine_ = true;
    shapedWidth_ = x + last;
    shapedAscent_ = figures_.ascent;
    return true;
}

void TLabeledEdit::learnFrom(const QTextLayout& layout) {
    const QString& text = layout.text();
    if (figures_.broken || text.isEmpty() || layout.lineCount() != 1) {
        return;
    }
    for (const QChar c : text) {
        if (figureIndex(c) < 0) {
            return;
        }
    }
    const QList<QGlyphRun> runs = layout.glyphRuns();
    if (runs.size() != 1) {
        return;  // more than one face
    }
    const QGlyphRun& run = runs.front();
    const QList<quint32> glyphs = run.glyphIndexes();
    const QList<QPointF> positions = run.positions();
    // One glyph a character, left to right from the line's start, on one baseline.
    if (glyphs.size() != text.size() || positions.size() != text.size() || run.isRightToLeft() ||
        positions.front().x() != 0) {
        return;
    }
    const QTextLine line = layout.lineAt(0);
    if (!figures_.known) {
        figures_.model = run;
        figures_.model.setGlyphIndexes({});
        figures_.model.setPositions({});
        figures_.baseline = positions.front().y();
        figures_.ascent = line.ascent();
        figures_.known = true;
    } else if (run.rawFont() != figures_.model.rawFont() || run.flags() != figures_.model.flags() ||
               line.ascent() != figures_.ascent) {
        return;  // another face than the one learnt: nothing to learn from it
    }
    // What is learnt must hold for every text after it: a layout that placed a known pair otherwise
    // (shaping that looks further than a glyph's neighbour) ends putting figures together for this look.
    const auto learn = [this](qreal& known, qreal value) {
        if (known >= 0 && known != value) {
            figures_.broken = true;
        }
        known = value;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto at = static_cast<std::size_t>(figureIndex(text[i]));
        if (positions[i].y() != figures_.baseline ||
            (figures_.glyphKnown[at] && figures_.glyph[at] != glyphs[i])) {
            figures_.broken = true;
            return;
        }
        figures_.glyph[at] = glyphs[i];
        figures_.glyphKnown[at] = true;
        if (i + 1 < text.size()) {
            const auto next = static_cast<std::size_t>(figureIndex(text[i + 1]));
            learn(figures_.step[at * FigureCharacters + next], positions[i + 1].x() - positions[i].x());
        } else {
            learn(figures_.lastAdvance[at], line.naturalTextWidth() - positions[i].x());
        }
    }
}

}  // namespace ui

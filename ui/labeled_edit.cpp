#include "ui/labeled_edit.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <algorithm>
#include <cmath>

#include "ui/panel_cache_style.h"

namespace ui {

namespace {
constexpr int LabelHeight = 13;
// The edit's own margins around its text line.
constexpr int HorizontalMargin = 2;
constexpr int VerticalMargin = 1;
}  // namespace

void sizeLabelToText(QLabel& label) {
    const QFontMetricsF metrics(label.font());
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(label.text())));
    label.resize(width, LabelHeight);
}

TLabeledEdit::TLabeledEdit(const QString& caption, QWidget* parent)
    : QLineEdit(parent), EditLabel(new QLabel(caption, parent)) {
    if (PanelCacheStyle* style = PanelCacheStyle::forApplication()) {
        setStyle(style);
    }
}

TLabeledEdit::~TLabeledEdit() = default;

void TLabeledEdit::place(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
    sizeLabelToText(*EditLabel);
    EditLabel->move(left, top - LabelSpacing);
}

bool TLabeledEdit::outsideWindow() const {
    const QWidget* const window = parentWidget();
    return window != nullptr && !geometry().intersects(window->rect());
}

const TLabeledEdit::LineFrame& TLabeledEdit::lineFrame() const {
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    if (frame_.valid && frame_.size == size() && frame_.align == align && frame_.margins == textMargins()) {
        return frame_;
    }
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect r =
        style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
    const QFontMetrics metrics = fontMetrics();
    const int height = metrics.height();
    int top = r.y() + (r.height() - height + 1) / 2;
    if (align & Qt::AlignBottom) {
        top = r.y() + r.height() - height - VerticalMargin;
    } else if (align & Qt::AlignTop) {
        top = r.y() + VerticalMargin;
    }
    frame_.clip = r;
    frame_.line = QRect(r.x() + HorizontalMargin, top, r.width() - 2 * HorizontalMargin, height);
    frame_.ascentShift = qRound(glyphs_->ascent()) - metrics.ascent();
    frame_.inkReach = std::max(0, -metrics.minLeftBearing()) + 1;
    frame_.size = size();
    frame_.align = align;
    frame_.margins = textMargins();
    frame_.valid = true;
    return frame_;
}

TLabeledEdit::TextPlace TLabeledEdit::textPlace(const ReadoutGlyphs::Line& line) const {
    const LineFrame& frame = lineFrame();
    const int widthUsed = qRound(line.width) + 1;
    int scroll = 0;
    if (frame.align & Qt::AlignRight) {
        scroll = widthUsed - frame.line.width() + 1;
    } else if (frame.align & Qt::AlignHCenter) {
        scroll = (widthUsed - frame.line.width()) / 2;
    }
    TextPlace place;
    place.clip = frame.clip;
    place.topLeft = frame.line.topLeft() - QPoint(scroll, frame.ascentShift);
    // The edit's own placing holds only for a text that fits whole and is no higher than the font's line.
    place.exact = layoutDirection() == Qt::LeftToRight && widthUsed <= frame.line.width() &&
                  qRound(line.bottom - line.top) <= frame.line.height();
    return place;
}

bool TLabeledEdit::layOutWaiting(const QString& text, ReadoutGlyphs::Line& line) {
    if (glyphs_ == nullptr) {
        glyphs_ = ReadoutGlyphs::forFont(font());
        frame_.valid = false;
    }
    return glyphs_->layout(text, line) && textPlace(line).exact;
}

QRect TLabeledEdit::changedArea(const ReadoutGlyphs::Line& before, const ReadoutGlyphs::Line& after) const {
    const TextPlace from = textPlace(before);
    if (from.topLeft != textPlace(after).topLeft) {
        return rect();  // the whole line moved (another alignment than left)
    }
    // Glyphs up to the first that differs in glyph or position paint the same pixels again.
    const QList<quint32> oldGlyphs = before.run.glyphIndexes();
    const QList<quint32> newGlyphs = after.run.glyphIndexes();
    const QList<QPointF> oldPositions = before.run.positions();
    const QList<QPointF> newPositions = after.run.positions();
    qsizetype same = 0;
    while (same < oldGlyphs.size() && same < newGlyphs.size() && oldGlyphs[same] == newGlyphs[same] &&
           oldPositions[same] == newPositions[same]) {
        ++same;
    }
    const qreal oldX = same < oldPositions.size() ? oldPositions[same].x() : before.width;
    const qreal newX = same < newPositions.size() ? newPositions[same].x() : after.width;
    // A glyph's ink may reach left of its position by its bearing, and a pixel further for antialiasing.
    const int left =
        from.topLeft.x() + static_cast<int>(std::floor(std::min(oldX, newX))) - lineFrame().inkReach;
    return QRect(QPoint(left, from.clip.top()), from.clip.bottomRight()) & from.clip;
}

void TLabeledEdit::showReadout(const QString& text) {
    if (text == (hasWaiting_ ? waiting_ : QLineEdit::text())) {
        return;
    }
    // The edit holds the text itself where the user or an assistive tool may read, select or edit it.
    ReadoutGlyphs::Line line;
    if (!hasFocus() && !hasSelectedText() && !QAccessible::isActive() && layOutWaiting(text, line)) {
        // Only the part of the line from the first glyph that changed is painted again.
        const QRect changed = hasWaiting_ ? changedArea(line_, line) : rect();
        line_ = std::move(line);
        waiting_ = text;
        hasWaiting_ = true;
        if (!outsideWindow() && !changed.isEmpty()) {
            update(changed);
        }
        return;
    }
    hasWaiting_ = false;
    waiting_.clear();
    setText(text);
}

void TLabeledEdit::takeWaiting() {
    if (hasWaiting_) {
        hasWaiting_ = false;
        setText(waiting_);
        waiting_.clear();
    }
}

void TLabeledEdit::paintEvent(QPaintEvent* event) {
    if (!hasWaiting_) {
        QLineEdit::paintEvent(event);
        return;
    }
    // What the edit paints for a text that fits, without a selection or a cursor.
    QPainter painter(this);
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &panel, &painter, this);
    if (line_.run.glyphIndexes().isEmpty()) {
        return;
    }
    const TextPlace place = textPlace(line_);
    const QColor pen = palette().text().color();
    if (!glyphs_->tiles().paint(painter, event->rect(), QPointF(place.topLeft), line_.run, place.clip,
                                pen.rgba(), palette().base().color().rgba())) {
        painter.setClipRect(place.clip);
        painter.setPen(pen);
        painter.drawGlyphRun(QPointF(place.topLeft), line_.run);
    }
}

void TLabeledEdit::changeEvent(QEvent* event) {
    // A new font, style or direction places text anew: the edit lays out the waiting text itself.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange ||
        event->type() == QEvent::LayoutDirectionChange) {
        takeWaiting();
        glyphs_.reset();
        frame_.valid = false;
    }
    QLineEdit::changeEvent(event);
}

void TLabeledEdit::focusInEvent(QFocusEvent* event) {
    takeWaiting();
    QLineEdit::focusInEvent(event);
}

void TLabeledEdit::contextMenuEvent(QContextMenuEvent* event) {
    takeWaiting();
    QLineEdit::contextMenuEvent(event);
}

void TLabeledEdit::dragEnterEvent(QDragEnterEvent* event) {
    takeWaiting();  // a drop goes into the text shown
    QLineEdit::dragEnterEvent(event);
}

}  // namespace ui

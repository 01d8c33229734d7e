#include "ui/labeled_edit.h"

#include <QAccessible>
#include <QEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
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

TLabeledEdit::TextPlace TLabeledEdit::textPlace(const ReadoutGlyphs::Line& line) const {
    QStyleOptionFrame panel;
    initStyleOption(&panel);
    const QRect r =
        style()->subElementRect(QStyle::SE_LineEditContents, &panel, this).marginsRemoved(textMargins());
    const QFontMetrics metrics = fontMetrics();
    const int height = metrics.height();
    const Qt::Alignment align = QStyle::visualAlignment(layoutDirection(), alignment());
    int top = r.y() + (r.height() - height + 1) / 2;
    if (align & Qt::AlignBottom) {
        top = r.y() + r.height() - height - VerticalMargin;
    } else if (align & Qt::AlignTop) {
        top = r.y() + VerticalMargin;
    }
    const QRect lineRect(r.x() + HorizontalMargin, top, r.width() - 2 * HorizontalMargin, height);
    const int widthUsed = qRound(line.width) + 1;
    int scroll = 0;
    if (align & Qt::AlignRight) {
        scroll = widthUsed - lineRect.width() + 1;
    } else if (align & Qt::AlignHCenter) {
        scroll = (widthUsed - lineRect.width()) / 2;
    }
    TextPlace place;
    place.clip = r;
    place.topLeft = lineRect.topLeft() - QPoint(scroll, qRound(glyphs_->ascent()) - metrics.ascent());
    // The edit's own placing holds only for a text that fits whole and is no higher than the font's line.
    place.exact = layoutDirection() == Qt::LeftToRight && widthUsed <= lineRect.width() &&
                  qRound(line.bottom - line.top) <= height;
    return place;
}

bool TLabeledEdit::layOutWaiting(const QString& text) {
    if (glyphs_ == nullptr || glyphs_->font() != font()) {
        glyphs_ = std::make_unique<ReadoutGlyphs>(font());
    }
    return glyphs_->layout(text, line_) && textPlace(line_).exact;
}

void TLabeledEdit::showReadout(const QString& text) {
    if (text == (hasWaiting_ ? waiting_ : QLineEdit::text())) {
        return;
    }
    // The edit holds the text itself where the user or an assistive tool may read, select or edit it.
    if (!hasFocus() && !hasSelectedText() && !QAccessible::isActive() && layOutWaiting(text)) {
        waiting_ = text;
        hasWaiting_ = true;
        if (!outsideWindow()) {
            update();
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
    if (!tiles_.paint(painter, QPointF(place.topLeft), line_.run, place.clip, pen.rgba(),
                      palette().base().color().rgba())) {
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

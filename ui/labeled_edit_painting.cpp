// The read-out's own drawing, the path every tick takes while its editor is closed: the panel as the style
// draws it, kept for its look, and the text laid out once and drawn with Qt's text drawing.
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>

#include "ui/labeled_edit.h"

namespace ui {

QStyleOptionFrame TLabeledEdit::panelOption() const {
    QStyleOptionFrame option;
    model_->initStyleOption(&option);
    // The model is out of sight: the pointer is over the read-out.
    option.state.setFlag(QStyle::State_MouseOver,
                         model_->testAttribute(Qt::WA_Hover) && testAttribute(Qt::WA_UnderMouse));
    return option;
}

const QPixmap& TLabeledEdit::panel() {
    model_->ensurePolished();
    const QStyleOptionFrame option = panelOption();
    const qreal ratio = devicePixelRatioF();
    if (!panel_.picture.isNull() && panel_.size == size() && panel_.pixelRatio == ratio &&
        panel_.state == static_cast<int>(option.state) && panel_.palette == option.palette.cacheKey() &&
        panel_.style == style()) {
        return panel_.picture;
    }
    panel_ = Panel{size(), ratio, static_cast<int>(option.state), option.palette.cacheKey(), style(), {}};
    // The panel as the editor's style draws it, at the screen's pixel density.
    panel_.picture = QPixmap(size() * ratio);
    panel_.picture.setDevicePixelRatio(ratio);
    panel_.picture.fill(Qt::transparent);
    QPainter painter(&panel_.picture);
    style()->drawPrimitive(QStyle::PE_PanelLineEdit, &option, &painter, model_);
    return panel_.picture;
}

void TLabeledEdit::layOut(QTextLayout& layout, const QString& text) const {
    layout.setText(text);
    layout.setFont(font());
    // The line in the editor's direction, whatever the text's own.
    QTextOption option = layout.textOption();
    option.setTextDirection(model_->layoutDirection());
    layout.setTextOption(option);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
}

void TLabeledEdit::prepareText(QPainter& painter) const {
    painter.setPen(palette().text().color());
    painter.setClipRect(textPlace_.clip);
}

void TLabeledEdit::drawText(QPainter& painter, const QTextLayout& text) const {
    prepareText(painter);
    text.draw(&painter, textPlace_.topLeft);
}

void TLabeledEdit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (probe_ != nullptr) {
        painter.drawPixmap(0, 0, panel());
        drawText(painter, *probe_);
        return;
    }
    paintedItself_ = false;
    paintedFromGlyphs_ = false;
    if (editorOpen()) {
        return;  // the editor covers the read-out
    }
    painter.drawPixmap(0, 0, panel());
    textFromFigure();
    if (text_.isEmpty()) {
        paintedItself_ = true;
        return;
    }
    // The text's place is checked against the editor outside a paint (a widget cannot render while it
    // paints): a new size, pixel density or style, or a text laid out on coming into view, waits for it.
    if (!textPlaceCurrent() || shapedStale_ || shaped_ != text_) {
        reconsiderLater();
        return;
    }
    if (shapedFromGlyphs_) {
        prepareText(painter);
        painter.drawGlyphRun(textPlace_.topLeft, run_);
        paintedFromGlyphs_ = true;
    } else {
        drawText(painter, layout_);
    }
    paintedItself_ = true;
}

}  // namespace ui

// Where the read-out's text line lies, and whether the read-out may draw a text there itself: only where
// its editor would paint the same pixels.
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLayout>
#include <QTextLine>
#include <algorithm>
#include <cmath>

#include "ui/labeled_edit.h"

namespace ui {

namespace {
// A line edit's text line lies this far inside its text area on either side. The read-out checks, for
// each look, that its editor paints a text where the read-out does, and leaves the text to the editor
// where it does not.
constexpr int LineInset = 2;
}  // namespace

// A figure's text: made only of the probe's characters, with which the text's place is checked.
bool TLabeledEdit::isFigure(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return figureIndex(c) >= 0; });
}

bool TLabeledEdit::textPlaceCurrent() const {
    return textPlace_.valid && textPlace_.size == size() && textPlace_.pixelRatio == devicePixelRatioF() &&
           textPlace_.style == style();
}

const TLabeledEdit::TextPlace& TLabeledEdit::textPlace() {
    if (textPlaceCurrent()) {
        return textPlace_;
    }
    model_->ensurePolished();
    const QStyleOptionFrame option = panelOption();
    TextPlace place;
    place.size = size();
    place.pixelRatio = devicePixelRatioF();
    place.style = style();
    // The text area from the style, the line centred in it as the editor's alignment asks.
    const QFontMetrics metrics(font());
    place.clip = style()
                     ->subElementRect(QStyle::SE_LineEditContents, &option, model_)
                     .marginsRemoved(model_->textMargins());
    place.lineWidth = place.clip.width() - 2 * LineInset;
    place.lineHeight = metrics.height();
    place.ascent = metrics.ascent();
    place.probeHeight = metrics.boundingRect(QString::fromLatin1(FigureProbe)).height();
    place.topLeft =
        QPoint(place.clip.x() + LineInset, place.clip.y() + (place.clip.height() - place.lineHeight + 1) / 2);
    const Qt::Alignment align = QStyle::visualAlignment(model_->layoutDirection(), model_->alignment());
    const bool placeable =
        model_->layoutDirection() == Qt::LeftToRight && (align & Qt::AlignLeft) && (align & Qt::AlignVCenter);
    place.valid = true;
    textPlace_ = place;
    forgetGlyphs();  // they were placed for another look
    textPlace_.placesLikeEditor = placeable && placesLikeEditor();
    return textPlace_;
}

bool TLabeledEdit::placesLikeEditor() {
    if (size().isEmpty()) {
        return false;
    }
    // As much of the probe as the line shows whole.
    QString text = QString::fromLatin1(FigureProbe);
    const QFontMetricsF metrics(font());
    while (!text.isEmpty() && std::ceil(metrics.horizontalAdvance(text)) + 2 > textPlace_.lineWidth) {
        text.chop(1);
    }
    QTextLayout probe;
    layOut(probe, text);
    QImage own(size() * textPlace_.pixelRatio, QImage::Format_RGB32);
    own.setDevicePixelRatio(textPlace_.pixelRatio);
    own.fill(palette().window().color());
    QImage editors = own;
    // Both paint as widgets do, the way text reaches the screen (an image of its own draws glyphs in grey).
    probe_ = &probe;
    render(&own, QPoint(), QRegion(), {});
    probe_ = nullptr;
    model_->setText(text);
    model_->render(&editors, QPoint(), QRegion(), QWidget::DrawChildren);
    model_->clear();
    return own == editors;
}

bool TLabeledEdit::drawsItself(const QString& text) {
    const TextPlace& current = textPlace();
    if (!current.placesLikeEditor) {
        return false;
    }
    if (shapedStale_ || shaped_ != text) {
        shape(text);
    }
    // A text the editor would scroll, or place otherwise for a line higher than the font's own (a fallback
    // face's may be), is the editor's to show.
    if (!shapedLine_) {
        return true;
    }
    if (std::ceil(shapedWidth_) + 2 > current.lineWidth || qRound(shapedAscent_) != current.ascent) {
        return false;
    }
    // The editor centres a line by its glyphs' ink as well. A figure's characters all lie within the
    // probe's, whose ink was measured with the place, so only another text needs measuring.
    if (current.probeHeight <= current.lineHeight && isFigure(text)) {
        return true;
    }
    return QFontMetrics(font()).boundingRect(text).height() <= current.lineHeight;
}

}  // namespace ui

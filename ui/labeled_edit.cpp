#include "ui/labeled_edit.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QFontMetrics>
#include <QFontMetricsF>
#include <QImage>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTextLine>
#include <algorithm>
#include <cmath>
#include <memory>

namespace ui {

namespace {
constexpr int LabelHeight = 13;
// A line edit's text line lies this far inside its text area on either side. The read-out checks, for
// each look, that its editor paints a text where the read-out does, and leaves the text to the editor
// where it does not.
constexpr int LineInset = 2;
// Characters of the figures a read-out shows, to check the text's place with.
const QString PlaceProbe = QStringLiteral("0.123456789E-+NAIF,");

// A figure's text: made only of the probe's characters.
bool isFigure(const QString& text) {
    return std::all_of(text.cbegin(), text.cend(), [](QChar c) { return PlaceProbe.contains(c); });
}
}  // namespace

void sizeLabelToText(QLabel& label) {
    const QFontMetricsF metrics(label.font());
    const int width = static_cast<int>(std::ceil(metrics.horizontalAdvance(label.text())));
    label.resize(width, LabelHeight);
}

TLabeledEdit::TLabeledEdit(const QString& caption, QWidget* parent)
    : QWidget(parent),
      EditLabel(new QLabel(caption, parent)),
      editor_(new ReadoutEditor(this)),
      model_(new ReadoutEditor(this)) {
    setFocusPolicy(Qt::StrongFocus);
    setAcceptDrops(true);
    setCursor(Qt::IBeamCursor);
    setAccessibleName(caption);
    editor_->setAccessibleName(caption);
    editor_->hide();
    editor_->installEventFilter(this);
    model_->hide();
    model_->setFocusPolicy(Qt::NoFocus);
    layout_.setCacheEnabled(true);
}

void TLabeledEdit::setGeometryWithLabel(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
    sizeLabelToText(*EditLabel);
    EditLabel->move(left, top - LabelSpacing);
}

QString TLabeledEdit::text() const {
    return editorOpen() ? editor_->text() : text_;
}

void TLabeledEdit::showReadout(const QString& text) {
    if (text == this->text()) {
        return;
    }
    text_ = text;
    layoutStale_ = true;
    if (editorOpen()) {
        editor_->setText(text);
        reconsiderEditor();
        return;
    }
    // A read-out out of sight (in the folded part of the window) lays its text out when it comes into view.
    if (outOfSight()) {
        return;
    }
    reconsiderEditor();
    if (!editorOpen()) {
        update(textPlace().clip);
    }
}

bool TLabeledEdit::outOfSight() const {
    const QWidget* const window = parentWidget();
    return window != nullptr && !geometry().intersects(window->rect());
}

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
    place.probeHeight = metrics.boundingRect(PlaceProbe).height();
    place.topLeft =
        QPoint(place.clip.x() + LineInset, place.clip.y() + (place.clip.height() - place.lineHeight + 1) / 2);
    const Qt::Alignment align = QStyle::visualAlignment(model_->layoutDirection(), model_->alignment());
    const bool placeable =
        model_->layoutDirection() == Qt::LeftToRight && (align & Qt::AlignLeft) && (align & Qt::AlignVCenter);
    place.valid = true;
    textPlace_ = place;
    textPlace_.placesLikeEditor = placeable && placesLikeEditor();
    return textPlace_;
}

bool TLabeledEdit::placesLikeEditor() {
    if (size().isEmpty()) {
        return false;
    }
    // As much of the probe as the line shows whole.
    QString text = PlaceProbe;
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

void TLabeledEdit::drawText(QPainter& painter, const QTextLayout& text) const {
    painter.setPen(palette().text().color());
    painter.setClipRect(textPlace_.clip);
    text.draw(&painter, textPlace_.topLeft);
}

bool TLabeledEdit::drawsItself(const QString& text) {
    const TextPlace& current = textPlace();
    if (!current.placesLikeEditor) {
        return false;
    }
    if (layoutStale_ || layout_.text() != text) {
        layOut(layout_, text);
        layoutStale_ = false;
    }
    // A text the editor would scroll, or place otherwise for a line higher than the font's own (a fallback
    // face's may be), is the editor's to show.
    const QTextLine line = layout_.lineAt(0);
    if (!line.isValid()) {
        return true;
    }
    if (std::ceil(line.naturalTextWidth()) + 2 > current.lineWidth ||
        qRound(line.ascent()) != current.ascent) {
        return false;
    }
    // The editor centres a line by its glyphs' ink as well. A figure's characters all lie within the
    // probe's, whose ink was measured with the place, so only another text needs measuring.
    if (current.probeHeight <= current.lineHeight && isFigure(text)) {
        return true;
    }
    return QFontMetrics(font()).boundingRect(text).height() <= current.lineHeight;
}

bool TLabeledEdit::editorHeld() const {
    // While a menu or another window is in front, the window's focus stays with the editor.
    const QWidget* const window = this->window();
    return editorOpen() && (editor_->hasFocus() || (window != nullptr && window->focusWidget() == editor_));
}

void TLabeledEdit::reconsiderEditor() {
    const bool needed = editorHeld() || dragging_ || QAccessible::isActive() || !drawsItself(text());
    if (needed) {
        openEditor();
    } else {
        closeEditor();
    }
}

void TLabeledEdit::openEditor() {
    if (editorOpen()) {
        return;
    }
    editor_->setGeometry(rect());
    if (editor_->text() != text_) {
        editor_->setText(text_);
    }
    // Tab from the editor goes where it goes from the read-out.
    QWidget::setTabOrder(this, editor_);
    editor_->show();
    if (!hasFocus()) {
        setFocusProxy(editor_);
    }
}

void TLabeledEdit::closeEditor() {
    if (!editorOpen()) {
        return;
    }
    // What the editor held (typed, dropped) stays until the next tick.
    text_ = editor_->text();
    setFocusProxy(nullptr);
    editor_->hide();
    update();
}

void TLabeledEdit::reconsiderLater() {
    QMetaObject::invokeMethod(
        this,
        [this] {
            reconsiderEditor();
            update();
        },
        Qt::QueuedConnection);
}

void TLabeledEdit::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    if (probe_ != nullptr) {
        painter.drawPixmap(0, 0, panel());
        drawText(painter, *probe_);
        return;
    }
    if (editorOpen()) {
        return;  // the editor covers the read-out
    }
    painter.drawPixmap(0, 0, panel());
    if (text_.isEmpty()) {
        return;
    }
    // The text's place is checked against the editor outside a paint (a widget cannot render while it
    // paints): a new size, pixel density or style, or a text laid out on coming into view, waits for it.
    if (!textPlaceCurrent() || layoutStale_ || layout_.text() != text_) {
        reconsiderLater();
        return;
    }
    drawText(painter, layout_);
}

void TLabeledEdit::resizeEvent(QResizeEvent*) {
    editor_->setGeometry(rect());
    model_->setGeometry(rect());
}

void TLabeledEdit::changeEvent(QEvent* event) {
    switch (event->type()) {
        case QEvent::FontChange:
        case QEvent::StyleChange:
        case QEvent::PaletteChange:
        case QEvent::EnabledChange:
        case QEvent::LayoutDirectionChange:
            textPlace_.valid = false;
            layoutStale_ = true;
            reconsiderLater();  // once the editor has taken the change too
            update();
            break;
        default:
            break;
    }
    QWidget::changeEvent(event);
}

void TLabeledEdit::focusInEvent(QFocusEvent* event) {
    openEditor();
    editor_->setFocus(event->reason());
    setFocusProxy(editor_);
}

bool TLabeledEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == editor_) {
        switch (event->type()) {
            case QEvent::FocusOut:
                reconsiderLater();
                break;
            case QEvent::DragEnter:
                dragging_ = true;
                break;
            case QEvent::DragLeave:
            case QEvent::Drop:
                dragging_ = false;
                reconsiderLater();
                break;
            default:
                break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TLabeledEdit::forwardToEditor(QEvent* event) {
    // The editor lies over the whole read-out, so positions stay as they are.
    if (forwarding_ || !editorOpen()) {
        return;
    }
    forwarding_ = true;
    const std::unique_ptr<QEvent> copy(event->clone());
    QCoreApplication::sendEvent(editor_, copy.get());
    event->setAccepted(copy->isAccepted());
    if (event->type() == QEvent::DragEnter) {
        static_cast<QDragEnterEvent*>(event)->setDropAction(
            static_cast<QDragEnterEvent*>(copy.get())->dropAction());
    }
    forwarding_ = false;
}

// A press gives the read-out the focus, which opens the editor under the pointer; the press and the
// moves and release that follow it, sent to the read-out, belong to the editor.
void TLabeledEdit::mousePressEvent(QMouseEvent* event) {
    forwardToEditor(event);
}

void TLabeledEdit::mouseMoveEvent(QMouseEvent* event) {
    forwardToEditor(event);
}

void TLabeledEdit::mouseReleaseEvent(QMouseEvent* event) {
    forwardToEditor(event);
}

void TLabeledEdit::mouseDoubleClickEvent(QMouseEvent* event) {
    forwardToEditor(event);
}

void TLabeledEdit::contextMenuEvent(QContextMenuEvent* event) {
    openEditor();
    forwardToEditor(event);
    reconsiderLater();
}

void TLabeledEdit::dragEnterEvent(QDragEnterEvent* event) {
    dragging_ = true;
    openEditor();
    forwardToEditor(event);
}

void TLabeledEdit::dragLeaveEvent(QDragLeaveEvent*) {
    // The drag has left, or moved on to the editor, which then says so.
    dragging_ = false;
    reconsiderLater();
}

}  // namespace ui

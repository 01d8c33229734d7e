// The read-out as a control: its place in the window, its label and its text. How it paints, where its text
// goes and how it hands the text to its editor are in labeled_edit_painting.cpp, labeled_edit_text_place.cpp
// and labeled_edit_editor.cpp.
#include "ui/labeled_edit.h"

#include <QEvent>
#include <QFontMetricsF>
#include <cmath>

#include "measure/figure_text.h"

namespace ui {

namespace {
constexpr int LabelHeight = 13;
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
    forgetGlyphs();
    assistiveToolListening_ = QAccessible::isActive();
    QAccessible::installActivationObserver(this);
}

TLabeledEdit::~TLabeledEdit() {
    QAccessible::removeActivationObserver(this);
}

void TLabeledEdit::setGeometryWithLabel(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
    sizeLabelToText(*EditLabel);
    EditLabel->move(left, top - LabelSpacing);
}

QString TLabeledEdit::text() const {
    textFromFigure();
    return editorOpen() ? editor_->text() : text_;
}

void TLabeledEdit::textFromFigure() const {
    if (figureKept_) {
        text_ = QString::fromStdString(measure::figureText(keptFigure_));
        figureKept_ = false;
    }
}

void TLabeledEdit::showFigure(double value) {
    if (!editorOpen() && outOfSight()) {
        keptFigure_ = value;
        figureKept_ = true;
        return;
    }
    showReadout(QString::fromStdString(measure::figureText(value)));
}

void TLabeledEdit::showReadout(const QString& text) {
    if (text == this->text()) {
        return;
    }
    text_ = text;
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
            forgetGlyphs();
            reconsiderLater();  // once the editor has taken the change too
            update();
            break;
        default:
            break;
    }
    QWidget::changeEvent(event);
}

}  // namespace ui

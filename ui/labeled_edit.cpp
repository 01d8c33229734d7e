#include "ui/labeled_edit.h"

#include <QEvent>
#include <QFontMetricsF>
#include <cmath>

#include "ui/panel_cache_style.h"

namespace ui {

namespace {
constexpr int LabelHeight = 13;
}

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
    if (parent != nullptr) {
        parent->installEventFilter(this);  // its resizes fold and unfold the window
    }
}

void TLabeledEdit::place(int left, int top, int width, int height) {
    setGeometry(left, top, width, height);
    sizeLabelToText(*EditLabel);
    EditLabel->move(left, top - LabelSpacing);
    showWaiting();
}

bool TLabeledEdit::outsideWindow() const {
    const QWidget* const window = parentWidget();
    return window != nullptr && !geometry().intersects(window->rect());
}

void TLabeledEdit::showReadout(const QString& text) {
    if (outsideWindow() && !hasFocus()) {
        waiting_ = text;
        hasWaiting_ = true;
        return;
    }
    hasWaiting_ = false;
    waiting_.clear();
    setText(text);
}

void TLabeledEdit::showWaiting() {
    if (hasWaiting_ && (!outsideWindow() || hasFocus())) {
        hasWaiting_ = false;
        setText(waiting_);
        waiting_.clear();
    }
}

bool TLabeledEdit::eventFilter(QObject* watched, QEvent* event) {
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        showWaiting();
    }
    return QLineEdit::eventFilter(watched, event);
}

void TLabeledEdit::focusInEvent(QFocusEvent* event) {
    showWaiting();
    QLineEdit::focusInEvent(event);
}

}  // namespace ui

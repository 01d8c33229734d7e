// The hand-over between the read-out and its editor: when the editor takes the text, and the input that
// reaches the read-out on its way to the editor.
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QEvent>
#include <QFocusEvent>
#include <QMouseEvent>
#include <memory>

#include "ui/labeled_edit.h"

namespace ui {

bool TLabeledEdit::editorHeld() const {
    // While a menu or another window is in front, the window's focus stays with the editor.
    const QWidget* const window = this->window();
    return editorOpen() && (editor_->hasFocus() || (window != nullptr && window->focusWidget() == editor_));
}

// The platform's accessibility bridge tells its observers when a tool comes or goes, and so does
// QAccessible::setActive where the platform has no bridge (offscreen).
void TLabeledEdit::accessibilityActiveChanged(bool active) {
    assistiveToolListening_ = active;
}

void TLabeledEdit::reconsiderEditor() {
    const bool needed = editorHeld() || dragging_ || assistiveToolListening_ || !drawsItself(text());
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
    textFromFigure();
    if (editor_->text() != text_) {
        editor_->setText(text_);
    }
    // Tab from the editor goes where it goes from the read-out.
    QWidget::setTabOrder(this, editor_);
    editor_->show();
    paintedItself_ = false;  // the editor covers the read-out, which may have no paint of its own under it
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

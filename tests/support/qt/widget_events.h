// Synthetic input for widget tests: events are sent through the application object, so they propagate
// from a child to its parents exactly as real input does.
#pragma once

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPoint>
#include <QWidget>

namespace support {

// A key press and release delivered to the widget that has the focus in window.
inline bool pressKey(QWidget& window, int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QWidget* target = window.focusWidget() != nullptr ? window.focusWidget() : &window;
    QKeyEvent press(QEvent::KeyPress, key, modifiers);
    QApplication::sendEvent(target, &press);
    QKeyEvent release(QEvent::KeyRelease, key, modifiers);
    QApplication::sendEvent(target, &release);
    return press.isAccepted();
}

// One left-button mouse event at point (in widget's coordinates), sent to widget as the window system would.
inline void sendMouse(QWidget& widget, QEvent::Type type, QPoint point, Qt::MouseButtons buttons) {
    const QPointF local(point);
    QMouseEvent event(type, local, QPointF(widget.mapToGlobal(point)), Qt::LeftButton, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(&widget, &event);
}

// A single left click at point.
inline void click(QWidget& widget, QPoint point) {
    sendMouse(widget, QEvent::MouseButtonPress, point, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, point, Qt::NoButton);
}

// A double click at point: a click, then the double-click press and its release.
inline void doubleClick(QWidget& widget, QPoint point) {
    click(widget, point);
    sendMouse(widget, QEvent::MouseButtonDblClick, point, Qt::LeftButton);
    sendMouse(widget, QEvent::MouseButtonRelease, point, Qt::NoButton);
}

}  // namespace support

/*
 * Shows the picture at the widget's top-left, sized to match it, and emits clicked when a left
 * press is released inside the widget.
 */
#include "ui/image_control.h"

#include <QMouseEvent>
#include <QPainter>

namespace ui {

TImage::TImage(QWidget* parent) : QWidget(parent) {}

void TImage::setPicture(const QImage& picture) {
    picture_ = picture;
    resize(picture_.size());
    update();
}

void TImage::paintEvent(QPaintEvent* /*event*/) {
    QPainter painter(this);
    painter.drawImage(0, 0, picture_);
}

void TImage::mousePressEvent(QMouseEvent* event) {
    if (event->button() == Qt::LeftButton) {
        pressed_ = true;
        event->accept();
    }
}

void TImage::mouseReleaseEvent(QMouseEvent* event) {
    if (event->button() != Qt::LeftButton) {
        return;
    }
    // The flag is cleared on every left release, so a later release without its own press emits
    // nothing; a release dragged outside emits nothing either.
    const bool wasPressed = pressed_;
    pressed_ = false;
    if (wasPressed && rect().contains(event->position().toPoint())) {
        emit clicked();
    }
}

}  // namespace ui

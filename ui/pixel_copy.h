// When a widget may put down a picture of itself, drawn once, instead of drawing through the style again:
// the copy must give the very pixels the style would, so the window's background under the widget must
// be one colour (the copy holds it too) and the painter must put images down pixel for pixel.
#pragma once

#include <QImage>
#include <QRgb>

class QPainter;
class QWidget;

namespace ui {

// The one colour a window paints under its child `widget`; false when that is not sure.
bool plainBackground(const QWidget& widget, QRgb& colour);

// True when the painter copies an image pixel for pixel into an image (the window's backing store) of a
// format a copy can be made in; `format` is that format.
bool copiesExactly(const QPainter& painter, QImage::Format& format);

}  // namespace ui

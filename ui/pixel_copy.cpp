#include "ui/pixel_copy.h"

#include <QBrush>
#include <QPaintDevice>
#include <QPaintEngine>
#include <QPainter>
#include <QWidget>

namespace ui {

// The window paints its background under a child that has none of its own; only a solid one is one colour.
bool plainBackground(const QWidget& widget, QRgb& colour) {
    const QWidget* parent = widget.parentWidget();
    if (parent == nullptr || !parent->isWindow() || widget.autoFillBackground() ||
        parent->testAttribute(Qt::WA_TranslucentBackground) ||
        parent->testAttribute(Qt::WA_NoSystemBackground)) {
        return false;
    }
    const QBrush& brush = parent->palette().brush(parent->backgroundRole());
    if (brush.style() != Qt::SolidPattern || brush.color().alpha() != 255) {
        return false;
    }
    colour = brush.color().rgba();
    return true;
}

// A painter that puts a copied image down pixel for pixel: whole-pixel translation, full opacity, plain
// blending, one device pixel per pixel.
bool copiesExactly(const QPainter& painter, QImage::Format& format) {
    // A widget's painter is redirected: the engine's device is the window's backing store image.
    const QPaintEngine* engine = painter.paintEngine();
    const QPaintDevice* device = engine != nullptr ? engine->paintDevice() : nullptr;
    if (engine == nullptr || engine->type() != QPaintEngine::Raster || device == nullptr ||
        device->devType() != QInternal::Image || device->devicePixelRatio() != 1.0 ||
        painter.deviceTransform().type() > QTransform::TxTranslate || painter.opacity() != 1.0 ||
        painter.compositionMode() != QPainter::CompositionMode_SourceOver) {
        return false;
    }
    const QTransform& t = painter.deviceTransform();
    if (t.dx() != static_cast<int>(t.dx()) || t.dy() != static_cast<int>(t.dy())) {
        return false;
    }
    format = static_cast<const QImage*>(device)->format();
    return format == QImage::Format_RGB32 || format == QImage::Format_ARGB32_Premultiplied;
}

}  // namespace ui

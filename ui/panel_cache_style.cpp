/*
 * Proxies the application's style so that a line edit's panel is drawn once into an image and then
 * copied on later paints. drawPrimitive takes this path only when the panel fills the whole
 * widget, the window under it is one colour and the painter copies pixel for pixel; otherwise the
 * base style draws as usual. Cached panels are matched on size, state, palette, line width,
 * direction, background and target format.
 */
#include "ui/panel_cache_style.h"

#include <QApplication>
#include <QPainter>
#include <QPointer>
#include <QStyleFactory>
#include <QStyleOption>
#include <QWidget>

#include "ui/pixel_copy.h"

namespace ui {

namespace {

// When the cache is full, the oldest panel is dropped. Lookups do not reorder it, so this is
// insertion order.
constexpr std::size_t MostPanels = 8;

}  // namespace

PanelCacheStyle* PanelCacheStyle::forApplication() {
    // The QPointer turns null once the style is deleted along with qApp, so a later call makes a
    // new one.
    static QPointer<PanelCacheStyle> style;
    if (style.isNull() && QApplication::style() != nullptr) {
        // A fresh instance, since the proxy takes ownership of its base style.
        QStyle* base = QStyleFactory::create(QApplication::style()->name());
        if (base == nullptr) {
            return nullptr;
        }
        style = new PanelCacheStyle(base);
        style->setParent(qApp);  // goes with the application; edits then fall back to its style
    }
    return style.data();
}

const QImage& PanelCacheStyle::panel(const QStyleOption& option, const QWidget* widget, int lineWidth,
                                     QRgb background, QImage::Format format) const {
    // A palette's cache key changes with any change to the palette, so a new palette misses the
    // cache.
    const qint64 palette = option.palette.cacheKey();
    for (const Panel& p : panels_) {
        if (p.size == option.rect.size() && p.state == static_cast<int>(option.state) &&
            p.palette == palette && p.lineWidth == lineWidth && p.direction == option.direction &&
            p.background == background && p.picture.format() == format) {
            return p.picture;
        }
    }
    if (panels_.size() >= MostPanels) {
        panels_.erase(panels_.begin());
    }
    Panel p{option.rect.size(), static_cast<int>(option.state),    palette, lineWidth, option.direction,
            background,         QImage(option.rect.size(), format)};
    // The background goes under the frame first, so its antialiased edges blend exactly as they
    // would on the window.
    p.picture.fill(background);
    QPainter painter(&p.picture);
    // Moves the style's drawing at option.rect so that it lands at the image's origin.
    painter.translate(-option.rect.topLeft());
    baseStyle()->drawPrimitive(PE_PanelLineEdit, &option, &painter, widget);
    painter.end();
    panels_.push_back(std::move(p));
    // The reference is valid only until the next insertion or erase in panels_; drawPrimitive uses
    // it at once.
    return panels_.back().picture;
}

void PanelCacheStyle::drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                                    const QWidget* widget) const {
    QRgb background = 0;
    QImage::Format format = QImage::Format_Invalid;
    const auto* frame = qstyleoption_cast<const QStyleOptionFrame*>(option);
    // Requiring the option's rect to equal the widget's rect means the copied background is
    // exactly what the window paints under the panel.
    if (element != PE_PanelLineEdit || frame == nullptr || widget == nullptr || painter == nullptr ||
        option->rect != widget->rect() || !plainBackground(*widget, background) ||
        !copiesExactly(*painter, format)) {
        QProxyStyle::drawPrimitive(element, option, painter, widget);
        return;
    }
    painter->drawImage(option->rect.topLeft(), panel(*option, widget, frame->lineWidth, background, format));
}

}  // namespace ui

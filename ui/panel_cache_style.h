// PanelCacheStyle: the application's style for the read-outs, except that an edit's panel (its background
// and frame) is drawn once per look and then copied. The style draws the frame as an antialiased path
// every time an edit repaints, and a read-out repaints on every tick for a new text: that drawing cost
// more than everything else of a tick together. The copy holds the window's background under the panel
// too, so it gives the very pixels the style draws; where that is not sure (a transformed or translucent
// painter, a background that is not one colour) the style draws as usual.
#pragma once

#include <QImage>
#include <QPalette>
#include <QProxyStyle>
#include <QRgb>
#include <QSize>
#include <vector>

namespace ui {

class PanelCacheStyle : public QProxyStyle {
    Q_OBJECT
  public:
    // A proxy of a fresh instance of the application's style; null when that style cannot be created.
    static PanelCacheStyle* forApplication();

    void drawPrimitive(PrimitiveElement element, const QStyleOption* option, QPainter* painter,
                       const QWidget* widget = nullptr) const override;

  private:
    explicit PanelCacheStyle(QStyle* base) : QProxyStyle(base) {}

    struct Panel {
        QSize size;
        int state = 0;
        qint64 palette = 0;
        int lineWidth = 0;
        int direction = 0;
        QRgb background = 0;
        QImage picture;
    };
    const QImage& panel(const QStyleOption& option, const QWidget* widget, int lineWidth, QRgb background,
                        QImage::Format format) const;

    mutable std::vector<Panel> panels_;  // a handful: one per size and state (focused, disabled) in use
};

}  // namespace ui

// TLevelBar: the vertical level bar beside each chart, a progress bar that always shows the value it was
// given. A plain QProgressBar repaints only when it judges the change large enough to see (below that it
// keeps its old look) and then repaints at once, outside the tick's single paint. Here every change asks
// for one update that the event loop paints with the rest of the tick.
//
// The style's drawing of a bar (antialiased paths and gradients) costs more than the rest of a repaint, and
// a running bar moves on most ticks, mostly among a few nearby values: so the bar keeps pictures of its last
// looks, each drawn by the style over the window's background, and puts one down when it fits.
#pragma once

#include <QImage>
#include <QProgressBar>
#include <QRgb>
#include <QStyleOption>
#include <vector>

namespace ui {

class TLevelBar : public QProgressBar {
    Q_OBJECT
  public:
    using QProgressBar::QProgressBar;

    // Takes a value as setValue does (ignored outside the range) and schedules the repaint.
    void setLevel(int value);

    static constexpr std::size_t KeptLooks = 16;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Look {
        int value = 0;
        int state = 0;
        qint64 palette = 0;
        QRgb background = 0;
        QImage picture;
    };
    const QImage& look(const QStyleOptionProgressBar& option, QRgb background, QImage::Format format);

    std::vector<Look> looks_;  // least recently used first
};

}  // namespace ui

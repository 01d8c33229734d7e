// TLevelBar: the vertical level bar beside each chart, a progress bar that always shows the value it was
// given. A plain QProgressBar repaints only when it judges the change large enough to see (below that it
// keeps its old look) and then repaints at once, outside the tick's single paint. Here every change asks
// for one update that the event loop paints with the rest of the tick.
//
// The style's drawing of a bar (antialiased paths and gradients) costs more than the rest of a repaint, and
// a running bar moves on most ticks: so the bar keeps the look of every value it has shown, each drawn once
// by the style over the window's background. A look is a column of rows, and a bar's looks have few
// distinct rows between them (groove, fill, the fill's edge), so each distinct row is kept once and a look
// is a list of rows: all 101 looks of a bar take about 40 KB where whole pictures would take 720 KB.
#pragma once

#include <QImage>
#include <QProgressBar>
#include <QRgb>
#include <QSize>
#include <QStyleOption>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

namespace ui {

class TLevelBar : public QProgressBar {
    Q_OBJECT
  public:
    using QProgressBar::QProgressBar;

    // Takes a value as setValue does (ignored outside the range) and schedules the repaint.
    void setLevel(int value);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    // The looks drawn in one setting: size, state, palette, background and pixel format.
    struct Looks {
        QSize size;
        int state = 0;
        qint64 palette = 0;
        QRgb background = 0;
        QImage::Format format = QImage::Format_Invalid;
        std::vector<QRgb> rows;                                      // the distinct rows, one after the other
        std::unordered_map<std::u32string, std::uint16_t> rowIds;    // a row's pixels to its place in rows
        std::unordered_map<int, std::vector<std::uint16_t>> values;  // a value's look: its rows, top down
    };
    const std::vector<std::uint16_t>& look(const QStyleOptionProgressBar& option, QRgb background,
                                           QImage::Format format);

    Looks looks_;
    QImage picture_;  // the look put together for the paint
};

}  // namespace ui

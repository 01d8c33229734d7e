// TLevelBar: the vertical level bar beside each chart, a progress bar that always shows the value it was
// given. A plain QProgressBar repaints only when it judges the change large enough to see (below that it
// keeps its old look) and then repaints at once, outside the tick's single paint. Here every change asks
// for one update that the event loop paints with the rest of the tick.
//
// The style's drawing of a bar (antialiased paths and gradients) costs more than the rest of a repaint, and
// a running bar moves on most ticks: so the bar keeps, for the look it is in, a picture of each value it
// has shown, drawn once by the style over the window's background. A look is everything else that changes
// the picture: size, pixel density, palette and state, style, range, orientation, appearance and the
// background; a new look starts the pictures anew.
#pragma once

#include <QColor>
#include <QHash>
#include <QPixmap>
#include <QProgressBar>
#include <QRgb>
#include <QSize>
#include <QString>

class QStyle;
class QStyleOptionProgressBar;

namespace ui {

class TLevelBar : public QProgressBar {
    Q_OBJECT
  public:
    using QProgressBar::QProgressBar;

    // Takes a value as setValue does (ignored outside the range) and schedules the repaint.
    void setLevel(int value);

    // How many pictures the bar keeps for its look.
    qsizetype keptPictures() const { return pictures_.size(); }
    // A range wider than a bar's height cannot show more values than it has rows; beyond this many pictures
    // the bar starts its pictures anew rather than keep them all.
    static constexpr qsizetype MaxKeptPictures = 1024;

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    struct Look {
        QSize size;
        qreal pixelRatio = 0;
        int state = 0;
        qint64 palette = 0;
        const QStyle* style = nullptr;
        int minimum = 0;
        int maximum = 0;
        int orientation = 0;
        bool inverted = false;
        bool textVisible = false;
        QString format;
        int direction = 0;
        QRgb background = 0;  // the parent's, under the bar
        bool operator==(const Look&) const = default;
    };
    Look lookOf(const QStyleOptionProgressBar& option) const;
    // The one colour the parent paints under the bar; false when that is not sure.
    bool plainBackground(QColor& colour) const;

    Look look_;
    QHash<int, QPixmap> pictures_;  // by value, for look_
};

}  // namespace ui

// TLevelBar: the vertical level bar beside each chart, a progress bar that always shows the value it was
// given. A plain QProgressBar repaints only when it judges the change large enough to see (below that it
// keeps its old look) and then repaints at once, outside the tick's single paint. Here every change asks
// for one update that the event loop paints with the rest of the tick.
#pragma once

#include <QProgressBar>

namespace ui {

class TLevelBar : public QProgressBar {
    Q_OBJECT
  public:
    using QProgressBar::QProgressBar;

    // Takes a value as setValue does (ignored outside the range) and schedules the repaint.
    void setLevel(int value);
};

}  // namespace ui

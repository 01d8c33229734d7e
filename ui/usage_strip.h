// A row's strip of usage in the Processors window: a column every half second of samplings, the mean usage
// of the samplings in it, newest on the right. A wider strip shows more of the past at the same half second
// a column; the strip keeps as many columns as the widest a screen gives. The grid draws every strip itself
// (render), so a strip costs no widget, no window-system surface and no repaint region of its own.
#pragma once

#include <QImage>
#include <QRgb>
#include <cstdint>
#include <vector>

namespace ui {

class UsageStrip {
  public:
    static constexpr int MillisecondsPerColumn = 500;
    static constexpr int KeptColumns = 4096;  // 34 minutes
    static constexpr int GridColumns = 20;    // a vertical line every ten seconds, a horizontal every 20 px
    static constexpr int Empty = -1;          // a column without a sampling that counted

    // One sampling: `usage` 0..100 over `intervalMilliseconds`, or NaN for an interval without figures,
    // which takes its time but no share of its column's mean (a left-out interval was not an idle one).
    // Returns whether columns were closed.
    bool feed(double usage, int intervalMilliseconds);
    // A new minute begins (the interval changes): what is shown stays, the half second under way is dropped.
    void restart();

    // Closed columns kept, and column `fromNewest` (0: the newest): 0..100 or Empty.
    int kept() const { return static_cast<int>(std::min<long long>(closed_, KeptColumns)); }
    int column(int fromNewest) const;
    // Every column ever closed: the phase of the vertical grid lines.
    long long closed() const { return closed_; }

    // The strip's newest columns into `picture` (its whole width), bars of `bar` over `back` with grid lines
    // of `grid`, as the main window's charts draw theirs.
    void render(QImage& picture, QRgb bar, QRgb back, QRgb grid) const;
    // The same, for a picture that holds the strip as it was `added` columns ago: what it shows moves left
    // and only the new columns are drawn.
    void renderAdded(QImage& picture, int added, QRgb bar, QRgb back, QRgb grid) const;

  private:
    void close(int value);
    // Pixel columns [from, to) of the picture.
    void drawColumns(QImage& picture, int from, int to, QRgb bar, QRgb back, QRgb grid) const;

    std::vector<std::int8_t> ring_;  // made at the first column
    long long closed_ = 0;
    long long elapsed_ = 0;  // milliseconds of samplings since the restart
    long long columns_ = 0;  // columns closed for them
    double sum_ = 0;
    int count_ = 0;
};

}  // namespace ui

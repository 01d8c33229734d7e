// The rows of the Processors window: one a logical processor, with its number, a level bar and the figure
// of its usage, its instructions per cycle, its average clock and its time-stamp rate, and a strip of its
// last minute of usage (a TPerformanceGraph, drawn as the main window's charts are). The rows stand in blocks
// side by side, as many as the width holds, numbers running down each block and on into the next.
#pragma once

#include <QHash>
#include <QRect>
#include <QSize>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <vector>

#include "measure/processor_figures.h"
#include "ui/performance_graph.h"

namespace ui {

// The sizes a grid is laid out with, in the window's pixels.
struct GridMetrics {
    int rowHeight = 18;
    int headerHeight = 18;
    int numberWidth = 40;  // the marker and the number
    int barWidth = 60;
    int usageWidth = 44;
    int ipcWidth = 36;
    int clockWidth = 44;   // the average clock
    int tscWidth = 44;     // the time-stamp counter's rate, the main window's "CPU frequency Mhz"
    int stripWidth = 120;  // a pixel column every half second: a minute
    int gap = 6;           // between two cells of a row
    int blockGap = 18;     // between two blocks
    int margin = 6;

    int blockWidth() const {
        return numberWidth + barWidth + usageWidth + ipcWidth + clockWidth + tscWidth + stripWidth + 6 * gap;
    }
};

// Where each row goes. Plain arithmetic, so it is tested without a window.
struct GridLayout {
    int blocks = 1;
    int rowsPerBlock = 0;
    QSize size;  // the whole grid, margins included
    // Row `index` (0 = the first processor listed).
    QRect row(int index, const GridMetrics& metrics) const;
};

// As many blocks as `width` holds (at least one), and no more than the rows need.
GridLayout layOutGrid(int rows, int width, const GridMetrics& metrics);

// The cells of a row.
struct RowCells {
    QRect number, bar, usage, ipc, clock, tsc, strip;
};
RowCells rowCells(const QRect& row, const GridMetrics& metrics);

class ProcessorGrid : public QWidget {
    Q_OBJECT
  public:
    explicit ProcessorGrid(QWidget* parent = nullptr);

    const GridMetrics& metrics() const { return metrics_; }
    const GridLayout& gridLayout() const { return layout_; }
    // Lays the rows out anew for this width (the scroll area's).
    void fitWidth(int width);

    // One sampling. `interval` is the time it covers, for the strips' minute. The processor a Start would
    // measure (when no run is on: -1 during one, where the rows carry their own mark) gets a hollow mark.
    void showSampling(const measure::ProcessorSampling& sampling, int intervalMilliseconds, int wouldMeasure);
    // The strips start a new minute (a run began or ended: the interval changes).
    void restartStrips();

    int rows() const { return static_cast<int>(rows_.size()); }
    // What a row shows now, for the tests and its tooltip.
    struct Shown {
        int processor = -1;
        bool online = true;
        bool measured = false;
        bool wouldMeasure = false;
        int bar = 0;                     // 0..100
        QString usage, ipc, clock, tsc;  // empty while the interval has no figures
        QString note;                    // then, in their place, why: "shared" or "error"
    };
    const Shown& shown(int index) const { return rows_[static_cast<std::size_t>(index)].shown; }
    TPerformanceGraph* strip(int index) const { return rows_[static_cast<std::size_t>(index)].strip; }
    // A row's tooltip: every figure as the main window writes it, or what went wrong. Made when asked for.
    QString detail(int index) const;

    QSize sizeHint() const override { return layout_.size; }

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;

  private:
    struct Row {
        Shown shown;
        measure::ProcessorFigures figures;  // the last, for the tooltip
        TPerformanceGraph* strip = nullptr;
        long long elapsed = 0;  // milliseconds of this minute's samplings
        long long columns = 0;  // strip columns drawn for them
        double sum = 0;         // usage since the last column
        int count = 0;
    };
    // As many rows as `count`, each with its strip.
    void setRowCount(std::size_t count);
    // Lays the rows out for the width and places their strips.
    void layOutRows();
    // `usage` NaN: the interval has no figures.
    void feedStrip(Row& row, double usage, int intervalMilliseconds);
    // A text drawn right-aligned in a cell. Texts are laid out once and kept: a row's figures repeat.
    void drawText(QPainter& painter, const QRect& cell, const QString& text);

    GridMetrics metrics_;
    GridLayout layout_;
    int width_ = 0;
    std::vector<Row> rows_;
    QHash<QString, QStaticText> texts_;
};

}  // namespace ui

// The rows of the Processors window: one a logical processor, with its number, a level bar and the figure
// of its usage, its instructions per cycle, its average clock and its time-stamp rate, and a strip of its
// recent usage (usage_strip.h). The rows stand in blocks side by side (processor_grid_layout.h), numbers
// running down each block and on into the next, and stretch with the window. The rows are grouped by the
// machine's shape: each package under a header line, the threads of one core together, a thin line between
// two cores. The grid draws every cell itself; a sampling asks for one repaint rectangle a block, around the
// rows that changed.
//
// A row's menu (or a double click on it) chooses the processor Start measures.
#pragma once

#include <QHash>
#include <QImage>
#include <QRect>
#include <QSize>
#include <QStaticText>
#include <QString>
#include <QWidget>
#include <array>
#include <vector>

#include "measure/processor_figures.h"
#include "platform/topology.h"
#include "ui/processor_grid_layout.h"
#include "ui/usage_strip.h"

namespace ui {

class ProcessorGrid : public QWidget {
    Q_OBJECT
  public:
    explicit ProcessorGrid(QWidget* parent = nullptr);

    const GridMetrics& metrics() const { return metrics_; }
    const GridLayout& gridLayout() const { return layout_; }
    // Lays the rows out anew for a room of this size (the scroll area's viewport).
    void fitRoom(const QSize& room);
    // The machine's shape (platform::processorTopology()): the rows' order and groups from the next sampling.
    void setShape(std::vector<platform::ProcessorPlace> places);

    // One sampling. `interval` is the time it covers, for the strips' half seconds. The processor the next
    // Start measures gets a hollow mark (-1: none), the one a run measures the filled one.
    void showSampling(const measure::ProcessorSampling& sampling, int intervalMilliseconds, int wouldMeasure);
    // Moves the hollow mark at once, without a sampling.
    void markWouldMeasure(int processor);
    // The half second under way is dropped (a run began or ended: the interval changes); the strips stay.
    void restartStrips();
    // What the row's menu offers: during a run the choice takes effect at the next Start; `chosen` is the
    // processor chosen so far (-1: none), whose entry is checked.
    void setChoice(bool running, int chosen);

    int rows() const { return static_cast<int>(rows_.size()); }
    // The row under a point of the grid, or -1.
    int rowAt(const QPoint& point) const;
    // The row that shows a processor, or -1; and where a row is.
    int rowOf(int processor) const;
    QRect rowRect(int row) const;
    // The package whose header is at line `line` of the layout, or -1 for a line that holds a row.
    int headerAt(int line) const;
    int lines() const { return static_cast<int>(lines_.size()); }
    // What a row shows now, for the tests and its tooltip.
    struct Shown {
        int processor = -1;
        bool online = true;
        bool measured = false;
        bool wouldMeasure = false;
        int bar = 0;                     // 0..100
        QString usage, ipc, clock, tsc;  // empty while the interval has no figures
        QString busy, idle, temp;        // the sensors'; empty where the machine gives none
        QString note;                    // then, in their place, why: "shared" or "error"
    };
    const Shown& shown(int index) const { return rows_[static_cast<std::size_t>(index)].shown; }
    const UsageStrip& strip(int index) const { return rows_[static_cast<std::size_t>(index)].strip; }
    // A row's strip as the grid draws it, at its current size.
    QImage stripPicture(int index);
    // A row's tooltip: every figure as the main window writes it, or what went wrong. Made when asked for.
    QString detail(int index) const;
    // The strips' header: how much of the past their width shows.
    QString stripCaption() const;

    QSize sizeHint() const override { return layout_.size; }

  signals:
    // The user chose the processor the next Start measures (-1: the choice taken back).
    void processorChosen(int processor);

  protected:
    void paintEvent(QPaintEvent* event) override;
    bool event(QEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

  private:
    struct Row {
        Shown shown;
        platform::ProcessorPlace place;
        bool newCore = false;               // another core of its package than the row above
        int line = 0;                       // its line in the layout
        std::size_t source = 0;             // its processor's place in the sampling
        measure::ProcessorFigures figures;  // the last, for the tooltip
        UsageStrip strip;
        QImage picture;  // the strip as last drawn
        int added = 0;   // columns closed since
    };
    // Lays the rows out for the room.
    void layOutRows();
    // The rows in the shape's order for a sampling of new processors or after a new shape.
    void arrange(const measure::ProcessorSampling& sampling);
    // The strip's picture, drawn again when it has new columns or a new size.
    const QImage& picture(Row& row, const QSize& size);
    // A text drawn right-aligned in a cell. Texts are laid out once and kept: a row's figures repeat. One
    // `onWindow` (on the window's plain background, in the painter's pen) is kept as a picture too.
    void drawText(QPainter& painter, const QRect& cell, const QString& text, bool onWindow);
    void drawRow(QPainter& painter, Row& row, const QRect& area);
    // The sensors' captions and each package's line.
    void showSensors(const measure::ProcessorSampling& sampling);
    // A row's mark in `dot`, filled or hollow, over the plain ground `under` (the band or the window).
    void drawMark(QPainter& painter, const QRect& dot, bool filled, const QRect& under);

    GridMetrics metrics_;
    GridLayout layout_;
    QSize room_;
    std::vector<Row> rows_;
    std::vector<platform::ProcessorPlace> shape_;
    bool newShape_ = false;
    // Each line of the layout: a row's index, or -1 - package for a package's header.
    std::vector<int> lines_;
    struct LaidText {
        QStaticText text;
        QImage picture;  // drawn on the window's background
        QColor ink;
        int uses = 0;
    };
    QHash<QString, LaidText> texts_;
    // What the sensors give (null: none are read), the caption of the idle-state column, and each
    // package's line over its rows.
    std::shared_ptr<const platform::SensorColumns> sensors_;
    QString idleCaption_;
    std::vector<std::pair<int, QString>> packageTexts_;
    qreal paintRatio_ = 1;  // the device's pixels a pixel, in the paint under way
    // The hollow mark and the filled one as last drawn, with what their look depends on.
    struct Mark {
        struct Look {
            QPoint offset;  // of the circle within the picture
            QSize dot;
            QSize size;
            qreal ratio = 0;
            QRgb window = 0;
            QRgb band = 0;
            QRgb ink = 0;
            bool operator==(const Look&) const = default;
        } look;
        QImage picture;
    };
    std::array<Mark, 2> marks_;
    bool running_ = false;
    int chosen_ = -1;
};

}  // namespace ui

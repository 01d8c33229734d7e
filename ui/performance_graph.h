// TPerformanceGraph: a scrolling bar chart. Each Update closes the column under construction, scrolls the
// picture left by one step and draws that column at the right edge; the chart paints from its own picture.
#pragma once

#include <QColor>
#include <QImage>
#include <QRgb>
#include <QWidget>
#include <cstdint>
#include <deque>
#include <vector>

namespace ui {

// A colour as the original platform writes it: red in the low byte, then green, then blue (0x00BBGGRR).
using TColor = std::uint32_t;
QColor colorFromTColor(TColor colour);

enum TPerformanceGraphKind { pgBar, pgLine };

class TPerformanceGraph : public QWidget {
    Q_OBJECT
  public:
    explicit TPerformanceGraph(QWidget* parent = nullptr);

    // Adds one point to the column under construction; draws nothing.
    void DataPoint(TColor colour, int value);
    // Closes the column under construction and shows it.
    void Update();

    int StepSize() const { return stepSize_; }
    void setStepSize(int step);  // values below 1 become 1; re-lays the kept columns and redraws
    int GridSize() const { return gridSize_; }
    void setGridSize(int size);
    int Gradient() const { return gradient_; }
    void setGradient(int gradient);
    TPerformanceGraphKind Kind() const { return kind_; }
    void setKind(TPerformanceGraphKind kind) { kind_ = kind; }
    QColor BackColor() const { return backColor_; }
    QColor ForeColor() const { return foreColor_; }

    // The value that fills the full height: the largest kept value rounded up to a multiple of Gradient.
    int scale() const { return scale_; }
    // Closed columns kept, newest last (the column under construction is not among them).
    std::size_t keptColumns() const { return closed_.size(); }
    // The chart's picture, brought to the widget's current size first.
    const QImage& picture();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    struct Point {
        QColor colour;
        int value = 0;
    };
    using Column = std::vector<Point>;

    std::size_t capacity() const;  // closed columns kept for the current width and step
    int computeScale() const;
    int barHeight(int value) const;
    void scrollPicture(int pixels);
    int storageX(int x) const;  // where the ring keeps the picture's column x
    void drawBackground(int fromX, int toX);
    void drawColumn(const Column& column, int fromX, int toX);
    void redrawAll();
    bool syncSize();  // re-creates the picture when the widget's size changed; true when it did

    std::deque<Column> closed_;
    Column open_;
    QImage picture_;  // a ring of pixel columns; column x of the chart is at (origin_ + x) % width
    int origin_ = 0;
    QImage view_;             // the picture in the chart's order, for picture()
    long long scrolled_ = 0;  // pixels scrolled since creation: the phase of the vertical grid lines
    int stepSize_ = 1;
    int gridSize_ = 10;
    int gradient_ = 100;
    int scale_ = 0;
    TPerformanceGraphKind kind_ = pgBar;
    QColor backColor_ = Qt::black;
    QColor foreColor_ = QColor(0, 128, 0);
};

// Empties a chart as Start does: a step as wide as the chart scrolls every column out of view, the zero
// point draws nothing, and the step goes back to one pixel.
void resetGraph(TPerformanceGraph& graph);

}  // namespace ui

#include "ui/performance_graph.h"

#include <QPaintEvent>
#include <QPainter>
#include <QResizeEvent>
#include <algorithm>

namespace ui {

QColor colorFromTColor(TColor colour) {
    return QColor(static_cast<int>(colour & 0xFFu), static_cast<int>((colour >> 8) & 0xFFu),
                  static_cast<int>((colour >> 16) & 0xFFu));
}

TPerformanceGraph::TPerformanceGraph(QWidget* parent) : QWidget(parent) {
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void TPerformanceGraph::DataPoint(TColor colour, int value) {
    open_.push_back({colorFromTColor(colour), value});
}

std::size_t TPerformanceGraph::capacity() const {
    // (width / step) + 2 columns including the one under construction.
    return static_cast<std::size_t>(std::max(0, width()) / stepSize_) + 1;
}

int TPerformanceGraph::computeScale() const {
    int largest = 0;
    for (const Column& column : closed_) {
        for (const Point& point : column) {
            largest = std::max(largest, point.value);
        }
    }
    const long long gradient = std::max(1, gradient_);
    const long long rounded = (largest + gradient - 1) / gradient * gradient;
    return static_cast<int>(std::min<long long>(rounded, 0x7FFFFFFF));
}

int TPerformanceGraph::barHeight(int value) const {
    if (scale_ <= 0 || value <= 0) {
        return 0;
    }
    const long long h = static_cast<long long>(value) * picture_.height() / scale_;
    return static_cast<int>(std::min<long long>(h, picture_.height()));
}

// The picture is a ring of pixel columns: scrolling moves where it starts, and nothing is copied.
void TPerformanceGraph::scrollPicture(int pixels) {
    const int w = picture_.width();
    if (pixels >= w) {
        return;  // the whole picture scrolls out; the caller repaints it all
    }
    origin_ = (origin_ + pixels) % w;
}

int TPerformanceGraph::storageX(int x) const {
    return (origin_ + x) % picture_.width();
}

// Background and grid for the pixel columns [fromX, toX). Vertical lines belong to the scrolled data, so
// their phase comes from the scroll count; horizontal lines are fixed, counted from the top.
void TPerformanceGraph::drawBackground(int fromX, int toX) {
    const int w = picture_.width();
    const int h = picture_.height();
    const QRgb back = backColor_.rgb();
    const QRgb fore = foreColor_.rgb();
    const long long grid = std::max(1, gridSize_);
    uchar* const bits = picture_.bits();
    const qsizetype stride = picture_.bytesPerLine();
    for (int x = fromX; x < toX; ++x) {
        const long long position = scrolled_ - w + x;
        const bool vertical = ((position % grid) + grid) % grid == 0;
        const int column = storageX(x);
        for (int y = 0; y < h; ++y) {
            reinterpret_cast<QRgb*>(bits + y * stride)[column] = vertical || y % grid == 0 ? fore : back;
        }
    }
}

// Stacks the column's points in [fromX, toX): each from the previous point's value up to its own.
void TPerformanceGraph::drawColumn(const Column& column, int fromX, int toX) {
    fromX = std::max(fromX, 0);
    toX = std::min(toX, picture_.width());
    if (fromX >= toX) {
        return;
    }
    // The columns' place in the ring: one run of storage, or two where the ring wraps.
    const int w = picture_.width();
    const int start = storageX(fromX);
    const int firstEnd = std::min(start + (toX - fromX), w);
    const int wrapped = start + (toX - fromX) - firstEnd;
    uchar* const bits = picture_.bits();
    const qsizetype stride = picture_.bytesPerLine();
    const int h = picture_.height();
    int previous = 0;
    for (const Point& point : column) {
        const int height = barHeight(point.value);
        const int low = std::min(previous, height);
        const int high = std::max(previous, height);
        const QRgb colour = point.colour.rgb();
        for (int y = h - high; y < h - low; ++y) {
            auto* row = reinterpret_cast<QRgb*>(bits + y * stride);
            std::fill(row + start, row + firstEnd, colour);
            std::fill(row, row + wrapped, colour);
        }
        previous = height;
    }
}

void TPerformanceGraph::redrawAll() {
    if (picture_.isNull()) {
        return;
    }
    const int w = picture_.width();
    origin_ = 0;
    drawBackground(0, w);
    int right = w;
    for (auto column = closed_.rbegin(); column != closed_.rend() && right > 0; ++column) {
        drawColumn(*column, right - stepSize_, right);
        right -= stepSize_;
    }
    QWidget::update();
}

void TPerformanceGraph::Update() {
    syncSize();
    closed_.push_back(std::move(open_));
    open_.clear();
    while (closed_.size() > capacity()) {
        // The oldest column's storage takes the next points, so a running chart allocates nothing.
        open_.swap(closed_.front());
        open_.clear();
        closed_.pop_front();
    }
    scrolled_ += stepSize_;
    const int oldScale = scale_;
    scale_ = computeScale();
    if (picture_.isNull()) {
        return;
    }
    const int w = picture_.width();
    if (scale_ != oldScale || stepSize_ >= w) {
        redrawAll();
        return;
    }
    scrollPicture(stepSize_);
    drawBackground(w - stepSize_, w);
    drawColumn(closed_.back(), w - stepSize_, w);
    // The whole chart goes to the window on every tick: scrolling the window's copy instead (QWidget::scroll)
    // costs the X server two copies of every pixel, within its pixmap and to the window, where this costs
    // one, and Qt's bookkeeping of the scroll takes what the client saves in painting.
    QWidget::update(QRect(0, 0, w, picture_.height()));
}

void TPerformanceGraph::setStepSize(int step) {
    syncSize();
    const int newStep = std::max(1, step);
    // Columns that have scrolled out of view stay out of view: only those in view at the old step are
    // re-laid, at most as many as the new step keeps.
    const int w = std::max(0, width());
    const std::size_t inView = static_cast<std::size_t>((w + stepSize_ - 1) / stepSize_);
    stepSize_ = newStep;
    const std::size_t keep = std::min(inView, capacity());
    while (closed_.size() > keep) {
        closed_.pop_front();
    }
    scale_ = computeScale();
    redrawAll();
}

void TPerformanceGraph::setGridSize(int size) {
    syncSize();
    gridSize_ = std::max(1, size);
    redrawAll();
}

void TPerformanceGraph::setGradient(int gradient) {
    syncSize();
    gradient_ = std::max(1, gradient);
    scale_ = computeScale();
    redrawAll();
}

// A hidden widget gets its resize event only when shown, so every operation checks the size itself.
bool TPerformanceGraph::syncSize() {
    const QSize wanted = width() > 0 && height() > 0 ? size() : QSize();
    if (picture_.size() == wanted) {
        return false;
    }
    picture_ = wanted.isEmpty() ? QImage() : QImage(wanted, QImage::Format_RGB32);
    while (closed_.size() > capacity()) {
        closed_.pop_front();
    }
    scale_ = computeScale();
    redrawAll();
    return true;
}

const QImage& TPerformanceGraph::picture() {
    syncSize();
    if (origin_ == 0 || picture_.isNull()) {
        return picture_;
    }
    // In the order the chart shows it.
    const int w = picture_.width();
    view_ = QImage(picture_.size(), picture_.format());
    for (int y = 0; y < picture_.height(); ++y) {
        const auto* from = reinterpret_cast<const QRgb*>(picture_.constScanLine(y));
        auto* to = reinterpret_cast<QRgb*>(view_.scanLine(y));
        std::copy(from + origin_, from + w, to);
        std::copy(from, from + origin_, to + (w - origin_));
    }
    return view_;
}

void TPerformanceGraph::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    syncSize();
}

void TPerformanceGraph::paintEvent(QPaintEvent* event) {
    syncSize();
    QPainter painter(this);
    if (picture_.isNull()) {
        painter.fillRect(event->rect(), backColor_);
        return;
    }
    const QRect r = event->rect().intersected(rect());
    if (r.isEmpty()) {
        return;
    }
    // The ring's columns for [left, right]: one piece, or two where the ring wraps.
    const int w = picture_.width();
    const int start = storageX(r.left());
    const int first = std::min(r.width(), w - start);
    painter.drawImage(QRect(r.left(), r.top(), first, r.height()), picture_,
                      QRect(start, r.top(), first, r.height()));
    if (first < r.width()) {
        painter.drawImage(QRect(r.left() + first, r.top(), r.width() - first, r.height()), picture_,
                          QRect(0, r.top(), r.width() - first, r.height()));
    }
}

void resetGraph(TPerformanceGraph& graph) {
    graph.setStepSize(graph.width());
    graph.DataPoint(0, 0);
    graph.Update();
    graph.setStepSize(1);
}

}  // namespace ui

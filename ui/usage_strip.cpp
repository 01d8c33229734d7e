/*
 * Gathers samplings into half-second columns, keeps the closed columns in a ring and paints them
 * straight into an image's pixels. feed adds each sampling's time to elapsed_. Once elapsed_
 * passes the next column boundary, feed closes every due column with the mean of the samplings
 * gathered since the last close. close writes at closed_ modulo the ring size. drawColumns maps
 * each pixel column to a ring entry counted from the newest, which sits at the right edge.
 */
#include "ui/usage_strip.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "measure/engine.h"

namespace ui {

bool UsageStrip::feed(double usage, int intervalMilliseconds) {
    if (!std::isnan(usage)) {
        sum_ += usage;
        ++count_;
    }
    // Each sampling counts for at least 1 ms, so time always moves forward.
    elapsed_ += std::max(1, intervalMilliseconds);
    // Two 300 ms samplings give 600 ms, so due is 1 and one column closes. A single 1500 ms
    // sampling from the start gives due 3, and three columns close with the same value.
    const long long due = elapsed_ / MillisecondsPerColumn;
    if (due <= columns_) {
        return false;
    }
    const int value =
        count_ > 0 ? std::clamp(measure::barValue(static_cast<float>(sum_ / count_)), 0, 100) : Empty;
    for (; columns_ < due; ++columns_) {
        close(value);
    }
    sum_ = 0;
    count_ = 0;
    return true;
}

void UsageStrip::restart() {
    elapsed_ = 0;
    columns_ = 0;
    sum_ = 0;
    count_ = 0;
}

void UsageStrip::close(int value) {
    if (ring_.empty()) {
        ring_.assign(KeptColumns, static_cast<std::int8_t>(Empty));
    }
    // The ring is overwritten oldest-first once closed_ passes its size.
    ring_[static_cast<std::size_t>(closed_ % KeptColumns)] = static_cast<std::int8_t>(value);
    ++closed_;
}

int UsageStrip::column(int fromNewest) const {
    if (fromNewest < 0 || fromNewest >= kept()) {
        return Empty;
    }
    // The index cannot be negative because fromNewest < kept() <= closed_.
    return ring_[static_cast<std::size_t>((closed_ - 1 - fromNewest) % KeptColumns)];
}

void UsageStrip::render(QImage& picture, QRgb bar, QRgb back, QRgb grid) const {
    drawColumns(picture, 0, picture.width(), bar, back, grid);
}

void UsageStrip::renderAdded(QImage& picture, int added, QRgb bar, QRgb back, QRgb grid) const {
    const int w = picture.width();
    if (added <= 0) {
        return;
    }
    if (added >= w) {
        render(picture, bar, back, grid);
        return;
    }
    uchar* const bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    for (int y = 0; y < picture.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
        // Each row moves left by `added` pixels, one QRgb per pixel, leaving the rightmost `added`
        // columns to be drawn.
        std::memmove(line, line + added, static_cast<std::size_t>(w - added) * sizeof(QRgb));
    }
    drawColumns(picture, w - added, w, bar, back, grid);
}

void UsageStrip::drawColumns(QImage& picture, int from, int to, QRgb bar, QRgb back, QRgb grid) const {
    const int w = picture.width();
    const int h = picture.height();
    if (w <= 0 || h <= 0 || from >= to) {
        return;
    }
    uchar* const bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    for (int x = from; x < to; ++x) {
        // The background with its lines: horizontal ones counted from the top, vertical ones belonging to
        // the columns, so they move with them.
        const long long position = closed_ - w + x;
        // The double modulo keeps the phase positive for pixels older than any column. With
        // closed_ = 5, w = 100 and x = 0, the position is -95 and the phase is 5.
        const bool vertical = (position % GridColumns + GridColumns) % GridColumns == 0;
        const int i = w - 1 - x;  // from the newest
        const int value = i < kept() ? column(i) : Empty;
        // A value of 50 in a strip 30 pixels high fills the bottom 15 rows. An Empty or zero value
        // draws no bar.
        const int height = value > 0 ? std::min(h, value * h / 100) : 0;
        for (int y = 0; y < h; ++y) {
            const QRgb colour = y >= h - height ? bar : (vertical || y % GridColumns == 0 ? grid : back);
            reinterpret_cast<QRgb*>(bits + y * stride)[x] = colour;
        }
    }
}

}  // namespace ui

#include "ui/usage_strip.h"

#include <algorithm>
#include <cmath>

#include "measure/engine.h"

namespace ui {

bool UsageStrip::feed(double usage, int intervalMilliseconds) {
    if (!std::isnan(usage)) {
        sum_ += usage;
        ++count_;
    }
    elapsed_ += std::max(1, intervalMilliseconds);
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
    ring_[static_cast<std::size_t>(closed_ % KeptColumns)] = static_cast<std::int8_t>(value);
    ++closed_;
}

int UsageStrip::column(int fromNewest) const {
    if (fromNewest < 0 || fromNewest >= kept()) {
        return Empty;
    }
    return ring_[static_cast<std::size_t>((closed_ - 1 - fromNewest) % KeptColumns)];
}

void UsageStrip::render(QImage& picture, QRgb bar, QRgb back, QRgb grid) const {
    const int w = picture.width();
    const int h = picture.height();
    if (w <= 0 || h <= 0) {
        return;
    }
    // The background with its lines: horizontal ones counted from the top, vertical ones belonging to the
    // columns, so they move with them.
    std::vector<QRgb> plain(static_cast<std::size_t>(w));
    for (int x = 0; x < w; ++x) {
        const long long position = closed_ - w + x;
        plain[static_cast<std::size_t>(x)] =
            (position % GridColumns + GridColumns) % GridColumns == 0 ? grid : back;
    }
    uchar* const bits = picture.bits();
    const qsizetype stride = picture.bytesPerLine();
    for (int y = 0; y < h; ++y) {
        auto* line = reinterpret_cast<QRgb*>(bits + y * stride);
        if (y % GridColumns == 0) {
            std::fill(line, line + w, grid);
        } else {
            std::copy(plain.begin(), plain.end(), line);
        }
    }
    const int shown = std::min(w, kept());
    for (int i = 0; i < shown; ++i) {
        const int value = column(i);
        if (value <= 0) {
            continue;
        }
        const int x = w - 1 - i;
        const int height = std::min(h, value * h / 100);
        for (int y = h - height; y < h; ++y) {
            reinterpret_cast<QRgb*>(bits + y * stride)[x] = bar;
        }
    }
}

}  // namespace ui

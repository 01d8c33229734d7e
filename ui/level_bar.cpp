#include "ui/level_bar.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <algorithm>
#include <utility>

#include "ui/pixel_copy.h"

namespace ui {

void TLevelBar::setLevel(int value) {
    if (value == this->value()) {
        return;
    }
    // Updates are off while the value changes, so QProgressBar cannot repaint on its own; turning them on
    // again asks for the update.
    setUpdatesEnabled(false);
    setValue(value);
    setUpdatesEnabled(true);
}

const QImage& TLevelBar::look(const QStyleOptionProgressBar& option, QRgb background, QImage::Format format) {
    const qint64 palette = option.palette.cacheKey();
    const int state = static_cast<int>(option.state);
    for (auto it = looks_.begin(); it != looks_.end(); ++it) {
        if (it->value == option.progress && it->state == state && it->palette == palette &&
            it->background == background && it->picture.size() == size() && it->picture.format() == format) {
            std::rotate(it, it + 1, looks_.end());  // now the most recently used
            return looks_.back().picture;
        }
    }
    if (looks_.size() >= KeptLooks) {
        looks_.erase(looks_.begin());
    }
    Look fresh{option.progress, state, palette, background, QImage(size(), format)};
    fresh.picture.fill(background);
    QPainter painter(&fresh.picture);
    style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
    painter.end();
    looks_.push_back(std::move(fresh));
    return looks_.back().picture;
}

void TLevelBar::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    QRgb background = 0;
    QImage::Format format = QImage::Format_Invalid;
    if (option.rect != rect() || !plainBackground(*this, background) || !copiesExactly(painter, format)) {
        painter.end();
        QProgressBar::paintEvent(event);
        return;
    }
    painter.drawImage(0, 0, look(option, background, format));
}

}  // namespace ui

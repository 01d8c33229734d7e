#include "ui/level_bar.h"

#include <QPainter>
#include <QStyle>
#include <QStyleOptionProgressBar>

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

TLevelBar::Look TLevelBar::lookOf(const QStyleOptionProgressBar& option) const {
    Look look;
    look.size = size();
    look.pixelRatio = devicePixelRatioF();
    look.state = static_cast<int>(option.state);
    look.palette = option.palette.cacheKey();
    look.style = style();
    look.minimum = option.minimum;
    look.maximum = option.maximum;
    look.orientation = static_cast<int>(orientation());
    look.inverted = option.invertedAppearance;
    look.textVisible = option.textVisible;
    look.format = format();  // the text shown (when shown) follows the value and this
    look.direction = static_cast<int>(option.direction);
    return look;
}

bool TLevelBar::plainBackground(QColor& colour) const {
    const QWidget* const parent = parentWidget();
    if (parent == nullptr || !parent->autoFillBackground()) {
        return false;
    }
    const QBrush& brush = parent->palette().brush(parent->backgroundRole());
    colour = brush.color();
    return brush.style() == Qt::SolidPattern && brush.isOpaque();
}

void TLevelBar::paintEvent(QPaintEvent* event) {
    // A picture holds the background it was drawn on, so that its antialiased edges come out as the
    // style's own; where the background is not one colour, the style draws each time.
    QColor background;
    if (!plainBackground(background)) {
        QProgressBar::paintEvent(event);
        return;
    }
    QStyleOptionProgressBar option;
    initStyleOption(&option);
    Look look = lookOf(option);
    look.background = background.rgba();
    if (!(look == look_) || pictures_.size() >= MaxKeptPictures) {
        look_ = look;
        pictures_.clear();
    }
    auto found = pictures_.find(option.progress);
    if (found == pictures_.end()) {
        QPixmap picture(size() * look.pixelRatio);
        picture.setDevicePixelRatio(look.pixelRatio);
        picture.fill(background);
        QPainter painter(&picture);
        style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
        painter.end();
        found = pictures_.insert(option.progress, picture);
    }
    QPainter painter(this);
    painter.drawPixmap(0, 0, *found);
}

}  // namespace ui

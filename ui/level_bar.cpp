#include "ui/level_bar.h"

#include <QPaintEvent>
#include <QPainter>
#include <QStyle>
#include <QStyleOption>
#include <cstring>
#include <string>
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

const std::vector<std::uint16_t>& TLevelBar::look(const QStyleOptionProgressBar& option, QRgb background,
                                                  QImage::Format format) {
    const qint64 palette = option.palette.cacheKey();
    const int state = static_cast<int>(option.state);
    if (looks_.size != size() || looks_.state != state || looks_.palette != palette ||
        looks_.background != background || looks_.format != format ||
        looks_.rowIds.size() + static_cast<std::size_t>(height()) > 0xffff) {
        looks_ = Looks{size(), state, palette, background, format, {}, {}, {}};
    }
    const auto found = looks_.values.find(option.progress);
    if (found != looks_.values.end()) {
        return found->second;
    }
    QImage picture(size(), format);
    picture.fill(background);
    QPainter painter(&picture);
    style()->drawControl(QStyle::CE_ProgressBar, &option, &painter, this);
    painter.end();
    std::vector<std::uint16_t> rows(static_cast<std::size_t>(picture.height()));
    const auto width = static_cast<std::size_t>(picture.width());
    for (int y = 0; y < picture.height(); ++y) {
        const auto* line = reinterpret_cast<const char32_t*>(picture.constScanLine(y));
        std::u32string pixels(line, width);
        auto id = looks_.rowIds.find(pixels);
        if (id == looks_.rowIds.end()) {
            id = looks_.rowIds.emplace(std::move(pixels), static_cast<std::uint16_t>(looks_.rowIds.size()))
                     .first;
            looks_.rows.insert(looks_.rows.end(), line, line + width);
        }
        rows[static_cast<std::size_t>(y)] = id->second;
    }
    return looks_.values.emplace(option.progress, std::move(rows)).first->second;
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
    const std::vector<std::uint16_t>& rows = look(option, background, format);
    if (picture_.size() != size() || picture_.format() != format) {
        picture_ = QImage(size(), format);
    }
    const auto width = static_cast<std::size_t>(picture_.width());
    for (int y = 0; y < picture_.height(); ++y) {
        std::memcpy(picture_.scanLine(y), looks_.rows.data() + rows[static_cast<std::size_t>(y)] * width,
                    width * sizeof(QRgb));
    }
    painter.drawImage(0, 0, picture_);
}

}  // namespace ui

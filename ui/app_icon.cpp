#include "ui/app_icon.h"

#include <QPixmap>
#include <QVector>
#include <array>

namespace ui {

namespace {

// The classic 16-colour palette.
const std::array<QRgb, 16> Palette = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};

enum : uint { Black = 0, Green = 2, Grey = 8, Yellow = 11, White = 15 };

}  // namespace

// A small chart: a black screen with a green grid and yellow bars, in a grey frame.
QImage applicationIconImage() {
    QImage image(32, 32, QImage::Format_Indexed8);
    image.setColorTable(QVector<QRgb>(Palette.begin(), Palette.end()));
    constexpr std::array<int, 7> Bars = {8, 14, 11, 19, 24, 16, 21};
    for (int y = 0; y < 32; ++y) {
        for (int x = 0; x < 32; ++x) {
            uint index = Black;
            if (x < 2 || x > 29 || y < 2 || y > 29) {
                index = x == 0 || y == 0 ? White : Grey;
            } else {
                if (x % 6 == 2 || y % 6 == 2) {
                    index = Green;
                }
                const int bar = (x - 3) / 4;
                if (x >= 3 && bar < static_cast<int>(Bars.size()) && (x - 3) % 4 < 3 && 29 - y < Bars[bar]) {
                    index = Yellow;
                }
            }
            image.setPixel(x, y, index);
        }
    }
    return image;
}

namespace {

QImage scaledIcon(const QImage& picture, int size) {
    const int sharp = (size + 31) / 32 * 32;
    const QImage scaled = picture.scaled(sharp, sharp, Qt::IgnoreAspectRatio, Qt::FastTransformation);
    if (sharp == size) {
        return scaled;
    }
    return scaled.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
}

}  // namespace

QImage applicationIconImage(int size) {
    return scaledIcon(applicationIconImage().convertToFormat(QImage::Format_ARGB32), size);
}

QIcon applicationIcon() {
    // Made once and shared by every window (a QIcon is a shared handle): its eight pictures take a third of
    // a megabyte. Never destroyed, so that no pixmap outlives the application object at exit.
    static const QIcon* const icon = [] {
        const QImage picture = applicationIconImage().convertToFormat(QImage::Format_ARGB32);  // drawn once
        auto* made = new QIcon;
        for (const int size : ApplicationIconSizes) {
            made->addPixmap(QPixmap::fromImage(scaledIcon(picture, size)));
        }
        return made;
    }();
    return *icon;
}

}  // namespace ui

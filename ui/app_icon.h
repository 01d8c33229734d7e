// The application's icon: a 32 x 32 picture in 16 colours, drawn here rather than stored.
// dist/icons/org.kvt.Kvt.svg draws the same picture for the icon theme.
#pragma once

#include <QIcon>
#include <QImage>
#include <array>

namespace ui {

QImage applicationIconImage();  // 32 x 32, indexed, a 16-colour palette

// The sizes the desktop's icon theme holds. The installed icons are these images, so the window and the
// desktop show the same picture.
inline constexpr std::array<int, 8> ApplicationIconSizes = {16, 22, 24, 32, 48, 64, 128, 256};
// The picture at one of those sizes: multiples of 32 repeat each pixel and stay sharp, the others are
// smoothed from the next larger multiple.
QImage applicationIconImage(int size);

QIcon applicationIcon();  // every size above

}  // namespace ui

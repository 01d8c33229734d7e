// The application's icon: a 32 x 32 picture in 16 colours, drawn here rather than stored.
#pragma once

#include <QIcon>
#include <QImage>

namespace ui {

QImage applicationIconImage();  // 32 x 32, indexed, a 16-colour palette
QIcon applicationIcon();

}  // namespace ui
